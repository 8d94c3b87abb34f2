# SPDX-License-Identifier: GPL-3.0-or-later
"""moravine-fix --share K/N through the real program, on the same stations'
logs: the instances 1/2 and 2/2 together make the fixes one tool makes alone,
each once, and their records together hold every bearing once; --help says
how the range is cut."""

import os
import shutil
import subprocess
import tempfile
import time

import harness as h
from harness import check
import network as net

STATIONS = [("north", 51.50, 9.90), ("west", 50.20, 7.20), ("south", 49.00, 10.30)]
# Signals in several 100 Hz bands; the last one straddles the edge at 137400 Hz.
SIGNALS = [(137010.0, (50.30, 8.90)), (137115.1, (50.90, 9.40)), (137250.0, (49.60, 8.20)),
           (137399.9, (50.10, 10.80))]


def run(exe, args, cwd):
    r = subprocess.run([exe] + args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")


def rows_of(path):
    with open(path) as f:
        return [l.rstrip("\n").split(",") for l in f if not l.startswith("time_utc,")]


def lines_of(path):
    with open(path) as f:
        return [l.rstrip("\n") for l in f if not l.startswith("time_utc,")]


def test(build, cleanup):
    exe = os.path.join(build, "moravine-fix")
    top = tempfile.mkdtemp(prefix="moravine-fix-share-")
    cleanup.append(lambda: shutil.rmtree(top, ignore_errors=True))
    net.write_station_list(os.path.join(top, "stations.csv"), STATIONS)
    logs = []
    for i, (n, la, lo) in enumerate(STATIONS):
        path = os.path.join(top, n + ".csv")
        logs.append(path)
        with open(path, "w") as f:
            f.write("time_utc,station,freq_hz,level_db,bearing_deg,clarity,snr_db\n")
            for k in range(600):  # 60 s, ten columns a second
                t = 1798068600000 + 100 * k
                stamp = "%s.%03dZ" % (time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(t // 1000)), t % 1000)
                for j, (freq, where) in enumerate(SIGNALS):
                    b = net.bearing_deg((la, lo), where) + 0.3 * ((k + i + j) % 5 - 2)
                    f.write("%s,%s,%.2f,-30.00,%.1f,1.000,60.0\n" % (stamp, n, freq + 0.2 * ((k + j) % 3 - 1), b % 360))

    code, out, _ = run(exe, ["--help"], top)
    check(code == 0 and "--share K/N" in out and "floor(F / 100 Hz) mod N = K - 1" in out,
          "--help tells how --share cuts the range")

    def fix(name, extra):
        args = ["--logs"] + logs + ["--stations", "stations.csv", "--out", name + ".csv", "--record",
                                    name + "-record.csv"] + extra
        code, _, err = run(exe, args, top)
        check(code == 0, "moravine-fix %s ends with status 0 (%d): %s" % (" ".join(extra), code, err.strip()[-200:]))
        return rows_of(os.path.join(top, name + ".csv")), lines_of(os.path.join(top, name + "-record.csv"))

    alone, record = fix("alone", [])
    first, record1 = fix("first", ["--share", "1/2"])
    second, record2 = fix("second", ["--share", "2/2"])
    check(len(alone) == 6 * len(SIGNALS), "one tool alone: %d fixes of %d signals in 6 windows" %
          (len(alone), len(SIGNALS)))
    check(first and second, "each share fixes some of them (%d and %d)" % (len(first), len(second)))
    key = lambda r: (r[0], r[1], r[7])  # time, frequency, stations
    both = [key(r) for r in first + second]
    check(sorted(both) == sorted(key(r) for r in alone),
          "the two shares together make the fixes of one tool, each once (%d)" % len(both))
    by_key = {key(r): r for r in alone}
    apart = [net.distance_km((float(r[2]), float(r[3])), (float(by_key[key(r)][2]), float(by_key[key(r)][3])))
             for r in first + second]
    limit = [max(float(r[4]), float(by_key[key(r)][4])) for r in first + second]
    check(all(d <= l for d, l in zip(apart, limit)),
          "and each within its ellipse of the tool's alone (largest apart %.3f km)" % max(apart))
    check(sorted(record1 + record2) == sorted(record) and len(record) == 600 * len(SIGNALS) * len(STATIONS),
          "the shares' records together hold every bearing once (%d)" % len(record))
    code, _, err = run(exe, ["--logs"] + logs + ["--stations", "stations.csv", "--out", "x.csv", "--share", "3/2"], top)
    check(code == 2 and "--share \"3/2\"" in err, "a share beyond N is refused: " + err.strip())


if __name__ == "__main__":
    h.main(test)
