#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Offline throughput of the headless station beside the windowed one, at the
defaults (SR=5513 otherwise default options), measured from outside the
processes on the same recording in the same run.

  windowed      moravine SERVER=1 in a private Xvfb, fed by wavepump /wav: /fast;
                audio seconds / wall seconds from the recorder's start to its end
                (the same figure as bench/throughput.py)
  headless      the same, moravine --headless SERVER=1 with no display
  headless+log  the same with --log (the bearing log written)
  one command   moravine --headless SERVER=2 --recorder-arg /wav:... /fast --log:
                audio seconds / wall seconds of the whole process, start-up included
  one cmd /dt10 the same with the recorder's files 10 s long (--recorder-arg /dt10):
                the hand-over of 1 s files (the recorder looks every 3 ms whether
                its last file was taken) no longer sets the pace

Beside each throughput, the CPU the moravine process used (all threads, user +
system) as audio seconds per CPU second: what one core could analyse.

Each figure is the median of --runs runs, interleaved so that the machine's
load falls on all alike. Usage:
  /usr/bin/python3 bench/headless_throughput.py BUILD_DIR [--runs N] [--seconds S]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402
import throughput  # noqa: E402  (the windowed figure and the recording)

RATE = 5513


def fresh_dir():
    top = tempfile.mkdtemp(prefix="moravine-bench-")
    run = os.path.join(top, "run")
    os.mkdir(run)
    return top, run


def windowed(build, xvfb, wav, seconds):
    run = throughput.Run(build, xvfb, [])
    try:
        t0 = time.monotonic()
        pump = run.recorder(["/wav:" + wav, "/sr%d" % RATE, "/fast"])
        harness.wait_for(lambda: pump.poll() is not None, 3600, "wavepump to end", interval=0.002)
        wall = time.monotonic() - t0
        if pump.returncode != 0 or run.proc.poll() is not None:
            raise harness.Failure("a program ended early")
        return seconds / wall, seconds / throughput.cpu_seconds(run.proc.pid)
    finally:
        run.close()


def headless_fed(build, wav, seconds, log):
    top, run = fresh_dir()
    env = harness.env_without_display()
    args = [os.path.join(build, "moravine"), "--headless", "SERVER=1", "SR=%d" % RATE]
    if log:
        args += ["--log", "bench.csv"]
    mor = subprocess.Popen(args, cwd=run, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    pump = None
    try:
        # Started once it has set up: it sleeps on the directory watch then.
        harness.wait_for(lambda: mor.poll() is not None or os.path.exists("/proc/%d" % mor.pid), 10, "moravine")
        time.sleep(0.2)
        t0 = time.monotonic()
        pump = subprocess.Popen([os.path.join(build, "wavepump"), "/wav:" + wav, "/sr%d" % RATE, "/fast"], cwd=run,
                                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        harness.wait_for(lambda: pump.poll() is not None, 3600, "wavepump to end", interval=0.002)
        wall = time.monotonic() - t0
        if pump.returncode != 0 or mor.poll() is not None:
            raise harness.Failure("a program ended early (wavepump %s, moravine %s)" % (pump.returncode, mor.poll()))
        return seconds / wall, seconds / throughput.cpu_seconds(mor.pid)
    finally:
        harness.stop_process(pump)
        harness.stop_process(mor)
        shutil.rmtree(top, ignore_errors=True)


def one_command(build, wav, seconds, extra):
    top, run = fresh_dir()
    try:
        t0 = time.monotonic()
        p = subprocess.Popen([os.path.join(build, "moravine"), "--headless", "SERVER=2", "SR=%d" % RATE,
                              "--recorder-arg", "/wav:" + wav, "--recorder-arg", "/fast", "--log", "bench.csv"] + extra,
                             cwd=run, env=harness.env_without_display(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        wall = time.monotonic() - t0
        if p.returncode != 0:
            raise harness.Failure("moravine --headless SERVER=2 ended with %d" % p.returncode)
        return seconds / wall, seconds / (usage.ru_utime + usage.ru_stime)
    finally:
        shutil.rmtree(top, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("build")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--seconds", type=int, default=1800, help="audio seconds of the recording")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    cleanup = []
    work = tempfile.mkdtemp(prefix="moravine-bench-wav-")
    cleanup.append(lambda: shutil.rmtree(work, ignore_errors=True))
    try:
        wav = os.path.join(work, "bench.wav")
        throughput.write_wav(wav, RATE, a.seconds)
        xvfb = harness.Xvfb(cleanup)
        figures = {"windowed": [], "headless": [], "headless+log": [], "one command": [], "one cmd /dt10": []}
        for _ in range(a.runs):
            figures["windowed"].append(windowed(build, xvfb, wav, a.seconds))
            figures["headless"].append(headless_fed(build, wav, a.seconds, False))
            figures["headless+log"].append(headless_fed(build, wav, a.seconds, True))
            figures["one command"].append(one_command(build, wav, a.seconds, []))
            figures["one cmd /dt10"].append(one_command(build, wav, a.seconds, ["--recorder-arg", "/dt10"]))
        print("offline at the defaults, SR=%d, %d s of audio, median of %d runs; throughput in audio seconds per "
              "wall second, CPU in audio seconds per CPU second of moravine" % (RATE, a.seconds, a.runs))
        base = statistics.median(v[0] for v in figures["windowed"])
        base_cpu = statistics.median(v[1] for v in figures["windowed"])
        for name, values in figures.items():
            m = statistics.median(v[0] for v in values)
            c = statistics.median(v[1] for v in values)
            print("  %-13s throughput %6.0f x real time (%.2f x windowed)   CPU %6.0f x real time per core "
                  "(%.2f x windowed)   runs: %s" % (name, m, m / base, c, c / base_cpu,
                                                    ", ".join("%.0f/%.0f" % v for v in values)))
    finally:
        for fn in reversed(cleanup):
            fn()


if __name__ == "__main__":
    main()
