# SPDX-License-Identifier: GPL-3.0-or-later
"""Recording the live input and reading it back, through the real programs: a
live station with --record-audio, then --input on its recordings, gives the
same log lines; a recorder killed with SIGKILL leaves every earlier file whole;
and moravine-calibrate recovers the phase offset and amplitude ratio of a
transmitter at a known bearing, the corrected log reading it true."""

import glob
import math
import os
import signal
import struct
import subprocess

import numpy as np

import harness as h
from harness import check


def wav_chunks(path):
    """The RIFF chunks of a WAV file as {id: (offset, size)}; the sizes must
    add up to the file's length."""
    with open(path, "rb") as f:
        data = f.read()
    check(data[:4] == b"RIFF" and data[8:12] == b"WAVE", "%s is a RIFF WAVE file" % os.path.basename(path))
    check(struct.unpack("<I", data[4:8])[0] == len(data) - 8, "%s: the RIFF size is the file's" % path)
    chunks, at = {}, 12
    while at + 8 <= len(data):
        cid, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        chunks[cid] = (at + 8, size)
        at += 8 + size + (size & 1)
    check(at == len(data), "%s: its chunks fill it exactly" % path)
    return data, chunks


def bext_time(data, chunks, rate):
    off, _ = chunks[b"bext"]
    date = data[off + 320:off + 330].decode()
    clock = data[off + 330:off + 338].decode()
    low, high = struct.unpack("<II", data[off + 338:off + 346])
    return date, clock, (high << 32 | low) / rate


def live_and_again(build, cleanup):
    run = h.run_dir(cleanup)
    env = h.env_without_display()
    exe = os.path.join(build, "moravine")
    common = ["--headless", "SR=5513", "UNCAL"]
    p = subprocess.run([exe] + common + ["SERVER=2", "--recorder-arg", "/sim", "--recorder-arg", "/len:6",
                                         "--record-audio", "rec-%H%M%S.wav", "--log", "live.csv"],
                       cwd=run, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    check(p.returncode == 0, "the live run ends with its recorder, status 0 (%d): %s" % (
        p.returncode, p.stderr.decode(errors="replace")[-300:]))
    files = sorted(glob.glob(os.path.join(run, "rec-*.wav")))
    check(len(files) >= 5 and not glob.glob(os.path.join(run, "*.part")),
          "one file a second, each complete: %s" % [os.path.basename(f) for f in files])
    frames = 0
    for f in files:
        data, chunks = wav_chunks(f)
        check(b"bext" in chunks and b"data" in chunks, "%s has a bext and a data chunk" % os.path.basename(f))
        date, clock, after = bext_time(data, chunks, h.SR)
        check(clock.replace(":", "") == os.path.basename(f)[4:10] and after < 1,
              "%s: bext %s %s + %.3f s, its first frame's second" % (os.path.basename(f), date, clock, after))
        frames += chunks[b"data"][1] // 4
    check(frames == 6 * h.SR, "the recordings hold every frame of the 6 s (%d)" % frames)
    args = [exe] + common + ["--log", "again.csv"]
    for f in files:
        args += ["--input", f]
    p = subprocess.run(args, cwd=run, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    check(p.returncode == 0, "--input on the recordings: status %d: %s" % (p.returncode, p.stderr.decode()[-300:]))
    with open(os.path.join(run, "live.csv")) as f:
        live = f.read().splitlines()
    with open(os.path.join(run, "again.csv")) as f:
        again = f.read().splitlines()
    check(len(live) > 100, "the live log has %d lines" % len(live))
    differ = [(a, b) for a, b in zip(live, again) if a != b]
    check(len(live) == len(again) and not differ,
          "the recordings give the live log line for line (%d and %d lines; first difference %s)" % (
              len(live), len(again), differ[:1]))


def killed_recorder(build, cleanup):
    run = h.run_dir(cleanup)
    env = h.env_without_display()
    station = subprocess.Popen([os.path.join(build, "moravine"), "--headless", "SERVER=1", "SR=5513"], cwd=run,
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    cleanup.append(lambda: h.stop_process(station))
    pump = subprocess.Popen([os.path.join(build, "wavepump"), "/sim", "/sr5513", "/dt1", "/rec:w-%H%M%S.wav"],
                            cwd=run, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    cleanup.append(lambda: h.stop_process(pump))
    h.wait_for(lambda: len(glob.glob(os.path.join(run, "w-*.wav"))) >= 3, 30, "three recorded files")
    pump.send_signal(signal.SIGKILL)
    pump.wait(10)
    files = sorted(glob.glob(os.path.join(run, "w-*.wav")))
    for f in files:
        data, chunks = wav_chunks(f)
        check(chunks[b"data"][1] == 4 * h.SR, "%s holds its second of frames whole" % os.path.basename(f))
    check(len(glob.glob(os.path.join(run, "w-*.part"))) <= 1, "only the file being written is left unfinished")


def calibrate(build, cleanup):
    """A transmitter at 120 deg whose H arrives 20 deg late against the model
    and 1.3 times too weak for AHE=1."""
    run = h.run_dir(cleanup)
    env = h.env_without_display()
    rate, seconds, b = h.SR, 30, 200
    n = rate * seconds
    j = np.arange(n)
    rnd = np.random.default_rng(3)
    ph = 2 * math.pi * b / h.N * j
    audio_khz = b * rate / h.N / 1000
    model = math.radians(75 - 20 * audio_khz + 15 * audio_khz ** 2 + 20)
    e = 2000 * np.cos(ph) + rnd.normal(0, 3, n)
    hh = 2000 / 1.3 * np.cos(ph + math.radians(120 - 90) + model) + rnd.normal(0, 3, n)
    data = np.empty(2 * n, dtype="<i2")
    data[0::2] = np.round(e)
    data[1::2] = np.round(hh)
    import wave
    with wave.open(os.path.join(run, "tx.wav"), "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(data.tobytes())
    exe = os.path.join(build, "moravine")
    freq = 135500 + b * rate / h.N

    def bearing(log, options):
        p = subprocess.run([exe, "--headless", "--input", "tx.wav", "--start-time", "2026-12-24T21:00:00Z",
                            "SR=5513", "UNCAL", "--log", log] + options, cwd=run, env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        check(p.returncode == 0, "moravine --input %s: %s" % (options, p.stderr.decode()[-200:]))
        with open(os.path.join(run, log)) as f:
            rows = [ln.split(",") for ln in f.read().splitlines()[1:]]
        mine = [float(r[4]) for r in rows if abs(float(r[2]) - freq) < 2]
        check(len(mine) > 100, "%s: the transmitter in %d columns" % (log, len(mine)))
        return h.median(mine)

    before = bearing("before.csv", [])
    check(h.angle_diff(before, 120) > 15, "uncalibrated it reads %.1f deg" % before)
    p = subprocess.run([os.path.join(build, "moravine-calibrate"), "before.csv", "--known", "%.3f:120" % freq,
                        "UNCAL"], cwd=run, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    out = p.stdout.decode()
    check(p.returncode == 0, "moravine-calibrate: status %d: %s" % (p.returncode, p.stderr.decode()))
    options = out.strip().splitlines()[-1].split()
    values = dict(o.split("=") for o in options)
    check(abs(float(values["PH"]) - 95) <= 1 and abs(float(values["AHE"]) - 1.3) <= 0.026,
          "recovers PH=95 and AHE=1.3: %s (%s)" % (options, out.strip().splitlines()[0]))
    after = bearing("after.csv", options)
    check(h.angle_diff(after, 120) <= 0.5, "calibrated it reads %.2f deg" % after)


def test(build, cleanup):
    live_and_again(build, cleanup)
    killed_recorder(build, cleanup)
    calibrate(build, cleanup)


if __name__ == "__main__":
    h.main(test)
