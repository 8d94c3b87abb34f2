# SPDX-License-Identifier: GPL-3.0-or-later
"""moravine-fix on a real broker against clocks that are wrong: one bearing
dated 2099 and a station whose clock is an hour fast leave the fixes of two
honest stations exactly as in a run without them (--window 5 --hold 8)."""

import json
import os
import shutil
import subprocess
import tempfile
import time

import harness as h
from harness import check
import network as net

TARGET = (50.30, 8.90)
HONEST = [("north", 51.50, 9.90), ("west", 50.20, 7.20)]
WINDOW_MS = 5000


def bearing_line(station, t_ms, deg, seq):
    stamp = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(t_ms // 1000)) + ".%03dZ" % (t_ms % 1000)
    return json.dumps({"time_utc": stamp, "station": station, "freq_hz": 137115.14, "level_db": -30.0,
                       "bearing_deg": round(deg, 1), "clarity": 1.0, "snr_db": 60.0, "run": 1, "seq": seq})


def publish_lines(broker, topic, lines):
    """Every line one message, through one client."""
    subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-q", "1", "-t", topic, "-l"],
                   input=("\n".join(lines) + "\n").encode(), check=True, timeout=60)


def one_run(build, top, cleanup, hostile):
    broker = net.Broker(top, cleanup)
    broker.start()
    fix = net.FixTool(build, top, broker, cleanup, ["--window", "5", "--hold", "8"])
    fix.start()
    h.wait_for(lambda: "connected to the broker" in fix.err.text(), 20, "moravine-fix to connect")
    for name, lat, lon in HONEST:
        broker.publish("moravine/%s/info" % name, json.dumps({"station": name, "lat": lat, "lon": lon,
                                                              "bin_width_hz": 5.383}), retain=True)
    h.wait_for(lambda: all("station %s at" % n in fix.err.text() for n, _, _ in HONEST), 20,
               "moravine-fix to know the stations")
    if hostile:
        # 2099-01-01, then a wait until the tool has dealt with it.
        publish_lines(broker, "moravine/forger/bearing", [bearing_line("forger", 4070908800000, 10.0, 0)])
        h.wait_for(lambda: "2099-01-01" in fix.err.text(), 20, "moravine-fix to deal with the 2099 bearing")
    # 20 s of both honest stations, starting at a whole window just past our clock.
    start = (int(time.time() * 1000) // WINDOW_MS + 1) * WINDOW_MS
    if hostile:
        publish_lines(broker, "moravine/fast/bearing",
                      [bearing_line("fast", start + 3600000 + 100 * k, 123.0, k) for k in range(200)])
    # In turns of 2.5 s of bearings, as two stations running side by side send them: a window is
    # fixed when both have passed its end, long before its hold runs out.
    for first in range(0, 200, 25):
        for name, lat, lon in HONEST:
            deg = net.bearing_deg((lat, lon), TARGET)
            publish_lines(broker, "moravine/%s/bearing" % name,
                          [bearing_line(name, start + 100 * k, deg + 0.2 * (k % 3 - 1), k) for k in range(first, first + 25)])
    h.wait_for(lambda: len(fix.record_lines()) >= 400, 30, "the honest bearings in the record")
    check(fix.stop() == 0, "moravine-fix ends with status 0: " + fix.err.text().strip()[-300:])
    broker.stop()
    closing = fix.err.text().strip().splitlines()[-1]
    # The fixes without their times, which follow our clock.
    return [f[1:] for f in fix.fixes()], closing


def test(build, cleanup):
    top = tempfile.mkdtemp(prefix="moravine-fix-clock-")
    cleanup.append(lambda: shutil.rmtree(top, ignore_errors=True))
    control, closing = one_run(build, os.path.join(top, "control"), cleanup, False)
    check(len(control) == 4, "the control run fixes its four windows: %s" % closing)
    fixes, closing = one_run(build, os.path.join(top, "hostile"), cleanup, True)
    check(fixes == control, "the honest stations' fixes are as in the control run:\n%s\n%s" % (fixes, control))
    check(" 0 late" in closing and "201 dated ahead of this clock refused" in closing,
          "the bearings ahead are refused and counted, none late: " + closing)


if __name__ == "__main__":
    h.main(test)
