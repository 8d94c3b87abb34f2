# SPDX-License-Identifier: GPL-3.0-or-later
"""A station's health through a real mosquitto on 127.0.0.1: retained on
moravine/<station>/health, renewed every 10 s; its lines per minute are the
log's, its noise floor the one its bearings stand out of, its clock the
kernel's word; after the recorder stops, the message goes on with the last
column as it was. moravine-fix tells the station's unsynchronised clock once
and keeps the station fresh on its health alone."""

import ctypes
import datetime
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time

import harness as h
from harness import check
import network as net

LAT, LON = 50.1, 8.6


def utc_ms(text):
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(
        tzinfo=datetime.timezone.utc).timestamp() * 1000


def kernel_synchronised():
    """adjtimex(2) with nothing to change: not TIME_ERROR, no STA_UNSYNC."""
    libc = ctypes.CDLL(None, use_errno=True)
    timex = ctypes.create_string_buffer(512)  # struct timex, modes 0
    state = libc.adjtimex(timex)
    if state < 0:
        return None
    status = ctypes.c_int.from_buffer(timex, 40).value  # after modes and four longs on LP64
    return state != 5 and not status & 0x40


class Watch:
    """Every message on the topic with the moment it arrived, from mosquitto_sub."""

    def __init__(self, broker, topic, cleanup):
        self.messages = []
        self.lock = threading.Lock()
        self.proc = subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-q", "1",
                                      "-t", topic, "-F", "%r %p"], stdout=subprocess.PIPE, text=True)
        cleanup.append(lambda: h.stop_process(self.proc))
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.proc.stdout:
            retained, _, payload = line.rstrip("\n").partition(" ")
            with self.lock:
                self.messages.append((time.monotonic(), retained == "1", json.loads(payload)))

    def count(self):
        with self.lock:
            return len(self.messages)

    def all(self):
        with self.lock:
            return list(self.messages)


def retained_now(broker, topic):
    """What a subscriber that comes now gets at once."""
    out = subprocess.run(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-t", topic, "-C", "1",
                          "-W", "5", "-F", "%r %p"], stdout=subprocess.PIPE, text=True, timeout=20).stdout
    retained, _, payload = out.strip().partition(" ")
    return retained == "1", (json.loads(payload) if payload else None)


def log_rows(path):
    rows = []
    for line in net.data_lines(path):
        p = line.split(",")
        rows.append((utc_ms(p[0]), float(p[3]), float(p[6])))  # time, level_db, snr_db
    return rows


def test(build, cleanup):
    top = tempfile.mkdtemp(prefix="moravine-health-")
    if not os.environ.get("MORAVINE_E2E_KEEP"):
        cleanup.append(lambda: shutil.rmtree(top, ignore_errors=True))
    broker = net.Broker(top, cleanup)
    broker.start()
    scene = os.path.join(top, "scene.json")
    with open(scene, "w") as f:
        json.dump({"base_hz": h.BASE, "noise_db": -95, "transmitters": [
            {"name": "a", "freq_hz": h.BASE + 150 * h.BIN_WIDTH, "level_db": -40, "bearing_deg": 60},
            {"name": "b", "freq_hz": h.BASE + 300 * h.BIN_WIDTH, "level_db": -50, "bearing_deg": 200}]}, f)
    fix = net.FixTool(build, top, broker, cleanup, extra=["--stale", "15"])
    fix.start()
    h.wait_for(lambda: "connected to the broker" in fix.err.text(), 20, "moravine-fix to connect")

    watch = Watch(broker, "moravine/hill/health", cleanup)
    station = net.Station(build, top, "hill", LAT, LON, scene, broker, cleanup)
    station.start()
    h.wait_for(lambda: watch.count() >= 4, 60, "four health messages of the station")
    msgs = watch.all()
    # The first may come before the first column (the recorder's first file).
    if msgs[0][2]["last_column_utc"] is None:
        check(msgs[0][2]["columns"] == 0 and msgs[0][2]["noise_floor_db"] is None,
              "before the first column: no column, no floor: %r" % msgs[0][2])
        msgs = msgs[1:]
    third = msgs[2][2]

    # Its fields, as the station knows them.
    for _, _, m in msgs:
        check(m["station"] == "hill", "the message names the station: %r" % m)
        check(m["last_column_utc"] is not None and 0 <= utc_ms(m["time_utc"]) - utc_ms(m["last_column_utc"]) < 2000,
              "the last column is from the moment the message was sent: %s / %s" % (m["time_utc"], m["last_column_utc"]))
        check(m["outbox"] == {"depth": m["outbox"]["depth"], "dropped": 0} and 0 <= m["outbox"]["depth"] < 1000,
              "the outbox holds little and dropped nothing: %r" % m["outbox"])
        check(m["disk"] == {"logging": True, "held": False, "dropped_lines": 0}, "the log is written: %r" % m["disk"])
    synced = kernel_synchronised()
    clock = third["clock"]
    check(clock["synchronised"] == bool(synced) and clock["source"] in (("ntp", "pps") if synced else ("none",)),
          "the clock as the kernel tells it (synchronised %r): %r" % (synced, clock))
    check(isinstance(clock["est_error_ms"], (int, float)) and clock["est_error_ms"] >= 0,
          "the kernel's estimated error: %r" % clock)

    # Renewed every 10 s, each a column count further on.
    times = [utc_ms(m["time_utc"]) for _, _, m in msgs]
    gaps = [(b - a) / 1000 for a, b in zip(times, times[1:])]
    check(all(9.5 <= g <= 11 for g in gaps), "a message every 10 s: %r" % gaps)
    counts = [m["columns"] for _, _, m in msgs]
    check(all(a < b for a, b in zip(counts, counts[1:])), "the columns count on: %r" % counts)
    retained, now = retained_now(broker, "moravine/hill/health")
    check(retained and now and now["station"] == "hill", "a subscriber that comes later gets it retained: %r" % now)

    # The lines per minute of the third message (20 to 30 s in) are the log's lines up to its column (the
    # carriers are in every column: the log's first line is of the first column).
    rows = log_rows(station.log)
    start, upto = rows[0][0], utc_ms(third["last_column_utc"])
    lines = sum(1 for t, _, _ in rows if t <= upto)
    span_s = min(max((upto - start) / 1000, 10), 60)
    expected = lines * 60 / span_s
    check(lines > 0 and abs(third["lines_per_minute"] - expected) <= 0.1 * expected + 6,
          "lines per minute %.1f, the log's %d lines in %.1f s: %.1f" % (third["lines_per_minute"], lines, span_s,
                                                                          expected))
    # The floor the bearings stand out of: level less SNR, their median.
    floors = sorted(level - snr for _, level, snr in rows)
    median = floors[len(floors) // 2]
    check(third["noise_floor_db"] is not None and abs(third["noise_floor_db"] - median) < 3,
          "the noise floor %r dB, the bearings' %.1f dB" % (third["noise_floor_db"], median))

    # The fix tool: the station's clock told once if it is not synchronised.
    if not synced:
        h.wait_for(lambda: "station hill: its clock is not synchronised" in fix.err.text(), 30,
                   "the fix tool to tell the station's clock")

    # The recorder stops; the station waits for audio and still says how it is.
    h.stop_process(station.pump)
    before = watch.count()
    h.wait_for(lambda: watch.count() >= before + 3, 40, "health messages while no audio comes")
    quiet = watch.all()[before:]
    last_columns = {m["last_column_utc"] for _, _, m in quiet[1:]}
    check(len(last_columns) == 1, "the last column stays as it was: %r" % last_columns)
    gaps = [b[0] - a[0] for a, b in zip(quiet, quiet[1:])]
    check(all(8.5 <= g <= 11.5 for g in gaps), "still every 10 s without columns: %r" % gaps)
    check(station.running(), "the station runs on")
    # No bearing for 30 s, twice --stale, but the health goes on: the fix tool keeps the station fresh.
    check("station hill is stale" not in fix.err.text(),
          "a station that sends its health is not stale: %s" % fix.err.text()[-400:])
    if not synced:
        check(fix.err.text().count("station hill: its clock is not synchronised") == 1,
              "the clock is told once: %s" % fix.err.text()[-600:])
    station.stop()
    fix.stop()


if __name__ == "__main__":
    h.main(test)
