#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The station's speed beside its yardsticks, measured side by side in one run.

  offline    the one command a user runs on a recording, bearing log on,
             default options otherwise: moravine --headless --input WAV
             (where this moravine has --input; else SERVER=2 with the
             recorder reading the WAV, /wav: /fast), pinned to one core (the
             least busy one at the start of the run; the recorder shares
             it); beside it bench/scipy_analysis.py on the same WAV
             (scipy.fft float32, 4 workers, unpinned). Throughput = audio
             seconds / wall seconds of the whole command, start-up included.
  transform  build/moravine_bench: the station's transform step (the block
             loaded and windowed, then FFTW) beside FFTW's own time for the
             same transform (the same plan executed alone), CPU time per
             block, medians of 15 repetitions interleaved at random.
  live       moravine --headless SERVER=1 fed in real time by wavepump /sim
             (a process of its own): CPU of moravine, all threads, from the
             scheduler's nanosecond counters, in % of one core.
  memory     peak resident set (VmHWM) of the headless moravine at the
             defaults, read at the end of its live run.

Each figure is the median of --runs runs; the runs of the programs compared are
interleaved (their order alternating) so that the load of the shared machine
falls on all alike. Usage:
  /usr/bin/python3 bench/speed.py BUILD_DIR [--runs N] [--seconds S] [--only TEXT]
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness  # noqa: E402
import throughput  # noqa: E402  (the recordings: noise and three carriers of different bearings)

PYTHON = "/usr/bin/python3"

# name, moravine options, rate [Hz], audio seconds, scipy_analysis.py options, at least x scipy.
# The script takes the bins the bearing log covers: the whole band FL..FU but
# DC and the half rate (SR=5513: 1..511; SR=48000 LM=13: FL=1800 Hz is bin 307,
# up to 4095), and of the zoom the part whose images are 40 dB down (about the
# middle 58 % of its 2048 bins). The zoom at FC=137000 lies beyond the input's
# half rate, FU's default: FL/FU give it its own band, or nothing is logged.
OFFLINE = [
    ("SR=5513 defaults", [], 5513, 1800, ["--lm", "10", "--overlap", "2", "--bins", "1:511"], 3.0),
    ("SR=48000 LM=13 IN=8", ["LM=13", "IN=8"], 48000, 240,
     ["--lm", "13", "--overlap", "8", "--bins", "307:4095"], 3.0),
    ("SR=192000 DEC=32 FC=137000 LM=12", ["DEC=32", "FC=137000", "LM=12", "FL=135500", "FU=138500"], 192000, 60,
     ["--lm", "12", "--overlap", "2", "--dec", "32", "--fc", "137000", "--bins", "430:1618"], 3.0),
]
# name, moravine options, rate [Hz], at most [% of a core]
LIVE = [
    ("live at defaults", [], 5513, 0.1),
    ("live SR=48000 LM=13 IN=8", ["LM=13", "IN=8"], 48000, 0.5),
]
TRANSFORM_LIMIT = 1.5  # x FFTW's own time
MEMORY_LIMIT = 13.0    # [MB] the headless station at the defaults before FFTW


def fresh_dir():
    top = tempfile.mkdtemp(prefix="moravine-speed-")
    run = os.path.join(top, "run")
    os.mkdir(run)
    return top, run


def cpu_times():
    with open("/proc/stat") as f:
        rows = [line.split() for line in f if re.match(r"cpu\d+ ", line)]
    return {int(r[0][3:]): (sum(int(v) for v in r[1:]), int(r[4]) + int(r[5])) for r in rows}


def quietest_core():
    """The core with the most idle time over half a second, among those we may use."""
    allowed = os.sched_getaffinity(0)
    a = cpu_times()
    time.sleep(0.5)
    b = cpu_times()
    idle = {c: (b[c][1] - a[c][1]) / max(1, b[c][0] - a[c][0]) for c in b if c in a and c in allowed}
    return max(idle, key=idle.get)


def reads_recordings(build):
    """Whether this moravine reads a recording itself (--input)."""
    out = subprocess.run([os.path.join(build, "moravine"), "--help"], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT).stdout.decode(errors="replace")
    return "--input" in out


def moravine_offline(build, wav, rate, options):
    top, run = fresh_dir()
    try:
        core = quietest_core()
        cmd = ["taskset", "-c", str(core), os.path.join(build, "moravine"), "--headless"]
        if reads_recordings(build):
            # The generated recording has no time of its own (no bext chunk).
            cmd += ["--input", wav, "--start-time", "2026-12-24T21:00:00Z"] + options
        else:
            cmd += ["SERVER=2", "SR=%d" % rate] + options + ["--recorder-arg", "/wav:" + wav, "--recorder-arg", "/fast"]
        cmd += ["--log", "bearings.csv"]
        t0 = time.monotonic()
        p = subprocess.Popen(cmd, cwd=run, env=harness.env_without_display(), stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
        _, err = p.communicate()
        wall = time.monotonic() - t0
        if p.returncode != 0:
            raise harness.Failure("moravine ended with %d: %s" % (p.returncode, err.decode(errors="replace")))
        return wall
    finally:
        shutil.rmtree(top, ignore_errors=True)


def scipy_offline(wav, options):
    top, run = fresh_dir()
    try:
        t0 = time.monotonic()
        subprocess.run([PYTHON, os.path.join(HERE, "scipy_analysis.py"), wav, os.path.join(run, "bearings.csv")] +
                       options, check=True, stdout=subprocess.DEVNULL)
        return time.monotonic() - t0
    finally:
        shutil.rmtree(top, ignore_errors=True)


def cpu_ns(pid):
    total = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                total += int(f.read().split()[0])
        except FileNotFoundError:  # a thread that ended meanwhile
            pass
    return total


def live(build, rate, options, warmup, window):
    """[% of a core] of moravine over the window, and its peak resident set [MB]."""
    top, run = fresh_dir()
    env = harness.env_without_display()
    mor = pump = None
    try:
        mor = subprocess.Popen([os.path.join(build, "moravine"), "--headless", "SERVER=1", "SR=%d" % rate] + options,
                               cwd=run, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        pump = subprocess.Popen([os.path.join(build, "wavepump"), "/sim", "/sr%d" % rate], cwd=run, env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(warmup)  # start-up and the first files are not the steady state
        c0, t0 = cpu_ns(mor.pid), time.monotonic()
        time.sleep(window)
        c1, t1 = cpu_ns(mor.pid), time.monotonic()
        if mor.poll() is not None or pump.poll() is not None:
            raise harness.Failure("a program ended during the live run")
        return 100.0 * (c1 - c0) / 1e9 / (t1 - t0), throughput.peak_rss_mb(mor.pid)
    finally:
        harness.stop_process(pump)
        harness.stop_process(mor)
        shutil.rmtree(top, ignore_errors=True)


def transform_figures(build):
    """{N: (ours ns, FFTW ns)} from the DSP benchmark's own medians."""
    out = subprocess.run([os.path.join(build, "moravine_bench"), "--benchmark_filter=BM_(transform|fftw)"],
                         check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode()
    figures = {}
    for m in re.finditer(r"N = +(\d+) +BM_transform +(\d+) ns per block .*\((\d+) ns\)", out):
        figures[int(m.group(1))] = (float(m.group(2)), float(m.group(3)), float("nan"))
    for m in re.finditer(r"N = +(\d+) +BM_fftw_fresh_plan +(\d+) ns per block", out):
        n = int(m.group(1))
        if n in figures:
            figures[n] = figures[n][:2] + (float(m.group(2)),)
    return figures


def show(label, values, fmt, unit):
    m = statistics.median(values)
    print("    %-28s %s -> median %s %s" % (label, ", ".join(fmt % v for v in values), fmt % m, unit))
    sys.stdout.flush()
    return m


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("build")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--seconds", type=float, default=30, help="measuring window of the live figures [s]")
    ap.add_argument("--only", default="", help="only the figures whose name contains this text")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    rows = []
    work = tempfile.mkdtemp(prefix="moravine-speed-wav-")
    try:
        for name, options, rate, seconds, scipy_options, factor in OFFLINE:
            if a.only not in "offline " + name:
                continue
            wav = os.path.join(work, "%d.wav" % rate)
            throughput.write_wav(wav, rate, seconds)
            print("offline %s (%d s of audio)" % (name, seconds))
            ours, theirs = [], []
            for r in range(a.runs):
                # Alternating order: neither side always runs on a warmer machine.
                pair = [lambda: ours.append(seconds / moravine_offline(build, wav, rate, options)),
                        lambda: theirs.append(seconds / scipy_offline(wav, scipy_options))]
                for run in (pair if r % 2 == 0 else reversed(pair)):
                    run()
            mo = show("moravine (one core)", ours, "%.0f", "x real time")
            sc = show("scipy script (4 workers)", theirs, "%.0f", "x real time")
            rows.append(("offline " + name, "%.0f x real time" % mo, "%.0f x" % sc, "%.2f" % (mo / sc),
                         ">= %.0f x scipy" % factor, mo >= factor * sc))
            os.remove(wav)

        if a.only in "transform":
            print("transform (build/moravine_bench, 15 repetitions interleaved at random, medians; FFTW alone = the same plan without the window)")
            for n, (ours, fftw, fresh) in sorted(transform_figures(build).items()):
                print("    N = %5d  window + FFTW %8.0f ns   FFTW alone %8.0f ns   (a plan measured afresh: %.0f ns)" %
                      (n, ours, fftw, fresh))
                rows.append(("transform N=%d" % n, "%.0f ns" % ours, "%.0f ns (FFTW)" % fftw, "%.2f" % (ours / fftw),
                             "<= %.1f x FFTW" % TRANSFORM_LIMIT, ours <= TRANSFORM_LIMIT * fftw))

        memory = []
        for name, options, rate, limit in LIVE:
            if a.only not in name and a.only not in "memory":
                continue
            print("%s (%.0f s windows)" % (name, a.seconds))
            got = [live(build, rate, options, 5, a.seconds) for _ in range(a.runs)]
            cpu = show("cpu", [g[0] for g in got], "%.3f", "% of a core")
            rows.append((name, "%.3f %% of a core" % cpu, "", "", "<= %g %%" % limit, cpu <= limit))
            if not options:
                memory = [g[1] for g in got]
        if memory:
            mb = show("peak resident at defaults", memory, "%.1f", "MB")
            rows.append(("peak memory, headless at defaults", "%.1f MB" % mb, "", "", "<= %.0f MB" % MEMORY_LIMIT,
                         mb <= MEMORY_LIMIT))
    except harness.Failure as e:
        print("FAIL: %s" % e)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print()
    print("| figure (median of %d) | moravine | yardstick | ratio | must reach | |" % a.runs)
    print("|---|---|---|---|---|---|")
    for name, value, other, ratio, target, ok in rows:
        print("| %s | %s | %s | %s | %s | %s |" % (name, value, other, ratio, target, "met" if ok else "NOT met"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
