# SPDX-License-Identifier: GPL-3.0-or-later
"""Nothing lost unnoticed, through a real mosquitto on 127.0.0.1: a station
whose numbering has a gap of 25 messages is told as 25 missing (on stderr, in
the closing line and on the fix tool's retained health topic); and SIGTERM of
moravine-fix in the middle of a stream records every bearing the broker had
delivered: after a restart of the tool the record holds every bearing sent.
A station warns once when the broker drops messages (a queue limit for a
subscriber that is away)."""

import json
import os
import shutil
import subprocess
import tempfile
import time

import harness as h
from harness import check
import network as net

RUN = 1798070400000
GAP = range(300, 325)
STREAM = 20000


def message(seq, station="hill"):
    t = RUN + 10 * seq
    stamp = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(t // 1000)) + ".%03dZ" % (t % 1000)
    return stamp, json.dumps({"time_utc": stamp, "station": station, "freq_hz": 137100.25, "level_db": -30.25,
                              "bearing_deg": 45.0, "clarity": 0.973, "snr_db": 64.5, "run": RUN, "seq": seq})


def publish(broker, topic, lines):
    """Many QoS 1 messages, one a line, through one connection."""
    subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-q", "1", "-t", topic, "-l"],
                   input="\n".join(lines) + "\n", text=True, check=True, timeout=120)


def recorded_times(fix):
    return {l.split(",")[0] for l in fix.record_lines()}


def test(build, cleanup):
    top = tempfile.mkdtemp(prefix="moravine-fix-losses-")
    if not os.environ.get("MORAVINE_E2E_KEEP"):
        cleanup.append(lambda: shutil.rmtree(top, ignore_errors=True))
    broker = net.Broker(top, cleanup)
    broker.start()

    # A gap of 25 in one station's numbering.
    fix = net.FixTool(build, top, broker, cleanup)
    fix.start()
    h.wait_for(lambda: "connected to the broker" in fix.err.text(), 20, "moravine-fix to connect")
    sent = [message(s) for s in range(400) if s not in GAP]
    publish(broker, "moravine/hill/bearing", [m for _, m in sent])
    h.wait_for(lambda: len(fix.record_lines()) >= len(sent), 30, "the fix tool to record %d bearings" % len(sent))
    told = h.wait_for(lambda: "25 messages missing" in fix.err.text(), 20, "the gap to be told")
    check(told and "(hill 25)" in fix.err.text(), "a gap of 25 is told as 25 missing at hill")
    def health():
        """The retained health message as it stands (it is renewed every 10 s)."""
        out = subprocess.run(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-t",
                              "moravine-fix/moravine-fix-e2e/health", "-C", "1", "-W", "5"],
                             stdout=subprocess.PIPE, text=True, timeout=20).stdout
        return json.loads(out) if out.strip() else {}
    told = h.wait_for(lambda: health().get("stations", {}).get("hill", {}).get("missing") == 25, 40,
                      "the health topic to tell the gap")
    check(told, "the retained health topic says 25 missing at hill")
    check(fix.stop() == 0, "moravine-fix ends with status 0")
    summary = [l for l in fix.err.text().splitlines() if " bearings from " in l]
    check(summary and summary[-1].endswith(", 25 missing"), "the closing line: %s" % (summary[-1:] or "none"))

    # SIGTERM in the middle of a stream, then the same session again.
    os.remove(fix.record)
    stream = [message(s, "dale") for s in range(STREAM)]
    fix.start()
    h.wait_for(lambda: "connected to the broker" in fix.err.text(), 20, "moravine-fix to connect again")
    sender = subprocess.Popen(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-q", "1", "-t",
                               "moravine/dale/bearing", "-l"], stdin=subprocess.PIPE, text=True)
    cleanup.append(lambda: h.stop_process(sender))
    sender.stdin.write("\n".join(m for _, m in stream[:STREAM // 2]) + "\n")
    sender.stdin.flush()
    h.wait_for(lambda: len(fix.record_lines()) > 1000, 60, "the stream to reach the fix tool")
    check(fix.stop() == 0, "moravine-fix ends with status 0 on SIGTERM under load")
    before = recorded_times(fix)
    sender.stdin.write("\n".join(m for _, m in stream[STREAM // 2:]) + "\n")
    sender.stdin.close()
    sender.wait(120)
    fix.start()
    times = {t for t, _ in stream}
    h.wait_for(lambda: times <= recorded_times(fix), 120, "every bearing of the stream in the record")
    check(fix.stop() == 0, "the restarted moravine-fix ends with status 0")
    got = recorded_times(fix)
    check(len(before) < STREAM and times <= got,
          "every one of %d bearings recorded (%d before the SIGTERM, %d missing)" %
          (STREAM, len(before), len(times - got)))
    summary = [l for l in fix.err.text().splitlines() if " bearings from " in l]
    check(summary and summary[-1].endswith(", 0 missing"), "and none is missing: %s" % (summary[-1:] or "none"))

    # A broker with Debian's kind of queue limit (here 5) and a subscriber that is away.
    small = net.Broker(top, cleanup, extra=["max_queued_messages 5", "sys_interval 1"])
    small.start()
    subprocess.run(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(small.port), "-c", "-i", "away", "-q", "1", "-t",
                    "moravine/+/bearing", "-W", "1"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
    scene = os.path.join(top, "scene.json")
    net.write_scene(scene, {"base_hz": h.BASE, "noise_db": -95, "transmitters": [
        {"freq_hz": round(h.BASE + 300 * h.SR / h.N, 3), "level_db": -30, "bearing_deg": 60}]})
    station = net.Station(build, top, "north", 51.5, 9.9, scene, small, cleanup)
    station.start()
    h.wait_for(lambda: station.says("is dropping messages") or not station.running(), 60,
               "the station to warn of the broker's drops")
    h.wait_for(lambda: len(station.log_lines()) > 200 or not station.running(), 60, "more bearings")
    station.stop()
    check(station.err.text().count("is dropping messages") == 1,
          "the station warns once that the broker drops messages: %s" %
          [l for l in station.err.text().splitlines() if "dropping" in l])


if __name__ == "__main__":
    h.main(test)
