#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The station's live waterfall in a real browser: headless Chromium opens the
page of a headless station fed by the simulated station, with no console
error; the five carriers show in their bearings' colours in the page's own
screenshot; the read-out under the pointer over carrier 4 says 285 deg W with
the level the bearing log has for that column. Browsers that stop reading do
not stop the columns, and bad requests are refused without troubling the
station.

Usage: test_web.py BUILD_DIR."""

import math
import os
import re
import socket
import subprocess
import urllib.error
import urllib.request

import browser as b
import harness as h
from harness import check

ROWS = h.BINS_SHOWN


def expected_chroma(bearing):
    """The colour map's direction colour at full clarity, scaled to its largest component."""
    t = math.radians(bearing - 90)
    u, v = math.cos(t), math.sin(t)
    clamp = lambda e: max(-1.0, min(1.0, e))
    c = [1 + clamp(2 * u), 1 + clamp(-u + math.sqrt(3) * v), 1 + clamp(-u - math.sqrt(3) * v)]
    return [x / max(c) for x in c]


def chroma(rgb):
    m = max(rgb)
    return [x / m for x in rgb] if m > 0 else None


def start_station(build, run, cleanup, extra=()):
    env = h.env_without_display()
    err_path = os.path.join(run, "moravine.err")
    err = open(err_path, "wb")
    proc = subprocess.Popen([os.path.join(build, "moravine"), "--headless", "SERVER=2", "SR=%d" % h.SR,
                             "--recorder-arg", "/sim", "--log", os.path.join(run, "sim.csv"), "--station", "sim",
                             "--http", "127.0.0.1:0"] + list(extra), cwd=run, env=env, stdout=subprocess.DEVNULL,
                            stderr=err)
    cleanup.append(lambda: h.stop_process(proc))

    def address():
        if proc.poll() is not None:
            raise h.Failure("moravine ended: " + open(err_path, errors="replace").read()[-300:])
        m = re.search(r"the live waterfall is at (http://127\.0\.0\.1:(\d+)/)", open(err_path, errors="replace").read())
        return m and (m.group(1), int(m.group(2)))
    url, port = h.wait_for(address, 30, "the page's address on stderr")
    return proc, url, port


def log_rows(run):
    with open(os.path.join(run, "sim.csv")) as f:
        return [l.strip().split(",") for l in f if not l.startswith("time_utc")]


def status_of(port, method, path, headers=None):
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), method=method, headers=headers or {})
    try:
        with urllib.request.urlopen(req, timeout=10) as r:
            return r.status
    except urllib.error.HTTPError as e:
        return e.code


def raw_status(port, data):
    """The status line's code for raw request bytes; 0 when the server just closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        try:
            s.sendall(data)
        except OSError:
            pass
        got = b""
        try:
            while b"\r\n" not in got:
                chunk = s.recv(4096)
                if not chunk:
                    break
                got += chunk
        except OSError:
            pass
    m = re.match(rb"HTTP/1\.[01] (\d+)", got)
    return int(m.group(1)) if m else 0


def test(build, cleanup):
    if not b.available():
        raise h.Failure("chromium and chromedriver are not installed (make deps installs them)")
    run = h.run_dir(cleanup)
    proc, url, port = start_station(build, run, cleanup)
    br = b.Browser(cleanup)
    br.open(url)
    count = lambda: br.script("return window.moravine ? window.moravine.columns : 0")
    h.wait_for(lambda: count() >= 150, 60, "150 columns on the page")
    errors = br.console_errors()
    check(not errors, "no console error on the page: %s" % errors)

    left, top, width, height = br.script(
        "const r = document.getElementById('wf').getBoundingClientRect(); return [r.left, r.top, r.width, r.height]")
    check((round(width), round(height)) == (h.SCREEN_W, ROWS), "the waterfall is %dx%d" % (width, height))

    # The carriers in their colours, from the page's screenshot: each row's
    # newest columns against the colour map's hue of the carrier's bearing.
    shot = br.screenshot()
    for name, bin_, level, bearing in h.CARRIERS:
        y = int(top) + ROWS - 1 - bin_
        xs = range(int(left + width) - 100, int(left + width) - 2)
        colours = [chroma(shot.getpixel((x, y))) for x in xs]
        colours = [c for c in colours if c]
        check(len(colours) > 80, "%s is painted on the page" % name)
        mid = [sorted(c[i] for c in colours)[len(colours) // 2] for i in range(3)]
        want = expected_chroma(bearing)
        check(all(abs(m - w) < 0.2 for m, w in zip(mid, want)),
              "%s shows the colour of %d deg: %s, want %s" % (name, bearing, [round(m, 2) for m in mid],
                                                              [round(w, 2) for w in want]))

    # The read-out over carrier 4: numbers of the analysis, as the log has them.
    name, bin_, level, bearing = h.CARRIERS[3]
    br.move_pointer(left + width - 30, top + ROWS - 1 - bin_ + 0.5)

    def readout():
        text = br.script("return document.getElementById('readout').textContent")
        return text if "285\u00b0 W" in text else None
    text = h.wait_for(readout, 30, "the read-out over carrier 4 to say 285\u00b0 W")
    m = re.match(r"(\d\d:\d\d:\d\d\.\d\d\d) UTC +([\d.]+) Hz +(-?[\d.]+) dB", text)
    check(m, "the read-out reads time, frequency and level: %r" % text)
    check(abs(float(m.group(2)) - h.bin_freq(bin_)) < 0.1, "the read-out's frequency is carrier 4's: %r" % text)

    def logged():
        for row in log_rows(run):
            if row[0][11:23] == m.group(1) and abs(float(row[2]) - h.bin_freq(bin_)) < h.BIN_WIDTH:
                return row
        return None
    row = h.wait_for(logged, 20, "the bearing log's line of the read-out's column")
    check(abs(float(row[3]) - float(m.group(3))) <= 0.5,
          "the read-out's level %s dB is the log's %s dB within 0.5 dB" % (m.group(3), row[3]))
    shown = br.script("return document.getElementById('log').textContent")
    check(",sim," in shown and len(shown.split("\n")) >= 10, "the newest bearing-log lines are beside the waterfall")

    # Browsers that stop reading: the columns go on, for the page and the log.
    stuck = []
    for _ in range(3):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.sendall(b"GET /columns HTTP/1.1\r\nHost: x\r\n\r\n")
        stuck.append(s)
    cleanup.append(lambda: [s.close() for s in stuck])
    before, lines = count(), len(log_rows(run))
    # 20 s of columns (10.8 a second) while the stuck browsers' queues fill up and overflow.
    h.wait_for(lambda: count() >= before + 220, 60, "the page's columns to go on beside browsers that do not read")
    check(len(log_rows(run)) > lines + 200, "the station logs on beside browsers that do not read")

    # Only reading; unknown paths and other methods; bad and huge requests.
    check(status_of(port, "GET", "/nothing") == 404, "an unknown path is 404")
    check(status_of(port, "GET", "/../../etc/passwd") in (400, 404), "a path out of the pages is refused")
    for method in ("POST", "PUT", "DELETE", "PATCH"):
        check(status_of(port, method, "/") == 405, "%s is 405" % method)
    check(raw_status(port, b"BREW / HTTP/1.1\r\nHost: x\r\n\r\n") == 405, "an unknown method is 405")
    check(raw_status(port, b"GET /" + b"a" * 100000 + b" HTTP/1.1\r\nHost: x\r\n\r\n") in (0, 400, 414),
          "a huge request line is refused")
    check(raw_status(port, b"GET / HTTP/1.1\r\nHost: x\r\nX: " + b"b" * 100000 + b"\r\n\r\n") in (0, 400, 431),
          "a huge header is refused")
    check(raw_status(port, b"\x16\x03\x01garbage\r\n\r\n") in (0, 400, 405), "garbage is refused")
    before = count()
    h.wait_for(lambda: count() >= before + 20, 30, "columns to go on after the bad requests")
    check(proc.poll() is None, "the station runs on")
    check(not br.console_errors(), "still no console error")
    h.stop_process(proc)
    check(proc.returncode == 0, "SIGTERM ends the station with status 0 while browsers watch")


if __name__ == "__main__":
    h.main(test)
