# SPDX-License-Identifier: GPL-3.0-or-later
"""A station whose bearing log is on a small tmpfs that fills: it keeps
analysing (its watchdog pings go on), says so once, drops what does not fit,
and writes whole lines again once space is freed; nothing in the file is torn.
Mounting needs root; the test skips with a reason where it is not allowed."""

import os
import select
import signal
import socket
import subprocess
import time

import harness as h
from harness import check

HEADER = "time_utc,station,freq_hz,level_db,bearing_deg,clarity,snr_db"


def mount_tmpfs(path, cleanup):
    if os.geteuid() != 0:
        h.skip("mounting a small tmpfs for the full disk needs root (CI runs as root)")
    p = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=0755", "tmpfs", path],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if p.returncode != 0:
        h.skip("this machine does not let the test mount a tmpfs: %s" % p.stdout.decode(errors="replace").strip())
    cleanup.append(lambda: subprocess.run(["umount", "-l", path]))


def whole_lines(path):
    with open(path, "rb") as f:
        data = f.read().decode()
    if not data.endswith("\n"):
        raise h.Failure("the log ends in the middle of a line: %r" % data[-200:])
    lines = data.split("\n")[:-1]
    check(lines[0] == HEADER and lines.count(HEADER) == 1, "the header once, at the top")
    for ln in lines[1:]:
        f = ln.split(",")
        if len(f) != 7 or not f[0].endswith("Z") or f[1] != "disk":
            raise h.Failure("a torn line in the log: %r" % ln)
        [float(x) for x in f[2:]]
    return len(lines) - 1


class Pings:
    def __init__(self, run, cleanup):
        self.path = os.path.join(run, "notify")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)
        cleanup.append(self.sock.close)

    def wait(self, timeout, what):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            r, _, _ = select.select([self.sock], [], [], end - time.monotonic())
            if r and b"WATCHDOG=1" in self.sock.recv(4096):
                print("  ok: " + what)
                return
        raise h.Failure("no watchdog ping within %ss: %s" % (timeout, what))


def test(build, cleanup):
    run = h.run_dir(cleanup)
    disk = os.path.join(run, "disk")
    os.mkdir(disk)
    mount_tmpfs(disk, cleanup)
    log = os.path.join(disk, "bearings.csv")
    # Most of the disk taken by another file, freed later.
    filler = os.path.join(disk, "filler")
    with open(filler, "wb") as f:
        f.write(b"\0" * 48 * 1024)
    err_path = os.path.join(run, "station.err")
    pings = Pings(run, cleanup)
    env = h.env_without_display()
    env.update(NOTIFY_SOCKET=pings.path, WATCHDOG_USEC="400000")
    with open(err_path, "wb") as err:
        proc = subprocess.Popen([os.path.join(build, "moravine"), "--headless", "SERVER=1", "SR=5513", "--station",
                                 "disk", "--log", log], cwd=run, env=env, stdout=subprocess.DEVNULL, stderr=err)
    cleanup.append(lambda: h.stop_process(proc))
    rec = h.Recorder(build, run, h.env_without_display(), cleanup)
    rec.start(["/sim", "/fast", "/sr5513", "/dt1"])

    def said(text):
        with open(err_path, errors="replace") as f:
            return [ln for ln in f.read().splitlines() if text in ln]

    h.wait_for(lambda: said("lines are dropped until it can be written again"), 60, "the station to say the disk is full")
    full = whole_lines(log)
    check(full > 0, "%d whole lines fitted before the disk was full" % full)
    pings.wait(10, "the analysis goes on while the disk is full")
    check(proc.poll() is None, "the station still runs")
    # A while on a full disk: still one line about it.
    for _ in range(5):
        pings.wait(10, "more blocks analysed on the full disk")
    check(len(said("No space left on device")) == 1, "the full disk is told once: %r" % said("bearing log"))

    # Space comes back: the log writes again by itself.
    os.remove(filler)
    h.wait_for(lambda: said(": written again; "), 60, "the station to say the log is written again")
    h.wait_for(lambda: whole_lines(log) > full + 5, 60, "new lines after space came back")
    proc.send_signal(signal.SIGTERM)
    h.wait_for(lambda: proc.poll() is not None, 30, "the station to end")
    check(proc.returncode == 0, "it ends with status 0 (%d)" % proc.returncode)
    n = whole_lines(log)
    check(n > full + 5, "%d whole lines written after space was freed, none torn" % (n - full))
    dropped = said(": written again; ")[0]
    check("lines were dropped" in dropped, "how many lines were dropped is told: %r" % dropped)


if __name__ == "__main__":
    h.main(test)
