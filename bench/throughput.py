#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The speed table of the README, measured from outside the processes.

Every figure is taken the way a user would see it: the real windowed
`moravine SERVER=1` in a private Xvfb, fed by the real `wavepump`.

  offline  wavepump /wav:<16-bit stereo WAV> /sr<rate> /fast; throughput =
           audio seconds / wall seconds from the recorder's start to its end
           (it ends once moravine has taken the last file)
  live     wavepump /sim in real time; CPU of the moravine process (all
           threads, user + system, from /proc) over a measuring window,
           in % of one core
  waiting  moravine alone, no capture file arriving: CPU and wake-ups
           (context switches of all its threads) per second
  memory   peak resident set (VmHWM) of moravine after the offline run at
           the defaults

Each figure is the median of --runs runs. Usage:
  /usr/bin/python3 bench/throughput.py BUILD_DIR [--runs N] [--seconds S] [--only NAME]
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402  (the private X server and the waits on conditions)

try:
    import numpy as np
except ImportError:  # make deps installs python3-numpy
    print("throughput.py needs numpy (python3-numpy)")
    sys.exit(1)

# name, moravine options, rate [Hz], audio seconds of the WAV, target
OFFLINE = [
    ("offline, SR=5513 defaults", [], 5513, 1800, 1000),
    ("offline, SR=48000 LM=13 IN=8", ["SR=48000", "LM=13", "IN=8"], 48000, 240, 100),
    ("offline, SR=192000 DEC=32 FC=137000 LM=12", ["SR=192000", "DEC=32", "FC=137000", "LM=12"], 192000, 60, 50),
]
# name, moravine options, rate [Hz], target [% of a core]
LIVE = [
    ("live at defaults, wavepump /sim", [], 5513, 1.0),
    ("live, SR=48000 LM=13 IN=8", ["SR=48000", "LM=13", "IN=8"], 48000, 5.0),
]
WAITING_TARGET = 0.3    # [% of a core]
MEMORY_TARGET = 48.0    # [MB]
CLK_TCK = os.sysconf("SC_CLK_TCK")


def write_wav(path, rate, seconds):
    """Noise with a few carriers of different bearings, 16-bit stereo."""
    rng = np.random.default_rng(1)
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        step = rate * 10
        for start in range(0, rate * seconds, step):
            n = min(step, rate * seconds - start)
            t = (start + np.arange(n)) / rate
            e = rng.normal(0, 300, n)
            h = rng.normal(0, 300, n)
            for f, a, ph in ((0.11, 4000, 0.3), (0.27, 2000, 1.9), (0.4, 1000, 2.7)):
                e += a * np.cos(2 * np.pi * f * rate * t)
                h += a * np.cos(2 * np.pi * f * rate * t + ph)
            frames = np.empty(2 * n, dtype="<i2")
            frames[0::2] = np.clip(e, -32768, 32767)
            frames[1::2] = np.clip(h, -32768, 32767)
            w.writeframes(frames.tobytes())


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK  # utime + stime, all threads


def context_switches(pid):
    total = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except FileNotFoundError:  # a thread that ended meanwhile
            pass
    return total


def peak_rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return float("nan")


class Run:
    """moravine SERVER=1 in a fresh run directory, its window open."""

    def __init__(self, build, xvfb, options):
        self.build = build
        self.top = tempfile.mkdtemp(prefix="moravine-bench-")
        self.cwd = os.path.join(self.top, "run")
        os.mkdir(self.cwd)
        self.env = xvfb.env()
        self.proc = subprocess.Popen([os.path.join(build, "moravine"), "SERVER=1"] + options, cwd=self.cwd,
                                     env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.pump = None

        def window():
            if self.proc.poll() is not None:
                raise harness.Failure("moravine ended at start (%d)" % self.proc.returncode)
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Moravine"], env=self.env,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            return r.stdout.strip()
        harness.wait_for(window, 30, "the Moravine window")

    def recorder(self, args):
        self.pump = subprocess.Popen([os.path.join(self.build, "wavepump")] + args, cwd=self.cwd, env=self.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return self.pump

    def close(self):
        for p in (self.pump, self.proc):
            if p is not None and p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        shutil.rmtree(self.top, ignore_errors=True)


def offline(build, xvfb, wav, options, rate, seconds):
    run = Run(build, xvfb, options)
    try:
        t0 = time.monotonic()
        pump = run.recorder(["/wav:" + wav, "/sr%d" % rate, "/fast"])
        harness.wait_for(lambda: pump.poll() is not None, 3600, "wavepump to end", interval=0.002)
        wall = time.monotonic() - t0
        if pump.returncode != 0:
            raise harness.Failure("wavepump ended with %d" % pump.returncode)
        if run.proc.poll() is not None:
            raise harness.Failure("moravine ended during the run (%d)" % run.proc.returncode)
        return seconds / wall, peak_rss_mb(run.proc.pid)
    finally:
        run.close()


def measure_cpu(pid, warmup, window):
    time.sleep(warmup)  # start-up and the first files are not the steady state
    c0, s0, t0 = cpu_seconds(pid), context_switches(pid), time.monotonic()
    time.sleep(window)
    c1, s1, t1 = cpu_seconds(pid), context_switches(pid), time.monotonic()
    return 100.0 * (c1 - c0) / (t1 - t0), (s1 - s0) / (t1 - t0)


def live(build, xvfb, options, rate, window):
    run = Run(build, xvfb, options)
    try:
        run.recorder(["/sim", "/sr%d" % rate])
        cpu, _ = measure_cpu(run.proc.pid, 5, window)
        if run.proc.poll() is not None or run.pump.poll() is not None:
            raise harness.Failure("a program ended during the live run")
        return cpu
    finally:
        run.close()


def waiting(build, xvfb, window):
    run = Run(build, xvfb, [])
    try:
        return measure_cpu(run.proc.pid, 2, window)
    finally:
        run.close()


def median_of(label, values, unit, fmt="%.1f"):
    m = statistics.median(values)
    print("    %s runs: %s -> median %s %s" % (label, ", ".join(fmt % v for v in values), fmt % m, unit))
    sys.stdout.flush()
    return m


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("build")
    ap.add_argument("--runs", type=int, default=5, help="runs per figure (median)")
    ap.add_argument("--seconds", type=float, default=20, help="measuring window of the CPU figures [s]")
    ap.add_argument("--only", default="", help="only the figures whose name contains this text")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    for tool in ("Xvfb", "xdotool", "xdpyinfo"):
        if shutil.which(tool) is None:
            print("throughput.py needs %s (make deps installs it)" % tool)
            return 1
    cleanup = []
    rows = []
    try:
        xvfb = harness.Xvfb(cleanup)
        wavs = tempfile.mkdtemp(prefix="moravine-bench-wav-")
        cleanup.append(lambda: shutil.rmtree(wavs, ignore_errors=True))
        for name, options, rate, seconds, target in OFFLINE:
            if args.only not in name:
                continue
            wav = os.path.join(wavs, "%d.wav" % rate)
            write_wav(wav, rate, seconds)
            print("%s (%d s of audio)" % (name, seconds))
            got = [offline(build, xvfb, wav, options, rate, seconds) for _ in range(args.runs)]
            x = median_of("throughput", [g[0] for g in got], "x real time", "%.0f")
            rows.append((name, "%.0f x real time" % x, ">= %d x" % target, x >= target))
            if not options:
                mem = median_of("peak resident", [g[1] for g in got], "MB")
                rows.append(("peak resident memory at defaults", "%.1f MB" % mem, "<= %.0f MB" % MEMORY_TARGET,
                             mem <= MEMORY_TARGET))
        for name, options, rate, target in LIVE:
            if args.only not in name:
                continue
            print("%s (%.0f s window)" % (name, args.seconds))
            cpu = median_of("cpu", [live(build, xvfb, options, rate, args.seconds) for _ in range(args.runs)],
                            "% of a core", "%.2f")
            rows.append((name, "%.2f %% of a core" % cpu, "<= %g %%" % target, cpu <= target))
        name = "waiting for capture files, nothing arriving"
        if args.only in name:
            print("%s (%.0f s window)" % (name, args.seconds))
            got = [waiting(build, xvfb, args.seconds) for _ in range(args.runs)]
            cpu = median_of("cpu", [g[0] for g in got], "% of a core", "%.2f")
            wakes = median_of("wake-ups", [g[1] for g in got], "per second")
            rows.append((name, "%.2f %% (%.1f wake-ups/s)" % (cpu, wakes), "<= %g %%" % WAITING_TARGET,
                         cpu <= WAITING_TARGET))
    except harness.Failure as e:
        print("FAIL: %s" % e)
        harness._cleanup(cleanup)
        return 1
    harness._cleanup(cleanup)
    print()
    print("| figure | measured (median of %d) | must reach | |" % args.runs)
    print("|---|---|---|---|")
    for name, value, target, ok in rows:
        print("| %s | %s | %s | %s |" % (name, value, target, "met" if ok else "NOT met"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
