# SPDX-License-Identifier: GPL-3.0-or-later
"""The headless station under a service manager, played by the test: READY=1
and the watchdog's pings reach the NOTIFY_SOCKET the test listens on; the pings
come from the loop that analyses, so they stop while the station is stopped
(SIGSTOP) or has no audio to analyse, and resume after; the end is told with
STOPPING=1. On a stream of the journal, diagnostics carry their priority."""

import os
import select
import signal
import socket
import subprocess
import time

import harness as h
import network as net
from harness import check

WATCHDOG_USEC = 400000   # the station pings a few times in each such interval
SILENCE = 1.5            # [s] no ping for this long: the pings have stopped


class NotifySocket:
    """A datagram socket in the run directory, as systemd's NOTIFY_SOCKET."""

    def __init__(self, run, cleanup):
        self.path = os.path.join(run, "notify")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)
        cleanup.append(self.sock.close)

    def next(self, timeout):
        """The next message, or None when none came within timeout seconds."""
        r, _, _ = select.select([self.sock], [], [], timeout)
        return self.sock.recv(4096).decode() if r else None

    def drain(self):
        while self.next(0) is not None:
            pass

    def wait_for(self, text, timeout, what):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            m = self.next(end - time.monotonic())
            if m is not None and text in m.split("\n"):
                print("  ok: " + what)
                return
        raise h.Failure("timed out after %ss waiting for %s" % (timeout, what))

    def pings(self, count, timeout, what):
        for i in range(count):
            self.wait_for("WATCHDOG=1", timeout, "%s (%d of %d)" % (what, i + 1, count))

    def silent_for(self, seconds, timeout, what):
        """Waits (up to timeout) until no message comes for `seconds`."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if self.next(seconds) is None:
                print("  ok: " + what)
                return
        raise h.Failure("the pings went on for %ss: %s" % (timeout, what))


def stop_and_resume(proc, notify, who):
    """SIGSTOP silences the pings, SIGCONT brings them back."""
    proc.send_signal(signal.SIGSTOP)
    notify.drain()
    notify.silent_for(SILENCE, SILENCE + 1, "%s: no ping while stopped (SIGSTOP)" % who)
    proc.send_signal(signal.SIGCONT)
    notify.pings(3, 10, "%s: the pings resume after SIGCONT" % who)


def end(proc, notify, who):
    proc.send_signal(signal.SIGTERM)
    notify.wait_for("STOPPING=1", 30, "%s: STOPPING=1 at the end" % who)
    h.wait_for(lambda: proc.poll() is not None, 30, "%s to end" % who)
    check(proc.returncode == 0, "%s ends with status 0 (%d)" % (who, proc.returncode))


def start(args, run, notify, cleanup, env):
    env = dict(env, NOTIFY_SOCKET=notify.path, WATCHDOG_USEC=str(WATCHDOG_USEC))
    proc = subprocess.Popen(args, cwd=run, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    cleanup.append(lambda: h.stop_process(proc))
    return proc


def watchdog(build, cleanup):
    run = h.run_dir(cleanup)
    notify = NotifySocket(run, cleanup)
    proc = start([os.path.join(build, "moravine"), "--headless", "SERVER=1", "SR=5513"], run, notify, cleanup,
                 h.env_without_display())
    notify.wait_for("READY=1", 30, "station: READY=1 once started")

    # A recorder in real time: a block to analyse every 93 ms.
    rec = h.Recorder(build, run, h.env_without_display(), cleanup)
    rec.start(["/sim", "/sr5513", "/dt0.5"])
    notify.pings(5, 10, "station: watchdog pings while it analyses")
    stop_and_resume(proc, notify, "station")

    # The station runs on, but without audio its analysis stands still: no pings.
    rec.proc.send_signal(signal.SIGSTOP)
    notify.silent_for(SILENCE, 15, "station: no ping while the analysis waits for audio that does not come")
    check(proc.poll() is None, "the station itself still runs")
    rec.proc.send_signal(signal.SIGCONT)
    notify.pings(3, 10, "station: the pings resume when the audio does")
    end(proc, notify, "station")


def fix_tool(build, cleanup):
    """moravine-fix waits for messages; under a watchdog it wakes to ping."""
    run = h.run_dir(cleanup)
    broker = net.Broker(run, cleanup)
    broker.start()
    notify = NotifySocket(run, cleanup)
    proc = start([os.path.join(build, "moravine-fix"), "--mqtt", broker.address, "--id", "notify-e2e",
                  "--out", os.path.join(run, "fixes.csv")], run, notify, cleanup, os.environ)
    notify.wait_for("READY=1", 30, "moravine-fix: READY=1 once subscribed")
    notify.pings(3, 10, "moravine-fix: watchdog pings while it waits for bearings")
    stop_and_resume(proc, notify, "moravine-fix")
    end(proc, notify, "moravine-fix")


def journal_priority(build, cleanup):
    """A refused start, its stderr announced as a journal stream: "<3>" first."""
    run = h.run_dir(cleanup)
    exe = os.path.join(build, "moravine")
    args = [exe, "--headless", "--log", os.path.join(run, "no-such-dir", "x.csv")]
    for journal in (False, True):
        r, w = os.pipe()
        env = h.env_without_display()
        if journal:
            st = os.fstat(w)
            env["JOURNAL_STREAM"] = "%d:%d" % (st.st_dev, st.st_ino)
        p = subprocess.Popen(args, cwd=run, env=env, stdout=subprocess.DEVNULL, stderr=w)
        os.close(w)
        with os.fdopen(r) as f:
            lines = f.read().splitlines()
        p.wait(30)
        check(p.returncode == 2 and len(lines) == 1, "one line and status 2 (%d): %r" % (p.returncode, lines))
        if journal:
            check(lines[0].startswith("<3>moravine: cannot open the bearing log"),
                  "on a journal stream the line carries the error priority: %r" % lines[0])
        else:
            check(lines[0].startswith("moravine: cannot open the bearing log"), "elsewhere it is the plain line")


def test(build, cleanup):
    watchdog(build, cleanup)
    fix_tool(build, cleanup)
    journal_priority(build, cleanup)


if __name__ == "__main__":
    h.main(test)
