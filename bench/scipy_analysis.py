#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The yardstick of the offline figures: the station's analysis of a recording
as a compact numpy/scipy script would do it.

Hann (sin^2) window, hop N / IN, scipy.fft's real transform of both channels in
float32 on 4 workers, power and cross spectrum per displayed bin, AV blocks per
column, the bearing, the peaks standing SNR dB over the column's median (with
the same three-bin fit of frequency and level), one CSV line per peak. With
--dec/--fc the zoom first: the complex mixer at FC, M one-pole low-pass stages
(one lfilter of order M, its state carried from chunk to chunk), every DEC-th
value, the quarter-rate shift back to a real signal, and the bins corrected for
the stages' response.

Usage: bench/scipy_analysis.py WAV OUT.csv [--lm 10] [--overlap 2] [--av 1]
       [--bins LOW:HIGH] [--dec D --fc HZ [--stages 6]] [--snr 10]
"""

import argparse
import sys

import numpy as np
import scipy.fft
import scipy.io.wavfile
import scipy.signal
from numpy.lib.stride_tricks import sliding_window_view

WORKERS = 4
CHUNK_VALUES = 1 << 21  # [frames x blocks] per batch: keeps the memory bounded


def zoom(frames, rate, dec, fc, stages):
    """The decimated real stereo signal, produced chunk by chunk.

    Tuned as far as scipy goes: the mixer's products as four real signals
    (lfilter runs several times faster on them than on complex ones), the
    stages as one lfilter of order M in float64 (the fastest form; in float32
    its M poles so close to 1 make it unstable), the oscillator of one chunk
    computed once and turned by one complex factor per chunk."""
    coef = 1 / (2 * dec)
    # (coef / (1 - keep z^-1))^M as one filter.
    b = np.array([coef ** stages])
    a = np.array([1.0])
    for _ in range(stages):
        a = np.convolve(a, [1.0, -(1 - coef)])
    zi = np.zeros((4, len(a) - 1))
    step = fc / rate
    chunk = dec * 65536
    base = np.exp(2j * np.pi * ((np.arange(chunk) * step) % 1.0))
    done = 0
    k0 = 0
    while done < len(frames):
        x = frames[done:done + chunk].T.astype(np.float64)  # (2, frames)
        osc = base[:x.shape[1]] * np.exp(2j * np.pi * ((done * step) % 1.0))
        c, s = osc.real, osc.imag
        mixed = np.concatenate([x * c, x * s])  # E cos, H cos, E sin, H sin
        y, zi = scipy.signal.lfilter(b, a, mixed, axis=-1, zi=zi)
        d = y[:, dec - 1::dec]
        # -sin, +cos, +sin, -cos, ...: the real part of 2 d i (-i)^k.
        k = (k0 + np.arange(d.shape[1])) % 4
        out = np.where(k % 2 == 0, d[2:], d[:2]) * np.where((k == 0) | (k == 3), -2, 2)
        yield np.ascontiguousarray(out.T, dtype=np.float32)
        k0 += d.shape[1]
        done += x.shape[1]


def columns(stream, n, hop, av):
    """Blocks of n frames every hop frames, in batches of whole columns."""
    per_batch = max(av, (CHUNK_VALUES // n) // av * av)
    buf = np.zeros((0, 2), dtype=np.float32)
    for part in stream:
        buf = np.concatenate([buf, part])
        while len(buf) >= n + (per_batch - 1) * hop:
            yield buf[:n + (per_batch - 1) * hop]
            buf = buf[per_batch * hop:]
    blocks = (len(buf) - n) // hop + 1 if len(buf) >= n else 0
    blocks -= blocks % av
    if blocks > 0:
        yield buf[:n + (blocks - 1) * hop]


def raw(frames, chunk=1 << 20):
    for start in range(0, len(frames), chunk):
        yield frames[start:start + chunk].astype(np.float32)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("wav")
    ap.add_argument("out")
    ap.add_argument("--lm", type=int, default=10)
    ap.add_argument("--overlap", type=int, default=2)
    ap.add_argument("--av", type=int, default=1)
    ap.add_argument("--bins", default="")
    ap.add_argument("--dec", type=int, default=1)
    ap.add_argument("--fc", type=float, default=0)
    ap.add_argument("--stages", type=int, default=6)
    ap.add_argument("--snr", type=float, default=10)
    a = ap.parse_args()

    rate, frames = scipy.io.wavfile.read(a.wav, mmap=True)
    n = 1 << a.lm
    hop = n // a.overlap
    lo, hi = (int(v) for v in a.bins.split(":")) if a.bins else (0, n // 2)
    out_rate = rate / a.dec
    stream = zoom(frames, rate, a.dec, a.fc, a.stages) if a.dec > 1 else raw(frames)
    # 2 / (N 128) / 256 for 16-bit samples, twice for one channel's share: a
    # full-scale sine reads 0 dB.
    window = (np.sin(np.pi * np.arange(n) / n) ** 2 * (4 / (n * 128 * 256))).astype(np.float32)
    gain = 10 ** (a.snr / 10)
    first_freq = a.fc - out_rate / 4 if a.dec > 1 else 0.0
    # The zoom's bins corrected for the stages' power response, as the station does.
    correction = np.ones(hi - lo + 1)
    if a.dec > 1:
        coef = 1 / (2 * a.dec)
        w = 2 * np.pi * (np.arange(lo, hi + 1) - n / 4) * out_rate / n / rate
        correction = np.abs(coef / (1 - (1 - coef) * np.exp(-1j * w))) ** (-2 * a.stages)
    column = 0
    with open(a.out, "w") as out:
        out.write("time_s,freq_hz,level_db,bearing_deg,clarity,snr_db\n")
        for batch in columns(stream, n, hop, a.av):
            blocks = sliding_window_view(batch, n, axis=0)[::hop]  # (blocks, 2, n)
            spectra = scipy.fft.rfft(blocks * window, axis=-1, workers=WORKERS)[:, :, lo:hi + 1]
            e, h = spectra[:, 0], spectra[:, 1]
            power = (e.real ** 2 + e.imag ** 2 + h.real ** 2 + h.imag ** 2)
            cross = e * np.conj(h)
            if a.dec > 1:
                power = power * correction
                cross = cross * correction
            if a.av > 1:
                power = power.reshape(-1, a.av, power.shape[1]).mean(axis=1)
                cross = cross.reshape(-1, a.av, cross.shape[1]).mean(axis=1)
            floor = np.maximum(np.median(power, axis=1), 1e-30)
            padded = np.pad(power, ((0, 0), (1, 1)), constant_values=-1)
            here, below, above = padded[:, 1:-1], padded[:, :-2], padded[:, 2:]
            c, r = np.nonzero((here >= (floor * gain)[:, None]) & (here > below) & (here >= above))
            p = power[c, r]
            up = above[c, r] > below[c, r]
            nb = np.where(up, above[c, r], below[c, r])
            ratio = np.minimum(1.0, np.sqrt(np.maximum(nb, 0) / p))
            d = np.clip((2 * ratio - 1) / (ratio + 1), 0, 0.5) * np.where(up, 1, -1)
            resp = np.where(np.abs(d) < 1e-9, 1.0, np.sinc(d) / (1 - d * d)) ** 2
            x = cross[c, r]
            bearing = np.mod(90 + np.degrees(np.arctan2(x.imag, x.real)) + 720, 360)
            table = np.column_stack([
                ((column + c + 1) * a.av * hop + n - hop) / out_rate,
                first_freq + (lo + r + d) * out_rate / n,
                10 * np.log10(p / resp),
                bearing,
                np.minimum(1.0, np.abs(x) / p),
                10 * np.log10(p / floor[c]),
            ])
            np.savetxt(out, table, fmt=["%.3f", "%.2f", "%.2f", "%.1f", "%.3f", "%.1f"], delimiter=",")
            column += power.shape[0]
    return 0


if __name__ == "__main__":
    sys.exit(main())
