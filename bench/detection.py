#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""What the bearing log makes of noise, weak tones, the whole band and the zoom,
measured from outside: recordings made here with numpy, analysed by the one
offline command (moravine --headless SERVER=2 --recorder-arg /wav:... /fast
--log), the log read back.

Figures (each the median of --runs recordings with different noise):
  noise          stray lines per 100 columns, independent white noise in E and
                 H alone, over the whole band
  detect         share of columns in which a steady tone at a bin centre is
                 logged, at 15 and 12 dB SNR per bin (tone power over the bin's
                 mean noise power), beside an ideal detector that knows the
                 bin's noise power, at the false-alarm rate of 1 line per 100
                 columns over the band
  beside         a 15 dB tone 3 bins beside one 20 dB stronger
  sim            each carrier of the simulated station
  band           tones across FL..FU (SR=48000 LM=13 IN=8; STR=2)
  zoom level     level error of a -30 dB tone in the logged part of the band
  zoom image     lines per 100 columns logged where a -30 dB tone outside the
                 band folds into it

Usage: /usr/bin/python3 bench/detection.py BUILD_DIR [--runs N] [--only TEXT]
(BUILD_DIR holds moravine and wavepump; another build, e.g. of main before a
change, gives the figures to set beside them).
"""

import argparse
import csv
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

import numpy as np
from scipy.io import wavfile

FULL = 32767.0
BASE = 135500.0


def write_wav(path, rate, e, h):
    data = np.stack([e, h], axis=1) * FULL
    wavfile.write(path, rate, np.clip(np.rint(data), -32768, 32767).astype(np.int16))


def analyse(build, rate, keys, wav=None, recorder=None):
    """Runs the offline command; returns the log's rows as (freq, level, bearing, clarity, snr)."""
    top = tempfile.mkdtemp(prefix="moravine-detect-")
    try:
        args = [os.path.join(build, "moravine"), "--headless", "SERVER=2", "SR=%g" % rate] + keys
        for a in (["/wav:" + wav, "/fast"] if wav else recorder):
            args += ["--recorder-arg", a]
        args += ["--log", "log.csv", "--station", "bench"]
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        subprocess.run(args, cwd=top, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=600, check=True)
        rows = []
        with open(os.path.join(top, "log.csv")) as f:
            for r in csv.DictReader(f):
                rows.append((float(r["freq_hz"]), float(r["level_db"]), float(r["bearing_deg"]),
                             float(r["clarity"]), float(r["snr_db"])))
        return rows
    finally:
        shutil.rmtree(top, ignore_errors=True)


def columns(frames, n, overlap):
    hop = n // overlap
    return (frames - n) // hop + 1


def noise(rng, frames, sigma):
    return rng.normal(0, sigma, frames), rng.normal(0, sigma, frames)


def tone(frames, rate, freq, amp, phase=0.0):
    t = np.arange(frames) / rate
    return amp * np.cos(2 * np.pi * freq * t + phase)


# ---------------------------------------------------------------- the ideal detector

def survival(t, a, b):
    """P(a X1 + b X2 > t) for independent unit exponentials."""
    if abs(a - b) < 1e-9:
        return math.exp(-t / a) * (1 + t / a)
    return (a * math.exp(-t / a) - b * math.exp(-t / b)) / (a - b)


def ideal_rate(snr_db, a, b, pfa, rng, draws=200000):
    """Detection rate of a threshold on the bin's power over its known noise mean."""
    lo, hi = 0.0, 200.0
    for _ in range(100):
        mid = (lo + hi) / 2
        if survival(mid, a, b) > pfa:
            lo = mid
        else:
            hi = mid
    s = 10 ** (snr_db / 10)
    n1 = (rng.normal(size=draws) + 1j * rng.normal(size=draws)) / math.sqrt(2)
    n2 = (rng.normal(size=draws) + 1j * rng.normal(size=draws)) / math.sqrt(2)
    p = a * np.abs(math.sqrt(s) + n1) ** 2 + b * np.abs(math.sqrt(s) * 1j + n2) ** 2
    return float(np.mean(p > hi))


def channel_weights(rate, n, k, uncal):
    """Shares of E and H in a bin's noise power: the loop antenna's model lifts H off resonance."""
    if uncal:
        return 0.5, 0.5
    radio = k * rate / n + BASE
    x = (radio - 137200) * 2 * 114.33 / 137200
    e, h = 1.0, x * x + 1
    return e / (e + h), h / (e + h)


# ---------------------------------------------------------------- the cases

def near(rows, freq, tol):
    return sum(1 for r in rows if abs(r[0] - freq) <= tol)


def case_noise(build, rng, rate, keys, n, overlap, seconds, level_db):
    frames = int(rate * seconds)
    sigma = 10 ** (level_db / 20)
    with tempfile.TemporaryDirectory() as d:
        wav = os.path.join(d, "n.wav")
        write_wav(wav, rate, *noise(rng, frames, sigma))
        rows = analyse(build, rate, keys, wav)
    return 100.0 * len(rows) / columns(frames, n, overlap)


def tone_sigma(amp, n, snr_db):
    # The sin^2 window: a tone of amplitude A at a bin centre has (A N / 4)^2 in
    # its bin, white noise of variance s^2 has s^2 3N/8 on average.
    return amp * math.sqrt(n / 6.0 / 10 ** (snr_db / 10))


def case_detect(build, rng, rate, keys, n, k, snr_db, seconds, companion=None):
    frames = int(rate * seconds)
    amp = 0.01
    sigma = tone_sigma(amp, n, snr_db)
    f = k * rate / n
    e, h = noise(rng, frames, sigma)
    e += tone(frames, rate, f, amp)
    h += tone(frames, rate, f, amp, 1.0)
    if companion:
        k2, up_db = companion
        a2 = amp * 10 ** (up_db / 20)
        e += tone(frames, rate, k2 * rate / n, a2)
        h += tone(frames, rate, k2 * rate / n, a2, 2.0)
    with tempfile.TemporaryDirectory() as d:
        wav = os.path.join(d, "t.wav")
        write_wav(wav, rate, e, h)
        rows = analyse(build, rate, keys, wav)
    return near(rows, f + BASE, 0.6 * rate / n) / columns(frames, n, 2)


def case_sim(build, seconds):
    rows = analyse(build, 5513, [], recorder=["/sim", "/fast", "/len:%d" % seconds])
    cols = columns(int(5513 * seconds), 1024, 2)
    carriers = [135823.0, 136307.6, 136846.0, 137222.8, 137815.0]
    return [near(rows, f, 3.0) / cols for f in carriers]


def case_band(build, rng, rate, keys, n, overlap, freqs, seconds):
    frames = int(rate * seconds)
    amp = 0.01
    sigma = tone_sigma(amp, n, 25)
    e, h = noise(rng, frames, sigma)
    for i, f in enumerate(freqs):
        e += tone(frames, rate, f, amp)
        h += tone(frames, rate, f, amp, 0.5 + i)
    with tempfile.TemporaryDirectory() as d:
        wav = os.path.join(d, "b.wav")
        write_wav(wav, rate, e, h)
        rows = analyse(build, rate, keys, wav)
    cols = columns(frames, n, overlap)
    return [near(rows, f + BASE, 1.5 * rate / n) / cols for f in freqs]


ZOOM_RATE, ZOOM_FC, ZOOM_N = 5513, 1000.0, 1024


def zoom_keys(dec):
    return ["DEC=%d" % dec, "FC=%g" % ZOOM_FC, "UNCAL"]


def zoom_rows(build, rng, dec, freq, noise_db, frames):
    """The log of a -30 dB tone at freq through the zoom, in white noise of noise_db dBFS."""
    amp = 10 ** (-30 / 20)
    e, h = noise(rng, frames, 10 ** (noise_db / 20))
    e += tone(frames, ZOOM_RATE, freq, amp)
    h += tone(frames, ZOOM_RATE, freq, amp, 0.7)
    with tempfile.TemporaryDirectory() as d:
        wav = os.path.join(d, "z.wav")
        write_wav(wav, ZOOM_RATE, e, h)
        return analyse(build, ZOOM_RATE, zoom_keys(dec), wav)


def case_zoom_level(build, rng, dec, offsets, seconds):
    errors = []
    for off in offsets:
        f = ZOOM_FC + off
        rows = zoom_rows(build, rng, dec, f, -70, int(ZOOM_RATE * seconds))
        levels = [r[1] for r in rows if abs(r[0] - (f + BASE)) < 2]
        errors.append(statistics.median(levels) + 30 if levels else float("nan"))
    return errors


def case_zoom_image(build, rng, dec, freqs, seconds):
    frames = int(ZOOM_RATE * seconds)
    half = ZOOM_RATE / (4 * dec)
    out = []
    for f in freqs:
        rows = zoom_rows(build, rng, dec, f, -50, frames)
        # Where the decimation folds the tone into the band: its complex base
        # band at v (cycles per output frame) shows at v + 1/4, folded to 0..1/2.
        v = (f - ZOOM_FC) / (ZOOM_RATE / dec)
        fb = (v + 0.25) % 1.0
        fb = 1 - fb if fb > 0.5 else fb
        image = ZOOM_FC + (fb - 0.25) * ZOOM_RATE / dec
        inside = sum(1 for r in rows if abs(r[0] - BASE - image) < 3 * ZOOM_RATE / (dec * ZOOM_N))
        # The front end hands over a block every N / 2 decimated frames (IN=2).
        out.append(100.0 * inside / max(1, frames // (ZOOM_N * dec // 2)))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--only", default="")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    runs = args.runs

    def wanted(name):
        return args.only in name

    def med(fn):
        return statistics.median(fn(np.random.default_rng(seed)) for seed in range(1, runs + 1))

    def med_list(fn):
        results = [fn(np.random.default_rng(seed)) for seed in range(1, runs + 1)]
        return [statistics.median(v) for v in zip(*results)]

    print("figure | measured | wanted")
    for name, rate, keys, n, ov, secs in [
        ("noise SR=5513 -72 dBFS", 5513, [], 1024, 2, 300),
        ("noise SR=5513 -40 dBFS", 5513, [], 1024, 2, 300),
        ("noise SR=5513 UNCAL", 5513, ["UNCAL"], 1024, 2, 300),
        ("noise SR=48000 LM=13 IN=8", 48000, ["LM=13", "IN=8"], 8192, 8, 60),
    ]:
        if wanted(name):
            level = -40 if "-40" in name else -72
            v = med(lambda r: case_noise(build, r, rate, keys, n, ov, secs, level))
            print("%s: stray lines per 100 columns | %.2f | <= 1" % (name, v))

    ideal_rng = np.random.default_rng(99)
    for uncal in (False, True):
        keys = ["UNCAL"] if uncal else []
        for k in (60, 300):
            for snr in (15, 12):
                name = "detect %s bin %d %d dB" % ("UNCAL" if uncal else "default", k, snr)
                if not wanted(name):
                    continue
                v = med(lambda r: case_detect(build, r, 5513, keys, 1024, k, snr, 60))
                a, b = channel_weights(5513, 1024, k, uncal)
                ideal = ideal_rate(snr, a, b, 0.01 / 511, ideal_rng)
                print("%s | %.3f | >= %.2f, ideal %.3f" % (name, v, 0.99 if snr == 15 else 0.65, ideal))

    if wanted("beside"):
        v = med(lambda r: case_detect(build, r, 5513, [], 1024, 200, 15, 60, companion=(203, 20)))
        print("beside: 15 dB tone 3 bins from one 20 dB stronger | %.3f | >= 0.99" % v)

    if wanted("sim"):
        rates = case_sim(build, 120)
        print("sim: carriers logged | %s | each >= 0.99" % " ".join("%.3f" % x for x in rates))

    if wanted("band"):
        freqs = [2000.0, 6000.0, 12000.0, 18000.0, 23500.0]
        v = med_list(lambda r: case_band(build, r, 48000, ["LM=13", "IN=8"], 8192, 8, freqs, 30))
        print("band SR=48000 LM=13 IN=8 at %s Hz | %s | each >= 0.99" %
              (" ".join("%g" % f for f in freqs), " ".join("%.2f" % x for x in v)))
        freqs = [300.0, 1300.0, 2000.0, 2600.0]
        v = med_list(lambda r: case_band(build, r, 5513, ["STR=2"], 1024, 2, freqs, 60))
        print("band SR=5513 STR=2 at %s Hz | %s | each >= 0.99" %
              (" ".join("%g" % f for f in freqs), " ".join("%.2f" % x for x in v)))

    for dec in (4, 8):
        name = "zoom DEC=%d" % dec
        if not wanted(name):
            continue
        half = ZOOM_RATE / (4 * dec)
        offsets = [-0.55 * half, -0.3 * half, 0.0, 0.3 * half, 0.55 * half]
        v = case_zoom_level(build, np.random.default_rng(1), dec, offsets, 60)
        print("%s level error [dB] at %s Hz from FC | %s | within 0.3" %
              (name, " ".join("%+.0f" % o for o in offsets), " ".join("%+.2f" % x for x in v)))
        outside = [ZOOM_FC - half - 15, ZOOM_FC - half - 55, ZOOM_FC - half - 155, ZOOM_FC - 2 * half,
                   ZOOM_FC + half + 15, ZOOM_FC + 2 * half]
        v = case_zoom_image(build, np.random.default_rng(2), dec, outside, 30)
        print("%s image lines per 100 columns, -30 dB tone at %s Hz | %s | 0" %
              (name, " ".join("%.0f" % f for f in outside), " ".join("%.1f" % x for x in v)))


if __name__ == "__main__":
    sys.exit(main())
