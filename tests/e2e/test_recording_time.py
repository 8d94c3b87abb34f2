# SPDX-License-Identifier: GPL-3.0-or-later
"""True UTC and a recording's own time through the real programs: a station in
a zone an hour ahead of UTC logs the system clock's UTC; recordings with a BWF
bext chunk (written here byte by byte, not by libsndfile) are stamped with their
own time, and three stations' simultaneous recordings analysed one after the
other give moravine-fix --logs the transmitter's fix."""

import datetime
import math
import os
import struct
import subprocess
import time

import numpy as np

import harness as h
from harness import check
import network as net

HEADER = "time_utc,station,freq_hz,level_db,bearing_deg,clarity,snr_db"
TARGET = (50.30, 8.90)
STATIONS = [("north", 51.50, 9.90), ("west", 50.20, 7.20), ("south", 49.00, 10.30)]


def parse_utc(text):
    """Seconds since 1970 of a log time 2026-12-24T21:00:00.093Z."""
    d = datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc)
    return d.timestamp()


def log_rows(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        lines = f.read().split("\n")
    check(lines[0] == HEADER, "%s starts with the header" % path)
    return [ln.split(",") for ln in lines[1:] if ln.count(",") == 6]


def bext_wav(path, rate, e, hh, date, clock, reference):
    """A WAV file with a bext chunk (version 1) before its data."""
    data = np.empty(2 * len(e), dtype="<i2")
    data[0::2] = np.clip(np.round(e), -32768, 32767)
    data[1::2] = np.clip(np.round(hh), -32768, 32767)
    raw = data.tobytes()
    bext = (b"moravine test".ljust(256, b"\0") + b"".ljust(32, b"\0") + b"".ljust(32, b"\0") +
            date.encode() + clock.encode() + struct.pack("<IIH", reference & 0xFFFFFFFF, reference >> 32, 1) +
            b"\0" * 64 + b"\0" * 190)
    fmt = struct.pack("<HHIIHH", 1, 2, rate, rate * 4, 4, 16)
    body = (b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"bext" + struct.pack("<I", len(bext)) + bext +
            b"data" + struct.pack("<I", len(raw)) + raw)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def tone(rate, seconds, b, level_db, bearing, seed):
    """E and H of a tone on bin b of N = 1024, H turned so that an uncalibrated
    station without phase model reads the bearing; independent noise at -70 dB."""
    n = int(seconds * rate)
    j = np.arange(n)
    a = 32768 * 10 ** (level_db / 20)
    ph = 2 * math.pi * b / h.N * j
    rnd = np.random.default_rng(seed)
    sigma = 32768 * 10 ** (-70 / 20)
    return (a * np.cos(ph) + rnd.normal(0, sigma, n),
            a * np.cos(ph + math.radians(bearing - 90)) + rnd.normal(0, sigma, n))


def zone_ahead(build, cleanup):
    """TZ an hour ahead of UTC and no UTC=: every line's time is the system
    clock's UTC at the moment the line is written, to the millisecond."""
    run = h.run_dir(cleanup)
    env = h.env_without_display()
    env["TZ"] = "CET-1"  # an hour ahead of UTC, all year
    log = os.path.join(run, "zone.csv")
    exe = os.path.join(build, "moravine")
    proc = subprocess.Popen([exe, "--headless", "SERVER=2", "SR=5513", "--recorder-arg", "/sim", "--log", log,
                             "--station", "zone"], cwd=run, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    cleanup.append(lambda: h.stop_process(proc))
    started = time.time()
    seen = {}  # log time -> the system clock when the line was first seen
    end = time.monotonic() + 60
    while len(seen) < 20 and time.monotonic() < end:
        for r in log_rows(log):
            seen.setdefault(r[0], time.time())
        time.sleep(0.02)
    proc.terminate()
    h.wait_for(lambda: proc.poll() is not None, 30, "moravine to end on SIGTERM")
    check(len(seen) >= 20, "%d distinct column times in a minute" % len(seen))
    for text, saw in seen.items():
        t = parse_utc(text)
        # Written before it was seen (the poll's interval and a file's second of
        # audio later at most), never before the run started.
        check(started - 0.01 <= t <= saw + 0.01 and saw - t < 1.5,
              "line time %s against the system clock %.3f (started %.3f)" % (text, saw, started))
    check(len({t[-4:-1] for t in seen}) > 2, "the times carry milliseconds: %s" % sorted(seen)[:5])


def recordings(build, cleanup):
    """Three stations' simultaneous 600 s recordings, each with a bext chunk, analysed
    one after the other: each log runs from the chunk's time plus half a block to
    the recording's end, and together they fix the transmitter."""
    run = h.run_dir(cleanup)
    env = h.env_without_display()
    exe = os.path.join(build, "moravine")
    rate, seconds = h.SR, 600
    # 21:00:00 and 1000 frames (the broadcast way would count from midnight).
    start = datetime.datetime(2026, 12, 24, 21, 0, 0, tzinfo=datetime.timezone.utc).timestamp() + 1000 / rate
    with open(os.path.join(run, "stations.csv"), "w") as f:
        f.write("station,lat,lon,bin_width_hz\n")
        for n, la, lo in STATIONS:
            f.write("%s,%.5f,%.5f,%.4f\n" % (n, la, lo, rate / h.N))
    logs = []
    for i, (n, la, lo) in enumerate(STATIONS):
        e, hh = tone(rate, seconds, 200, -30, net.bearing_deg((la, lo), TARGET), i)
        bext_wav(os.path.join(run, n + ".wav"), rate, e, hh, "2026-12-24", "21:00:00", 1000)
        log = os.path.join(run, n + ".csv")
        logs.append(log)
        p = subprocess.run([exe, "--headless", "--input", n + ".wav", "UNCAL", "PH=0", "PHG=0", "PHQ=0",
                            "--log", log, "--station", n], cwd=run, env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120)
        check(p.returncode == 0, "--input %s ends by itself with status 0 (%d): %s" % (
            n, p.returncode, p.stderr.decode(errors="replace")[-300:]))
        check(not os.path.exists(os.path.join(run, "audio.dat")), "no capture file in between")
        times = sorted({parse_utc(r[0]) for r in log_rows(log)})
        columns = (seconds * rate - h.N) // 512 + 1
        check(len(times) == columns, "%s: %d column times, one a column (%d)" % (n, len(times), columns))
        check(abs(times[0] - (start + 512 / rate)) <= 0.0006,
              "%s: the first column %.4f s after the chunk's time (half a block: %.4f)" % (
                  n, times[0] - start, 512 / rate))
        check(abs(times[-1] - (start + seconds)) <= h.N / rate,
              "%s: the last column %.3f s before the recording's end" % (n, start + seconds - times[-1]))
        steps = np.diff(times)
        check(np.all(np.abs(steps - 512 / rate) <= 0.0011), "%s: columns a hop apart in the recording's time" % n)
    fix = os.path.join(build, "moravine-fix")
    p = subprocess.run([fix, "--logs"] + logs + ["--stations", "stations.csv", "--out", "fixes.csv"], cwd=run,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    check(p.returncode == 0, "moravine-fix --logs: status %d: %s" % (p.returncode, p.stderr.decode()[-300:]))
    with open(os.path.join(run, "fixes.csv")) as f:
        rows = [ln.rstrip("\n").split(",") for ln in f][1:]
    # 21:00:00.18 .. 21:10:00: the 10 s windows from 21:00:00 on, every one fixed.
    check(len(rows) == seconds // 10, "%d windows of 10 s give %d fixes" % (seconds // 10, len(rows)))
    for r in rows:
        d = net.distance_km((float(r[2]), float(r[3])), TARGET)
        check(d < 1.0 and r[7] == "north;south;west", "fix %s %s is %.3f km from the transmitter" % (r[2], r[3], d))


def test(build, cleanup):
    zone_ahead(build, cleanup)
    recordings(build, cleanup)


if __name__ == "__main__":
    h.main(test)
