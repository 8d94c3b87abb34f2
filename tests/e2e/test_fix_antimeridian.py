# SPDX-License-Identifier: GPL-3.0-or-later
"""A network around 180 deg E (Fiji and its neighbours), offline: the fixes
are right, the GeoJSON is valid in shapely (lines and ellipses cut at +-180,
no ring that crosses itself) and the PNG map is centred on the network, not
spread over the whole world."""

import json
import os
import random
import shutil
import subprocess
import tempfile
import time

from PIL import Image
from shapely.geometry import shape

import harness as h
from harness import check
import network as net

STATIONS = [("nadi", -17.76, 177.44), ("suva", -18.14, 178.44), ("taveuni", -16.85, 179.97),
            ("lakeba", -18.23, -178.80), ("wallis", -13.28, -176.18)]
TARGETS = [(137115.14, (-17.2, -179.6)), (137215.14, (-16.2, 178.9))]


def test(build, cleanup):
    exe = os.path.join(build, "moravine-fix")
    top = tempfile.mkdtemp(prefix="moravine-fix-180-")
    cleanup.append(lambda: shutil.rmtree(top, ignore_errors=True))
    net.write_station_list(os.path.join(top, "stations.csv"), STATIONS)
    rng = random.Random(3)
    logs = []
    for n, la, lo in STATIONS:
        path = os.path.join(top, n + ".csv")
        logs.append(path)
        with open(path, "w") as f:
            f.write("time_utc,station,freq_hz,level_db,bearing_deg,clarity,snr_db\n")
            for k in range(600):  # 60 s, ten lines a second of each transmitter
                t = 1798068600000 + 100 * k
                stamp = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(t // 1000)) + ".%03dZ" % (t % 1000)
                for freq, tx in TARGETS:
                    b = (net.bearing_deg((la, lo), tx) + rng.gauss(0, 0.1)) % 360
                    f.write("%s,%s,%.2f,-30.00,%.1f,1.000,60.0\n" % (stamp, n, freq, b))
    r = subprocess.run([exe, "--logs"] + logs + ["--stations", "stations.csv", "--out", "fixes.csv", "--geojson",
                        "map.geojson", "--png", "map.png"], cwd=top, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=120)
    check(r.returncode == 0, "the offline run ends with status 0: %s" % r.stderr.decode()[-300:])
    with open(os.path.join(top, "fixes.csv")) as f:
        rows = [l.rstrip("\n").split(",") for l in f][1:]
    for freq, tx in TARGETS:
        mine = [r for r in rows if abs(float(r[1]) - freq) < 1]
        worst = max(net.distance_km((float(r[2]), float(r[3])), tx) for r in mine)
        check(mine and worst < 1.0, "%.0f Hz: %d fixes, all within %.3f km of the transmitter" % (freq, len(mine), worst))

    with open(os.path.join(top, "map.geojson")) as f:
        features = json.load(f)["features"]
    kinds = {}
    for ft in features:
        geom = ft["geometry"]
        g = shape(geom)
        check(g.is_valid, "%s %s is valid in shapely" % (ft["properties"]["kind"], geom["type"]))
        kinds.setdefault(ft["properties"]["kind"], set()).add(geom["type"])
        lines = (geom["coordinates"] if geom["type"] == "MultiLineString" else
                 [geom["coordinates"]] if geom["type"] == "LineString" else [])
        for line in lines:
            jumps = [abs(b[0] - a[0]) for a, b in zip(line, line[1:]) if abs(b[0] - a[0]) > 180]
            check(not jumps, "a bearing line never jumps across the map")
        for x, y in (g.bounds[0:2], g.bounds[2:4]):
            check(-180 <= x <= 180 and -90 <= y <= 90, "coordinates within -180..180, -90..90")
    check("MultiLineString" in kinds.get("bearing", set()), "bearing lines that cross 180 deg are cut there: %s" % kinds)
    check(kinds.get("ellipse95"), "the ellipses are there: %s" % kinds)

    # The map: the stations (black triangles) in the middle part of the frame, not squeezed to one side.
    img = Image.open(os.path.join(top, "map.png")).convert("RGB")
    w, hgt = img.size
    black = [(x, y) for x in range(60, w - 60) for y in range(60, hgt - 60) if img.getpixel((x, y)) == (0, 0, 0)]
    xs = sorted(x for x, _ in black)
    check(xs and xs[0] > 0.1 * w and xs[-1] < 0.9 * w and xs[-1] - xs[0] > 0.3 * w,
          "the PNG is centred on the network (dark pixels from x %d to %d of %d)" %
          (xs[0] if xs else -1, xs[-1] if xs else -1, w))


if __name__ == "__main__":
    h.main(test)
