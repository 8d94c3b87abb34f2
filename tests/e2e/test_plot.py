# SPDX-License-Identifier: GPL-3.0-or-later
"""scripts/plot_bearings.py turns a bearing log into a PNG of the size it
promises, with the filters applied, and refuses a file that is no log."""

import os
import struct
import subprocess
import sys

import harness as h
from harness import check

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "plot_bearings.py")
HEADER = "time_utc,station,freq_hz,level_db,bearing_deg,clarity,snr_db"


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    check(head[:8] == b"\x89PNG\r\n\x1a\n", "%s is a PNG" % os.path.basename(path))
    return struct.unpack(">II", head[16:24])


def plot(args, cwd):
    return subprocess.run([sys.executable, SCRIPT] + args, cwd=cwd, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=120)


def test(build, cleanup):
    run = h.run_dir(cleanup)
    with open(os.path.join(run, "night.csv"), "w") as f:
        f.write(HEADER + "\n")
        for i in range(600):
            t = "2026-12-24T21:%02d:%02d.%03dZ" % (i // 60 // 10, (i // 10) % 60, (i % 10) * 100)
            f.write("%s,s1,137222.80,-40.00,%.1f,0.990,50.0\n" % (t, 285 + (i % 7) * 0.1))
            f.write("%s,s1,135600.00,-85.00,%.1f,0.300,11.0\n" % (t, (i * 37) % 360))

    p = plot(["night.csv"], run)
    check(p.returncode == 0, "a log is plotted: %s" % p.stderr.decode(errors="replace")[-300:])
    check(b"1200 lines" in p.stdout, "every line is drawn: %r" % p.stdout)
    check(png_size(os.path.join(run, "night.png")) == (1400, 640), "both pictures side by side, 1400 x 640")

    p = plot(["night.csv", "-o", "clear.png", "--kind", "time", "--min-snr", "20"], run)
    check(p.returncode == 0 and b"600 lines" in p.stdout, "--min-snr leaves the weak lines out: %r" % p.stdout)
    check(png_size(os.path.join(run, "clear.png")) == (700, 640), "one picture, 700 x 640")

    with open(os.path.join(run, "other.csv"), "w") as f:
        f.write("a,b,c\n1,2,3\n")
    for args, words in ((["other.csv"], ["other.csv", "not a bearing log"]),
                        (["night.csv", "--freq", "1:2"], ["no line to plot"])):
        p = plot(args, run)
        err = p.stderr.decode(errors="replace").strip().splitlines()
        check(p.returncode != 0 and len(err) == 1 and all(w in err[0] for w in words),
              "%s: refused with one line naming %s: %r" % (" ".join(args), words, err))


if __name__ == "__main__":
    h.main(test)
