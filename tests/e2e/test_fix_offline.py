# SPDX-License-Identifier: GPL-3.0-or-later
"""moravine-fix on files, the way an observer runs it after a night: three
stations' bearing logs and a station list in, fixes, GeoJSON and a map out;
bad inputs refused with one line naming the file and the reason."""

import json
import os
import shutil
import subprocess
import tempfile
import time

import harness as h
from harness import check
import network as net

TARGET = (50.30, 8.90)
STATIONS = [("north", 51.50, 9.90), ("west", 50.20, 7.20), ("south", 49.00, 10.30)]


def run(exe, args, cwd):
    r = subprocess.run([exe] + args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")


def test(build, cleanup):
    exe = os.path.join(build, "moravine-fix")
    top = tempfile.mkdtemp(prefix="moravine-fix-e2e-")
    cleanup.append(lambda: shutil.rmtree(top, ignore_errors=True))
    net.write_station_list(os.path.join(top, "stations.csv"), STATIONS, "# the network\n")
    logs = []
    for i, (n, la, lo) in enumerate(STATIONS):
        path = os.path.join(top, n + ".csv")
        logs.append(path)
        b = net.bearing_deg((la, lo), TARGET)
        with open(path, "w") as f:
            f.write("time_utc,station,freq_hz,level_db,bearing_deg,clarity,snr_db\n")
            for k in range(200):  # 20 s, ten lines a second, +-0.2 deg around the truth
                t = 1798068600000 + 100 * k
                stamp = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(t // 1000))
                f.write("%s.%03dZ,%s,137115.14,-30.00,%.1f,1.000,60.0\n" %
                        (stamp, t % 1000, n, (b + 0.2 * ((k + i) % 3 - 1)) % 360))
            f.write("a line that is no bearing\n")

    code, out, err = run(exe, ["--help"], top)
    check(code == 0 and "--logs FILE..." in out and "--bearing-error" in out, "--help tells the options")

    outs = ["--out", "fixes.csv", "--geojson", "map.geojson", "--png", "map.png", "--record", "all.csv"]
    code, out, err = run(exe, ["--logs"] + logs + ["--stations", "stations.csv"] + outs, top)
    check(code == 0, "an offline run ends with status 0 (%d): %s" % (code, err.strip()[-200:]))
    with open(os.path.join(top, "fixes.csv")) as f:
        rows = [l.rstrip("\n").split(",") for l in f]
    check(rows[0] == ["time_utc", "freq_hz", "lat", "lon", "err_major_km", "err_minor_km", "err_azimuth_deg",
                      "stations", "n_stations", "crossing_min_deg", "crossing_max_deg", "residual", "verdict"]
          and len(rows) == 3, "two windows of 10 s give two fixes: %s" % rows[1:])
    for r in rows[1:]:
        d = net.distance_km((float(r[2]), float(r[3])), TARGET)
        check(d < 0.5 and r[7] == "north;south;west" and abs(float(r[1]) - 137115.14) < 0.1,
              "fix %s %s is %.3f km from the transmitter" % (r[2], r[3], d))
    check("3 malformed messages ignored" in err, "the three bad log lines are counted: " + err.strip())
    with open(os.path.join(top, "all.csv")) as f:
        check(sum(1 for _ in f) == 1 + 600, "the record holds every bearing read")
    with open(os.path.join(top, "map.geojson")) as f:
        check(json.load(f)["type"] == "FeatureCollection", "the GeoJSON is written")
    with open(os.path.join(top, "map.png"), "rb") as f:
        check(f.read(4) == b"\x89PNG", "the map is written")

    with open(os.path.join(top, "bad-stations.csv"), "w") as f:
        f.write("station,lat,lon,bin_width_hz\nnorth,95,9.9,5.383\n")
    cases = [
        (["--logs", logs[0], "--stations", "bad-stations.csv", "--out", "x.csv"], "bad-stations.csv:2: lat \"95\""),
        (["--logs", "missing.csv", "--stations", "stations.csv", "--out", "x.csv"], "missing.csv: No such file"),
        (["--logs", logs[0], "--out", "x.csv"], "--logs needs --stations"),
        (["--logs", logs[0], "--stations", "stations.csv", "--out", "no/dir/x.csv"], "no/dir/x.csv: No such file"),
        (["--mqtt", "127.0.0.1:0", "--out", "x.csv"], "--mqtt \"127.0.0.1:0\""),
        (["--window", "-1", "--mqtt", "h", "--out", "x.csv"], "--window \"-1\""),
        (["--mqtt", "[::1]:1883x", "--out", "x.csv"], "--mqtt \"[::1]:1883x\": port \"1883x\""),
        (["--mqtt", "h", "--id", "", "--out", "x.csv"], "--id is empty"),
        (["--mqtt", "h", "--id", "x" * 70000, "--out", "x.csv"], "--id is 70000 bytes long"),
        (["--logs", "/", "--stations", "stations.csv", "--out", "x.csv"], "/: is a directory"),
        (["--logs", "/dev/zero", "--stations", "stations.csv", "--out", "x.csv"], "/dev/zero:1: a line longer than"),
        (["--logs", logs[0], "--stations", "stations.csv", "--out", "fifo"], "fifo: a FIFO with no reader"),
        (["--logs", logs[0], "--stations", "stations.csv", "--record", "fifo"], "fifo: a FIFO with no reader"),
        (["--logs", logs[0], "--stations", "stations.csv", "--png", "link.png"], "link.png: is a symbolic link"),
        (["--logs", logs[0], "--stations", "stations.csv", "--geojson", "fifo"], "fifo: is a FIFO"),
    ]
    os.mkfifo(os.path.join(top, "fifo"))
    os.symlink("map.png", os.path.join(top, "link.png"))
    for args, expected in cases:
        code, out, err = run(exe, args, top)
        lines = err.strip().splitlines()
        check(code == 2 and len(lines) == 1 and expected in lines[0],
              "%s: status %d, %r" % (" ".join(args)[:200], code, err.strip()[:300]))
    check(os.path.islink(os.path.join(top, "link.png")), "the link is left as it was")

    check_full_disk(exe, top, logs)
    check_noise_lines(exe, top)


def check_noise_lines(exe, top):
    """Three stations' logs of half an hour: a transmitter, and ten lines of
    local noise on frequencies all three hear, whose directions change every
    window. The noise lines cross now and then, and no such fix is confirmed;
    the transmitter's are, after its first windows."""
    import random
    rnd = random.Random(2)
    places = [("hamburg", 53.55, 9.99), ("koeln", 50.94, 6.96), ("muenchen", 48.14, 11.58)]
    tx, tx_hz = (51.3, 9.5), 136900.0
    d = os.path.join(top, "noise")
    os.mkdir(d)
    net.write_station_list(os.path.join(d, "stations.csv"), places)
    logs = []
    for n, la, lo in places:
        logs.append(os.path.join(d, n + ".csv"))
        b = net.bearing_deg((la, lo), tx)
        with open(logs[-1], "w") as f:
            f.write("time_utc,station,freq_hz,level_db,bearing_deg,clarity,snr_db\n")
            for k in range(30 * 60 * 2):  # two columns a second
                if k % 20 == 0:  # each 10 s window
                    noise = [rnd.uniform(0, 360) for _ in range(10)]
                t = 1798068600000 + 500 * k + 250
                stamp = "%s.%03dZ" % (time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(t // 1000)), t % 1000)
                f.write("%s,%s,%.2f,-40.00,%.1f,0.950,30.0\n" % (stamp, n, tx_hz, (b + rnd.gauss(0, 0.5)) % 360))
                for i, direction in enumerate(noise):
                    f.write("%s,%s,%.2f,-60.00,%.1f,0.950,20.0\n" %
                            (stamp, n, 137100.0 + 200 * i, (direction + rnd.gauss(0, 0.5)) % 360))
    code, out, err = run(exe, ["--logs"] + logs + ["--stations", "stations.csv", "--out", "fixes.csv"], d)
    check(code == 0, "the noisy logs are fixed (%d): %s" % (code, err.strip()[-200:]))
    with open(os.path.join(d, "fixes.csv")) as f:
        rows = [l.rstrip("\n").split(",") for l in f][1:]
    noise = [r for r in rows if abs(float(r[1]) - tx_hz) > 1]
    real = [r for r in rows if abs(float(r[1]) - tx_hz) <= 1]
    check(len(noise) > 50 and not [r for r in noise if r[-1] == "confirmed"],
          "none of %d crossings of the noise lines is confirmed (%d are)" %
          (len(noise), sum(r[-1] == "confirmed" for r in noise)))
    late = real[5:]
    check(len(real) == 180 and sum(r[-1] == "confirmed" for r in late) >= 0.9 * len(late),
          "the transmitter's fixes are confirmed after its first windows: %d of %d" %
          (sum(r[-1] == "confirmed" for r in late), len(late)))
    # A network that asks for four stations confirms nothing of three, and says why.
    code, out, err = run(exe, ["--logs"] + logs + ["--stations", "stations.csv", "--out", "four.csv",
                               "--confirm-stations", "4", "--verbose"], d)
    with open(os.path.join(d, "four.csv")) as f:
        four = [l.rstrip("\n").split(",") for l in f][1:]
    check(code == 0 and len(four) == len(rows) and not [r for r in four if r[-1] == "confirmed"] and
          "3 stations: --confirm-stations asks for 4" in out + err,
          "with --confirm-stations 4 the same %d fixes, none confirmed (%d rows, %d confirmed, status %d)" %
          (len(rows), len(four), sum(r[-1] == "confirmed" for r in four), code))


def check_full_disk(exe, top, logs):
    """The disk fills during the run (here: the files' size limit): the record
    keeps whole lines, the torn one cut back and told once, the run ends with
    status 1; the next run appends whole lines after them."""
    import resource
    import signal

    def small_files():
        resource.setrlimit(resource.RLIMIT_FSIZE, (4000, resource.RLIM_INFINITY))
        signal.signal(signal.SIGXFSZ, signal.SIG_DFL)  # the program itself must cope
    record = os.path.join(top, "full.csv")
    args = ["--logs"] + logs + ["--stations", "stations.csv", "--record", record]
    r = subprocess.run([exe] + args, cwd=top, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60,
                       preexec_fn=small_files)
    err = r.stderr.decode(errors="replace")

    def whole(path):
        with open(path, "rb") as f:
            data = f.read()
        return data.endswith(b"\n") and all(len(l.split(b",")) == 7 for l in data.splitlines())
    check(r.returncode == 1 and err.count("cut back") == 1 and "File too large" in err,
          "a full disk ends the run with status 1 and says so once (%d): %s" % (r.returncode, err.strip()[-400:]))
    check(os.path.getsize(record) <= 4000 and whole(record), "the record holds whole lines only")
    with open(record, "ab") as f:
        f.write(b"2026-12-23T23:30:00.0")  # a line an earlier run left torn
    r = subprocess.run([exe] + args, cwd=top, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    err = r.stderr.decode(errors="replace")
    check(r.returncode == 0 and "its last line was torn (21 bytes without a line end), cut back" in err and whole(record),
          "the next run cuts the torn line back and appends whole lines (%d): %s" % (r.returncode, err.strip()[-300:]))


if __name__ == "__main__":
    h.main(test)
