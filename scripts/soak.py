#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The soak: the windowed station (under a private Xvfb) fed by `wavepump /sim
/fast` for HOURS of audio, with the station's local midnight early in the run.

Checks, and prints the figures of:
- memory: the station's resident size, sampled every few seconds, stays flat
  after the start (growth of at most MEM_SLACK_KB over the run);
- frames: the bearing log holds exactly one line of carrier 1 per column and
  the columns are exactly those the recorder's frames make (a lost capture
  file would take about 11 columns away, one read twice add as many);
- midnight: the station's clock (its TZ is set so that local midnight comes
  MIDNIGHT_AFTER seconds into the run) wraps; a log export (Shift-F12) and a
  spectrum export (F12) right after it are named by the new day's time and
  hold the column times of both sides of midnight; the bearing log's times
  run on into the next day without a step back.

Not part of `make test` (it runs for minutes to hours).
Usage: scripts/soak.sh [BUILD_DIR] [--hours H]
"""

import argparse
import datetime
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness as h  # noqa: E402

SR = 5513
HOP = 512                # frames per column: N = 1024, IN=2
FL, FU = 250, 400        # carrier 1 (bin 60) alone in the band
STRIPS = 25              # 25 strips of 30 rows: 25600 columns of history
CARRIER_HZ = 135500 + 60 * SR / 1024
MIDNIGHT_AFTER = 40      # [s] of the run before the station's local midnight
SAMPLE_EVERY = 2         # [s] between memory samples
EXPORT_AFTER = 0.3       # [s] after local midnight: the history holds both sides
MEM_SLACK_KB = 2048


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def tz_with_midnight_in(seconds):
    """A POSIX TZ whose local midnight comes `seconds` from now."""
    now = datetime.datetime.now(datetime.timezone.utc)
    of_day = now.hour * 3600 + now.minute * 60 + now.second + now.microsecond / 1e6
    ahead = int(round(86400 - of_day - seconds)) % 86400  # local = UTC + ahead
    return "SOAK-%02d:%02d:%02d" % (ahead // 3600, ahead // 60 % 60, ahead % 60), ahead


def soak(build, hours, cleanup):
    audio_s = int(round(hours * 3600))
    xvfb = h.Xvfb(cleanup)
    run = h.run_dir(cleanup, "moravine-soak-")
    tz, ahead = tz_with_midnight_in(MIDNIGHT_AFTER)
    local = lambda: datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=ahead)
    m = h.Moravine(build, xvfb, run, cleanup, env_extra={"TZ": tz})
    # Output to files, not pipes: hours of it must never block a program.
    station_out = open(os.path.join(run, "..", "moravine.out"), "w+b")
    cleanup.append(station_out.close)
    m.proc = subprocess.Popen([m.exe, "SERVER=1", "SR=%d" % SR, "NOTONE", "FL=%d" % FL, "FU=%d" % FU,
                               "STR=%d" % STRIPS, "--log", "soak.csv", "--log-snr", "15", "--station", "soak"],
                              cwd=run, env=m.env, stdout=station_out, stderr=subprocess.STDOUT)
    m.wait_window()
    # The cursor on carrier 1's row of the top strip (30 rows a strip, bin 46 lowest).
    m.point(600, 16 + 29 - (60 - 46) - 2)

    rec = h.Recorder(build, run, xvfb.env(), cleanup)
    recorder_out = open(os.path.join(run, "..", "wavepump.out"), "w+b")
    cleanup.append(recorder_out.close)
    t0 = time.monotonic()
    rec.proc = subprocess.Popen([rec.exe, "/sim", "/fast", "/len:%d" % audio_s, "/sr%d" % SR, "/dt1"], cwd=run,
                                env=rec.env, stdout=recorder_out, stderr=subprocess.STDOUT)
    print("soak: %g h of audio (%d s), station TZ %s, local midnight %d s into the run" % (
        hours, audio_s, tz, MIDNIGHT_AFTER))

    samples = []  # (seconds into the run, RSS kB)
    exports = None
    midnight = local().replace(hour=0, minute=0, second=0, microsecond=0) + datetime.timedelta(days=1)
    export_at = time.monotonic() + (midnight - local()).total_seconds() + EXPORT_AFTER
    while True:
        wait = SAMPLE_EVERY if exports is not None else max(0.0, min(SAMPLE_EVERY, export_at - time.monotonic()))
        try:
            rec.proc.wait(wait)
            ended = True
        except subprocess.TimeoutExpired:
            ended = False
        if not m.running():
            raise h.Failure("moravine ended during the soak: %s" % tail(station_out))
        samples.append((time.monotonic() - t0, rss_kb(m.proc.pid)))
        if exports is None and time.monotonic() >= export_at:
            stamp = local()
            rss_before = rss_kb(m.proc.pid)
            log_text = m.export("shift+F12", "ct")
            spectrum_name, spectrum_text = export_named(m, "F12", "cf")
            exports = (stamp, log_text, spectrum_name, spectrum_text)
            export_rss = (rss_before, rss_kb(m.proc.pid))
            print("soak: exports taken at local %s" % stamp.strftime("%H:%M:%S.%f")[:-3])
        if ended:
            break
    wall = time.monotonic() - t0
    h.check(rec.proc.returncode == 0, "wavepump ended with status 0 (%d): %s" % (rec.proc.returncode,
                                                                                tail(recorder_out)))
    h.wait_for(lambda: not os.path.exists(os.path.join(run, "audio.dat")), 60, "the last audio.dat to be read")
    lines_expected = audio_s * SR // HOP - 1
    h.wait_for(lambda: carrier_lines(run) >= lines_expected, 60, "the log of the last columns", interval=1)
    m.key("q")
    h.wait_for(lambda: m.proc.poll() is not None, 60, "moravine to end")
    h.check(m.proc.returncode == 0, "q ends the station with status 0 (%d)" % m.proc.returncode)
    cpuload = [ln for ln in tail(station_out).splitlines() if "cpuload" in ln]

    print("soak: %d s of audio in %.0f s (%.0fx real time); %s" % (
        audio_s, wall, audio_s / wall, cpuload[0].strip() if cpuload else "no cpuload line"))

    # Memory: flat after the first tenth of the run.
    steady = [kb for t, kb in samples if t >= wall / 10] or [kb for _, kb in samples]
    print("soak: resident size %d kB at the start, %d..%d kB after the first tenth, %d kB at the end (%d samples)" % (
        samples[0][1], min(steady), max(steady), samples[-1][1], len(samples)))
    if exports is not None:
        print("soak: resident size %d kB before the two exports, %d kB after them" % export_rss)
    h.check(max(steady) - min(steady) <= MEM_SLACK_KB,
            "memory stays flat: %d kB growth after the start (at most %d)" % (max(steady) - min(steady), MEM_SLACK_KB))

    # Frames: one carrier line per column, as many columns as the frames make.
    times, freqs = read_log(run)
    n = len(times)
    h.check(n == lines_expected, "no frame lost or read twice: %d columns logged, %d frames make %d" % (
        n, audio_s * SR, lines_expected))
    h.check(all(abs(f - CARRIER_HZ) < 2 for f in freqs), "every logged column is carrier 1 at %.1f Hz" % CARRIER_HZ)
    back = sum(1 for a, b in zip(times, times[1:]) if b < a)
    h.check(back == 0, "the log's times never step back (%d steps back)" % back)
    days = sorted({t.date() for t in times})
    h.check(len(days) == 2 and days[1] - days[0] == datetime.timedelta(days=1),
            "the log runs from %s into %s" % (days[0], days[-1]))

    # Midnight in the exports.
    h.check(exports is not None, "the exports after local midnight were taken")
    stamp, log_text, spectrum_name, spectrum_text = exports
    rows = h.parse_log(log_text)
    col_times = [r[0] for r in rows if r[0] >= 0]
    before = [t for t in col_times if t > 86400 - 60]
    after = [t for t in col_times if t < 60]
    h.check(before and after and len(before) + len(after) == len(col_times),
            "the log export holds %d columns before midnight (%.1f..%.1f s) and %d after (%.1f..%.1f s)" % (
                len(before), min(before or [0]), max(before or [0]), len(after), min(after or [0]),
                max(after or [0])))
    m_name = re.match(r"^cf(\d\d)(\d\d)(\d\d)\.txt$", spectrum_name)
    named = int(m_name.group(1)) * 3600 + int(m_name.group(2)) * 60 + int(m_name.group(3))
    h.check(named < 60, "the spectrum export is named by the new day's time: %s" % spectrum_name)
    t_spec, _ = h.parse_spectrum(spectrum_text)
    h.check(0 <= t_spec < 60 or t_spec > 86400 - 60,
            "the spectrum export names its column's time across midnight (%.1f s)" % t_spec)


def tail(f, size=2000):
    f.flush()
    f.seek(0, os.SEEK_END)
    f.seek(max(0, f.tell() - size))
    return f.read().decode(errors="replace")


def export_named(m, key, prefix):
    """Like harness export, but also the file's name."""
    pattern = re.compile(r"^%s\d{6}\.txt$" % prefix)
    for f in os.listdir(m.cwd):
        if pattern.match(f):
            os.remove(os.path.join(m.cwd, f))
    m.key(key)

    def written():
        for f in os.listdir(m.cwd):
            if pattern.match(f):
                with open(os.path.join(m.cwd, f), "rb") as fh:
                    data = fh.read()
                if data.count(b"\r\n") >= 2 + 29:
                    return f, data.decode("cp437")
        return None
    return h.wait_for(written, 30, "a %s*.txt export" % prefix)


def read_log(run):
    times, freqs = [], []
    with open(os.path.join(run, "soak.csv")) as f:
        next(f)
        for line in f:
            t, _, freq = line.split(",")[:3]
            freq = float(freq)
            if abs(freq - CARRIER_HZ) < 2:
                times.append(datetime.datetime.strptime(t, "%Y-%m-%dT%H:%M:%S.%fZ"))
                freqs.append(freq)
    return times, freqs


def carrier_lines(run):
    try:
        return len(read_log(run)[0])
    except (OSError, ValueError, StopIteration):
        return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("build", nargs="?", default=os.path.join(HERE, "..", "build"))
    ap.add_argument("--hours", type=float, default=24.0, help="hours of audio (24)")
    a = ap.parse_args()
    sys.argv = [sys.argv[0], a.build]
    h.main(lambda build, cleanup: soak(build, a.hours, cleanup))


if __name__ == "__main__":
    main()
