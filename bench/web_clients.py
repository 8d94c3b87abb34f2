#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""What watching browsers cost the station: the CPU of a headless moravine fed
by the simulated station in real time, with its web page open in no browser and
in 20 (event-stream readers that take every column, as a browser does),
measured side by side in alternating rounds; medians.

Usage: bench/web_clients.py BUILD_DIR [--rounds N] [--seconds S] [--browsers B]"""

import argparse
import os
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


class Reader(threading.Thread):
    """One browser's stream: reads everything the station sends."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.sendall(b"GET /columns HTTP/1.1\r\nHost: bench\r\n\r\n")
        self.bytes = 0
        self.stop = False
        self.start()

    def run(self):
        try:
            while not self.stop:
                d = self.sock.recv(65536)
                if not d:
                    break
                self.bytes += len(d)
        except OSError:
            pass

    def close(self):
        self.stop = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--seconds", type=float, default=10)
    ap.add_argument("--browsers", type=int, default=20)
    a = ap.parse_args()
    a.build = os.path.abspath(a.build)
    run = tempfile.mkdtemp(prefix="moravine-webbench-")
    err = open(os.path.join(run, "err"), "w+")
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    proc = subprocess.Popen([os.path.join(a.build, "moravine"), "--headless", "SERVER=2", "SR=5513", "--recorder-arg",
                             "/sim", "--station", "bench", "--http", "127.0.0.1:0"], cwd=run, env=env,
                            stdout=subprocess.DEVNULL, stderr=err)
    try:
        port = None
        for _ in range(300):
            err.seek(0)
            m = re.search(r"127\.0\.0\.1:(\d+)/", err.read())
            if m:
                port = int(m.group(1))
                break
            time.sleep(0.1)
        if not port:
            sys.exit("moravine did not tell its address")
        time.sleep(3)  # past the start-up
        none, some, rates = [], [], []
        for _ in range(a.rounds):
            for n in (0, a.browsers):
                readers = [Reader(port) for _ in range(n)]
                time.sleep(1)  # the recent columns each new browser gets are not the figure
                c0, t0 = cpu_seconds(proc.pid), time.monotonic()
                b0 = sum(r.bytes for r in readers)
                time.sleep(a.seconds)
                c1, t1 = cpu_seconds(proc.pid), time.monotonic()
                b1 = sum(r.bytes for r in readers)
                (some if n else none).append(100 * (c1 - c0) / (t1 - t0))
                if n:
                    rates.append((b1 - b0) / (t1 - t0) / n / 1000)
                for r in readers:
                    r.close()
        m0, m1 = statistics.median(none), statistics.median(some)
        print("station CPU, no browser:         %6.2f %% of a core (median of %d x %.0f s)" % (m0, a.rounds, a.seconds))
        print("station CPU, %2d browsers:        %6.2f %% of a core" % (a.browsers, m1))
        print("cost of %d browsers:             %6.2f %% of a core (%.1f kB/s to each)" % (
            a.browsers, m1 - m0, statistics.median(rates)))
    finally:
        proc.terminate()
        proc.wait(20)


if __name__ == "__main__":
    main()
