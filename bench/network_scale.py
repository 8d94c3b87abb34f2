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

With --http the same load runs twice, side by side: as above, then with the
live web map too (--http on a free 127.0.0.1 port) and a browser's share of
it: a client subscribed to the map's live updates (/events, the stream the
page reads) in a process of its own, reading every update. The second run
adds the map's updates (how many, their size) and the latency from a
window's end to its fix appearing in an update.

Usage: /usr/bin/python3 bench/network_scale.py BUILD_DIR [--stations N]
       [--seconds S] [--columns PER_S] [--bearings N] [--window S] [--http]
(MORAVINE_BENCH_KEEP=1 keeps each run's directory: the broker, the record, the maps.)
"""

import argparse
import calendar
import http.client
import json
import os
import re
import resource
import shutil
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


def watch_map(port, out_path):
    """The live map's updates as a browser takes them (/events): for each
    "map" event, a line with its arrival time, its size and the fixes it shows
    for the first time (time_utc and freq_hz)."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    conn.request("GET", "/events", headers={"Accept": "text/event-stream"})
    resp = conn.getresponse()
    shown = set()
    event, data = None, []
    with open(out_path, "w") as out:
        for raw in resp:
            line = raw.decode().rstrip("\n")
            if line.startswith("event: "):
                event = line[7:]
            elif line.startswith("data: "):
                data.append(line[6:])
            elif not line and data:
                now = time.time()
                text = "\n".join(data)
                if event == "map":
                    new = []
                    for f in json.loads(text)["map"]["features"]:
                        p = f["properties"]
                        if p["kind"] == "fix" and (p["time_utc"], p["freq_hz"]) not in shown:
                            shown.add((p["time_utc"], p["freq_hz"]))
                            new.append([p["time_utc"], p["freq_hz"]])
                    out.write(json.dumps({"t": now, "bytes": len(text), "new": new}) + "\n")
                    out.flush()
                event, data = None, []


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


def window_latencies(times, args, end_s):
    """Arrival minus the end of its window, for fixes (arrival, time_utc) of
    windows that ended while the stations sent, sorted."""
    out = []
    for arrived, utc in times:
        window_end = (utc_seconds(utc) // args.window + 1) * args.window
        if window_end <= end_s:
            out.append(arrived - window_end)
    return sorted(out)


def measure(args, with_http):
    """One run under the load; its figures."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))  # a socket per station, on both sides
    cleanup = []
    top = tempfile.mkdtemp(prefix="moravine-bench-net-")
    # The record of a run is hundreds of MB: removed unless asked to keep it.
    if not os.environ.get("MORAVINE_BENCH_KEEP"):
        cleanup.append(lambda: shutil.rmtree(top, ignore_errors=True))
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
                 "--window", str(args.window)] + (["--http", "127.0.0.1:0"] if with_http else []),
                cwd=fix_dir, stdout=subprocess.DEVNULL, stderr=err)
        cleanup.append(lambda: h.stop_process(fix, grace=60))
        fix_err = network.Output(err_path)
        h.wait_for(lambda: "connected to the broker" in fix_err.text() or fix.poll() is not None, 20,
                   "moravine-fix to connect")
        if fix.poll() is not None:
            raise h.Failure("moravine-fix ended: " + fix_err.text())
        updates_path = os.path.join(fix_dir, "map-updates.jsonl")
        if with_http:
            port = int(re.search(r"the live map is at http://127\.0\.0\.1:(\d+)/", fix_err.text()).group(1))
            watcher = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--watch-map", str(port),
                                        updates_path])
            cleanup.append(lambda: h.stop_process(watcher))
            h.wait_for(lambda: os.path.exists(updates_path) and os.path.getsize(updates_path) > 0, 20,
                       "the map's first update")

        fix_cpu0, broker_cpu0 = cpu_seconds(fix.pid), cpu_seconds(broker.proc.pid)
        t0, wall0 = time.monotonic(), time.time()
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
        end_s = sent["start_ms"] / 1000 + args.seconds
        times = []
        for arrived, line in fifo.lines:
            p = line.split(",")
            if p[0] != "time_utc" and len(p) >= 13:
                times.append((arrived, p[0]))
        r = {"sent": sent, "got": got, "same": got == sent["bearings"] and got_sum == sent["crc_sum"],
             "caught_up": caught_up, "fixes": len(times), "latencies": window_latencies(times, args, end_s),
             "peak_mb": peak_kb / 1024, "fix_cpu": fix_cpu / sent_wall, "broker_cpu": broker_cpu / sent_wall,
             "closing": closing[-1] if closing else ""}
        if with_http:
            updates = []
            with open(updates_path) as f:
                for line in f:
                    if line.endswith("\n"):
                        updates.append(json.loads(line))
            during = [u for u in updates if wall0 <= u["t"] <= wall0 + sent_wall]
            r["updates"] = len(during)
            r["update_rate"] = len(during) / sent_wall
            r["update_kb"] = statistics.median(u["bytes"] for u in during) / 1024 if during else 0
            r["map_latencies"] = window_latencies([(u["t"], utc) for u in updates for utc, _ in u["new"]], args, end_s)
        return r
    finally:
        h._cleanup(cleanup)


def median_p95(values):
    if not values:
        return "-"
    return "%.2f s (%.2f)" % (statistics.median(values), values[min(len(values) - 1, int(0.95 * len(values)))])


def run(args):
    runs = [("without --http", measure(args, False))]
    if args.http:
        runs.append(("with --http", measure(args, True)))
    sent = runs[0][1]["sent"]
    seconds = sent["seconds"]
    print("moravine-fix under %d stations, %g columns a second of %d bearings, %g s (window %g s)"
          % (sent["stations"], args.columns, args.bearings, args.seconds, args.window))
    print("  %-28s" % "" + "".join("%24s" % name for name, _ in runs))

    def row(label, fmt):
        print("  %-28s" % label + "".join("%24s" % fmt(r) for _, r in runs))
    row("messages/s", lambda r: "%.0f" % (r["sent"]["messages"] / r["sent"]["seconds"]))
    row("bearings/s", lambda r: "%.0f" % (r["sent"]["bearings"] / r["sent"]["seconds"]))
    row("bearings sent", lambda r: "%d" % r["sent"]["bearings"])
    row("dropped", lambda r: "%d%s" % (r["sent"]["bearings"] - r["got"], "" if r["same"] else " NOT the lines sent"))
    row("record complete after [s]", lambda r: "%.1f" % r["caught_up"])
    row("fix latency median (p95)", lambda r: median_p95(r["latencies"]))
    row("fixes (of sent windows)", lambda r: "%d (%d)" % (r["fixes"], len(r["latencies"])))
    row("peak memory [MB]", lambda r: "%.0f" % r["peak_mb"])
    row("CPU moravine-fix [s/s]", lambda r: "%.2f" % r["fix_cpu"])
    row("CPU mosquitto [s/s]", lambda r: "%.2f" % r["broker_cpu"])
    if args.http:
        row("map updates/s (median kB)", lambda r: "%.2f (%.0f kB)" % (r["update_rate"], r["update_kb"])
            if "updates" in r else "-")
        row("on the map median (p95)", lambda r: median_p95(r["map_latencies"]) if "updates" in r else "-")
    if len(runs) > 1:
        base = runs[0][1]["latencies"]
        other = runs[1][1]["latencies"]
        if base and other:
            print("  fix latency with --http / without: %.2f; peak memory: %.2f; CPU: %.2f" % (
                statistics.median(other) / statistics.median(base), runs[1][1]["peak_mb"] / runs[0][1]["peak_mb"],
                runs[1][1]["fix_cpu"] / runs[0][1]["fix_cpu"]))
    for name, r in runs:
        if r["closing"]:
            print("  %s: %s" % (name, r["closing"]))
    return 0 if all(r["same"] for _, r in runs) else 1


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("build")
    ap.add_argument("--stations", type=int, default=1000)
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--columns", type=float, default=11)
    ap.add_argument("--bearings", type=int, default=8)
    ap.add_argument("--window", type=float, default=10)
    ap.add_argument("--http", action="store_true", help="also run with the live web map and a client of it")
    if len(sys.argv) == 4 and sys.argv[1] == "--watch-map":  # the map's client, in a process of its own
        watch_map(int(sys.argv[2]), sys.argv[3])
        return
    args = ap.parse_args()
    sys.exit(run(args))


if __name__ == "__main__":
    main()
