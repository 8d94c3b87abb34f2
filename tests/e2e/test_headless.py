# SPDX-License-Identifier: GPL-3.0-or-later
"""The headless station with no display at all: fed by capture files and ended
by SIGINT or SIGTERM with its bearing log complete, and analysing a WAV
recording offline through the recorder it starts (SERVER=2), ending by itself."""

import math
import os
import random
import signal
import struct
import subprocess
import wave

import harness as h
from harness import check

HEADER = "time_utc,station,freq_hz,level_db,bearing_deg,clarity,snr_db"


def read_log(path):
    """The log's lines as dicts; every line must be whole."""
    with open(path, "rb") as f:
        data = f.read().decode()
    check(data.endswith("\n"), "%s ends with a whole line" % os.path.basename(path))
    lines = data.split("\n")[:-1]
    check(lines[0] == HEADER, "the log starts with the header line")
    check(lines.count(HEADER) == 1, "the header is written once")
    rows = []
    for ln in lines[1:]:
        f = ln.split(",")
        if len(f) != 7:
            raise h.Failure("a log line with %d fields: %r" % (len(f), ln))
        rows.append({"time": f[0], "station": f[1], "freq": float(f[2]), "level": float(f[3]),
                     "bearing": float(f[4]), "clarity": float(f[5]), "snr": float(f[6])})
    return rows


def near(rows, freq, width):
    return [r for r in rows if abs(r["freq"] - freq) < width]


def check_signal(rows, name, freq, level, bearing, columns, level_tol, bearing_tol, freq_tol):
    mine = near(rows, freq, h.BIN_WIDTH)
    check(len(mine) >= columns, "%s: logged in %d columns (at least %d)" % (name, len(mine), columns))
    f = h.median([r["freq"] for r in mine])
    lv = h.median([r["level"] for r in mine])
    b = h.median([(r["bearing"] - bearing + 540) % 360 - 180 for r in mine]) + bearing
    check(abs(f - freq) <= freq_tol, "%s: frequency %.2f Hz, true %.2f" % (name, f, freq))
    check(abs(lv - level) <= level_tol, "%s: level %.2f dB, true %.1f" % (name, lv, level))
    check(h.angle_diff(b, bearing) <= bearing_tol, "%s: bearing %.1f deg, true %d" % (name, b, bearing))


def capture_files(build, cleanup, stop_signal):
    run = h.run_dir(cleanup)
    env = h.env_without_display()
    log = os.path.join(run, "night.csv")
    exe = os.path.join(build, "moravine")
    proc = subprocess.Popen([exe, "--headless", "SERVER=1", "SR=5513", "--log", log, "--station", "e2e"],
                            cwd=run, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    cleanup.append(lambda: h.stop_process(proc))
    rec = h.Recorder(build, run, env, cleanup)
    seconds = 20
    rec.run_fast(seconds)
    check(proc.poll() is None, "the headless station runs without a display")
    # Columns 512 frames apart: every carrier in nearly every one of them.
    columns = (seconds * h.SR - h.N) // 512 + 1
    h.wait_for(lambda: len(near(read_log(log), h.bin_freq(320), h.BIN_WIDTH)) >= columns - 2, 30,
               "the last file's columns in the log")
    proc.send_signal(stop_signal)
    h.wait_for(lambda: proc.poll() is not None, 30, "moravine to end on %s" % stop_signal.name)
    out, err = proc.communicate()
    check(proc.returncode == 0, "%s ends it with status 0 (%d): %s" % (
        stop_signal.name, proc.returncode, err.decode(errors="replace")[-300:]))
    check(b"cpuload" in out, "the shutdown line is printed")
    rows = read_log(log)
    check(all(r["station"] == "e2e" for r in rows), "every line names the station")
    # A sferic raises a column's noise floor: the weaker carriers may miss a few.
    for name, b, level, bearing in h.CARRIERS:
        check_signal(rows, name, h.bin_freq(b), level, bearing, int(0.9 * columns), 1.0, 1.5, 0.3)


def write_wav(path, seconds, rate, tones, noise_db=-70):
    """Stereo 16-bit WAV: each tone (bin, level dB, bearing deg) in E, and in H
    turned so that an uncalibrated station without phase model reads its bearing;
    independent white noise in each channel (else the rounding of a steady tone
    would leave a comb of spurs instead of a noise floor)."""
    rnd = random.Random(5)
    sigma = 32768 * 10 ** (noise_db / 20)
    n = int(seconds * rate)
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        frames = bytearray()
        for j in range(n):
            e = hh = 0.0
            for b, level, bearing in tones:
                a = 32768 * 10 ** (level / 20)
                ph = 2 * math.pi * b / h.N * j
                e += a * math.cos(ph)
                hh += a * math.cos(ph + math.radians(bearing - 90))
            e += rnd.gauss(0, sigma)
            hh += rnd.gauss(0, sigma)
            frames += struct.pack("<hh", int(round(e)), int(round(hh)))
        w.writeframes(bytes(frames))


def offline_wav(build, cleanup):
    run = h.run_dir(cleanup)
    env = h.env_without_display()
    tones = [(100, -20.0, 33.0), (300, -30.0, 250.0)]
    seconds = 12
    write_wav(os.path.join(run, "tone.wav"), seconds, h.SR, tones)
    exe = os.path.join(build, "moravine")
    log = os.path.join(run, "tone.csv")
    p = subprocess.run([exe, "--headless", "SERVER=2", "SR=5513", "UNCAL", "PH=0", "PHG=0", "PHQ=0",
                        "--recorder-arg", "/wav:tone.wav", "--recorder-arg", "/fast", "--log", log],
                       cwd=run, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    check(p.returncode == 0, "SERVER=2 with a WAV ends by itself with status 0 (%d): %s" % (
        p.returncode, p.stderr.decode(errors="replace")[-300:]))
    check(not os.path.exists(os.path.join(run, "audio.dat")), "the last capture file was read")
    rows = read_log(log)
    columns = (seconds * h.SR - h.N) // 512 + 1
    for b, level, bearing in tones:
        check_signal(rows, "tone at bin %d" % b, h.bin_freq(b), level, bearing, columns - 2, 0.3, 0.5, 0.3)
        check(len(near(rows, h.bin_freq(b), h.BIN_WIDTH)) <= columns, "bin %d: one line per column" % b)
    check(len(rows) <= 2 * columns + columns // 50, "nothing else logged (%d lines)" % len(rows))


def recorder_fails(build, cleanup):
    """A recording the recorder cannot read is no analysed recording: the run
    ends with the recorder, not with status 0."""
    run = h.run_dir(cleanup)
    p = subprocess.run([os.path.join(build, "moravine"), "--headless", "SERVER=2", "SR=5513",
                        "--recorder-arg", "/wav:missing.wav", "--recorder-arg", "/fast", "--log", "missing.csv"],
                       cwd=run, env=h.env_without_display(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=60)
    err = p.stderr.decode(errors="replace")
    check(p.returncode == 1, "a recorder that failed ends the run with status 1 (%d): %s" % (p.returncode, err[-300:]))
    check("missing.wav" in err and "moravine: the recorder wavepump failed" in err,
          "the recorder's reason and moravine's line are on stderr: %r" % err[-300:])


def refusals(build, cleanup):
    run = h.run_dir(cleanup)
    exe = os.path.join(build, "moravine")
    for args, names in (
            (["--headless", "SERVER=1", "--log", "nowhere/night.csv"], ["nowhere/night.csv", "No such file"]),
            (["--headless", "--log-snr", "x"], ["--log-snr"]),
            (["--headless", "--frobnicate"], ["--frobnicate"])):
        p = subprocess.run([exe] + args, cwd=run, env=h.env_without_display(), stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=30)
        err = [ln for ln in p.stderr.decode(errors="replace").splitlines() if ln.strip()]
        check(p.returncode == 2, "%s: status 2 (%d)" % (" ".join(args), p.returncode))
        check(len(err) == 1 and all(n in err[0] for n in names), "%s: one line naming %s: %r" % (
            " ".join(args), names, err))


def test(build, cleanup):
    capture_files(build, cleanup, signal.SIGINT)
    capture_files(build, cleanup, signal.SIGTERM)
    offline_wav(build, cleanup)
    recorder_fails(build, cleanup)
    refusals(build, cleanup)


if __name__ == "__main__":
    h.main(test)
