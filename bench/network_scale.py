#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""moravine-fix under the load of a large network, through a real broker.

A private mosquitto on a free loopback port; moravine-fix subscribed to it
with --record, --geojson and --png (the maps drawn as in real use) and its
--out fixes read from a FIFO as they come; then network_stations (this build's
bench program) as 1,000 synthetic stations, each its own MQTT client, each
sending one column message 11 times a second with 8 bearings of the
transmitters nearest to it, stamped with this machine's clock. Printed:

  messages/s, bearings/s  what the stations sent, per second of the run
  dropped                 bearings sent but not in --record (and bearings
                          recorded twice): the count and the sum of the CRC-32
                          of every bearing-log line on both sides
  latency                 from a window's end (the stations' clock) to its fix
                          line reaching the FIFO: median and 95th percentile
                          over every fix of a window that ended while the
                          stations were sending
  peak memory             moravine-fix's VmHWM, and its CPU and the broker's
                          (user + system seconds per second of the run)

Usage: /usr/bin/python3 bench/network_scale.py BUILD_DIR [--stations N]
       [--seconds S] [--columns PER_S] [--bearings N] [--window S]
"""

import argparse
import calendar
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness as h  # noqa: E402
import network  # noqa: E402


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def peak_memory_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def utc_seconds(text):
    """2026-12-23T23:30:00.125Z -> seconds since 1970."""
    whole, ms = text.rstrip("Z").split(".")
    return calendar.timegm(time.strptime(whole, "%Y-%m-%dT%H:%M:%S")) + int(ms) / 1000


class FixLines:
    """The fix tool's --out on a FIFO: every line with the wall time it came.
    Opened read-write, so that the FIFO has its reader before the tool starts
    and a read waits for data instead of seeing an end."""

    def __init__(self, path):
        os.mkfifo(path)
        self.fd = os.open(path, os.O_RDWR)
        self.lines = []
        self.done = False
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        rest = b""
        while not self.done:
            data = os.read(self.fd, 65536)
            now = time.time()
            rest += data
            *whole, rest = rest.split(b"\n")
            for line in whole:
                if line == b"#end":
                    return
                self.lines.append((now, line.decode()))

    def close(self):
        self.done = True
        os.write(self.fd, b"#end\n")
        self.thread.join(10)
        os.close(self.fd)


def record_sums(path):
    """(lines, CRC-32 sum) of the record's bearing lines, as network_stations counts them."""
    n = total = 0
    with open(path, "rb") as f:
        for line in f:
            line = line.rstrip(b"\n")
            if not line or line.startswith(b"time_utc,"):
                continue
            n += 1
            total += zlib.crc32(line)
    return n, total % (1 << 64)


class Counter:
    """Lines of a growing file, counted as it grows."""

    def __init__(self, path):
        self.path, self.at, self.n = path, 0, 0

    def count(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.at)
                data = f.read()
        except FileNotFoundError:
            return 0
        cut = data.rfind(b"\n") + 1
        self.n += data[:cut].count(b"\n")
        self.at += cut
        return self.n


def run(args):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))  # a socket per station, on both sides
    cleanup = []
    top = tempfile.mkdtemp(prefix="moravine-bench-net-")
    try:
        broker = network.Broker(top, cleanup, extra=["persistence false"])
        broker.start()
        fix_dir = os.path.join(top, "fix")
        os.makedirs(fix_dir)
        fifo = FixLines(os.path.join(fix_dir, "fixes.fifo"))
        cleanup.append(fifo.close)
        record = os.path.join(fix_dir, "record.csv")
        err_path = os.path.join(fix_dir, "fix.err")
        with open(err_path, "wb") as err:
            fix = subprocess.Popen(
                [os.path.join(args.build, "moravine-fix"), "--mqtt", broker.address, "--id", "bench-fix",
                 "--out", os.path.join(fix_dir, "fixes.fifo"), "--record", record,
                 "--geojson", os.path.join(fix_dir, "map.geojson"), "--png", os.path.join(fix_dir, "map.png"),
                 "--window", str(args.window)],
                cwd=fix_dir, stdout=subprocess.DEVNULL, stderr=err)
        cleanup.append(lambda: h.stop_process(fix, grace=60))
        fix_err = network.Output(err_path)
        h.wait_for(lambda: "connected to the broker" in fix_err.text() or fix.poll() is not None, 20,
                   "moravine-fix to connect")
        if fix.poll() is not None:
            raise h.Failure("moravine-fix ended: " + fix_err.text())

        fix_cpu0, broker_cpu0 = cpu_seconds(fix.pid), cpu_seconds(broker.proc.pid)
        t0 = time.monotonic()
        stations = subprocess.run(
            [os.path.join(args.build, "network_stations"), "--broker", broker.address, "--stations",
             str(args.stations), "--columns", str(args.columns), "--bearings", str(args.bearings), "--seconds",
             str(args.seconds)], stdout=subprocess.PIPE, timeout=args.seconds + 600, check=True)
        sent = json.loads(stations.stdout.decode())
        sent_wall = time.monotonic() - t0
        # Everything the broker took reaches the record, unless it was lost.
        counter = Counter(record)
        last = [0, time.monotonic()]

        def all_in():
            n = counter.count() - 1  # the header
            if n != last[0]:
                last[:] = [n, time.monotonic()]
            return n >= sent["bearings"] or time.monotonic() - last[1] > 20
        h.wait_for(all_in, 600, "the record to take every bearing", interval=0.2)
        caught_up = time.monotonic() - t0 - sent_wall
        fix_cpu = cpu_seconds(fix.pid) - fix_cpu0
        broker_cpu = cpu_seconds(broker.proc.pid) - broker_cpu0
        peak_kb = peak_memory_kb(fix.pid)
        h.stop_process(fix, grace=120)
        closing = [l for l in fix_err.text().splitlines() if " bearings from " in l]
        fifo.close()
        cleanup.remove(fifo.close)

        got, got_sum = record_sums(record)
        lost = sent["bearings"] - got
        same = got == sent["bearings"] and got_sum == sent["crc_sum"]
        end_s = sent["start_ms"] / 1000 + args.seconds
        latencies = []
        fixes = 0
        for arrived, line in fifo.lines:
            p = line.split(",")
            if p[0] == "time_utc" or len(p) < 13:
                continue
            fixes += 1
            t = utc_seconds(p[0])
            window_end = (t // args.window + 1) * args.window
            if window_end <= end_s:
                latencies.append(arrived - window_end)
        latencies.sort()
        seconds = sent["seconds"]
        print("moravine-fix under %d stations, %g columns a second of %d bearings, %g s (window %g s)"
              % (sent["stations"], args.columns, args.bearings, args.seconds, args.window))
        print("  messages/s           %10.0f  (%d messages)" % (sent["messages"] / seconds, sent["messages"]))
        print("  bearings/s           %10.0f  (%d bearings)" % (sent["bearings"] / seconds, sent["bearings"]))
        print("  dropped              %10d  (recorded %d; %s)" % (
            lost, got, "the same lines as sent" if same else "NOT the lines sent"))
        print("  record complete      %10.1f s after the last column was sent" % caught_up)
        if latencies:
            p95 = latencies[min(len(latencies) - 1, int(0.95 * len(latencies)))]
            print("  latency median       %10.2f s  (95th percentile %.2f s, %d fixes of %d windows)" % (
                statistics.median(latencies), p95, len(latencies), int(args.seconds // args.window)))
        else:
            print("  latency              no fix of a window that ended while the stations sent")
        print("  fixes                %10d" % fixes)
        print("  peak memory          %10.0f MB  (moravine-fix VmHWM)" % (peak_kb / 1024))
        print("  CPU                  %10.2f  moravine-fix, %.2f mosquitto (seconds per second)" % (
            fix_cpu / sent_wall, broker_cpu / sent_wall))
        if closing:
            print("  " + closing[-1])
        return 0 if same else 1
    finally:
        h._cleanup(cleanup)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("build")
    ap.add_argument("--stations", type=int, default=1000)
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--columns", type=float, default=11)
    ap.add_argument("--bearings", type=int, default=8)
    ap.add_argument("--window", type=float, default=10)
    args = ap.parse_args()
    sys.exit(run(args))


if __name__ == "__main__":
    main()
