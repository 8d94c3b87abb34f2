# SPDX-License-Identifier: GPL-3.0-or-later
"""The live map of a network around 180 deg (Fiji and its neighbours) in a
real browser: the stations, lines and fixes are one area, not spread to both
edges of the world; a bearing line cut at +-180 is drawn whole; an ellipse that
is a MultiPolygon in the GeoJSON is drawn around its fix; the islands east of
180 deg are on the basemap beside those west of it.

Usage: test_map_antimeridian.py BUILD_DIR."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import time

import browser as b
import harness as h
import network as net
from harness import check

STATIONS = [("nadi", -17.76, 177.44), ("suva", -18.14, 178.44), ("taveuni", -16.85, 179.97),
            ("lakeba", -18.23, -178.80), ("wallis", -13.28, -176.18)]
# One transmitter east of 180 deg, one on it: the second's ellipse is cut there.
TARGETS = [(137115.14, (-17.2, -179.6)), (137215.14, (-16.6, 179.99995))]
WINDOW_MS = 5000
LAND = (0xf1, 0xef, 0xe4)


def bearing_line(station, t_ms, freq, deg, seq):
    stamp = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(t_ms // 1000)) + ".%03dZ" % (t_ms % 1000)
    return json.dumps({"time_utc": stamp, "station": station, "freq_hz": freq, "level_db": -30.0,
                       "bearing_deg": round(deg % 360, 1), "clarity": 1.0, "snr_db": 60.0, "run": 1, "seq": seq})


def publish_lines(broker, topic, lines):
    """Every line one message, through one client."""
    subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-q", "1", "-t", topic, "-l"],
                   input=("\n".join(lines) + "\n").encode(), check=True, timeout=60)


def test(build, cleanup):
    if not b.available():
        raise h.Failure("chromium and chromedriver are not installed (make deps installs them)")
    top = tempfile.mkdtemp(prefix="moravine-map-180-")
    cleanup.append(lambda: shutil.rmtree(top, ignore_errors=True))
    broker = net.Broker(top, cleanup)
    broker.start()
    geojson = os.path.join(top, "map.geojson")
    fix = net.FixTool(build, top, broker, cleanup,
                      ["--window", "5", "--hold", "8", "--http", "127.0.0.1:0", "--geojson", geojson])
    fix.start()
    url = h.wait_for(lambda: re.search(r"the live map is at (http://127\.0\.0\.1:\d+/)", fix.err.text()), 20,
                     "the map's address on stderr").group(1)
    h.wait_for(lambda: "connected to the broker" in fix.err.text(), 20, "moravine-fix to connect")
    for name, lat, lon in STATIONS:
        broker.publish("moravine/%s/info" % name, json.dumps({"station": name, "lat": lat, "lon": lon,
                                                              "bin_width_hz": 5.383}), retain=True)
    h.wait_for(lambda: all("station %s at" % n in fix.err.text() for n, _, _ in STATIONS), 20,
               "moravine-fix to know the stations")
    # 10 s of every station, in turns of 2.5 s as stations running side by side send them.
    start = (int(time.time() * 1000) // WINDOW_MS + 1) * WINDOW_MS
    for first in range(0, 100, 25):
        for name, lat, lon in STATIONS:
            lines = []
            for k in range(first, first + 25):
                for i, (freq, tx) in enumerate(TARGETS):
                    deg = net.bearing_deg((lat, lon), tx) + 0.1 * ((k + i) % 3 - 1)
                    lines.append(bearing_line(name, start + 100 * k, freq, deg, 2 * k + i))
            publish_lines(broker, "moravine/%s/bearing" % name, lines)

    def cut_ellipse():
        try:
            with open(geojson) as f:
                features = json.load(f)["features"]
        except (OSError, ValueError):
            return False
        return any(f["properties"]["kind"] == "ellipse95" and f["geometry"]["type"] == "MultiPolygon"
                   for f in features)
    h.wait_for(cut_ellipse, 60, "a fix whose ellipse is cut at 180 deg in the GeoJSON")

    br = b.Browser(cleanup)
    br.open(url)
    state = lambda: br.script("return window.moravineMap")  # noqa: E731
    h.wait_for(lambda: state()["basemap"] and state()["stations"] == 5 and len(state()["fixes"]) >= 2, 60,
               "the five stations and both fixes on the map")
    check(not br.console_errors(), "no console error: %s" % br.console_errors())
    shapes = br.script(
        "const box = map.getContainer().getBoundingClientRect(), out = {size: [box.width, box.height],"
        "  stations: [], fixes: [], lines: [], ellipses: []};"
        "const px = ll => { const p = map.latLngToContainerPoint(ll); return [p.x, p.y]; };"
        "layer.eachLayer(l => {"
        "  const c = l.options.className || '';"
        "  if (/station-marker/.test(c)) out.stations.push(px(l.getLatLng()));"
        "  else if (l instanceof L.CircleMarker) out.fixes.push(px(l.getLatLng()));"
        "  else if (l instanceof L.Polygon) out.ellipses.push(l.getLatLngs().flat(3).map(px));"
        "  else if (l instanceof L.Polyline) { const ls = l.getLatLngs();"
        "    out.lines.push((Array.isArray(ls[0]) ? ls : [ls]).map(part => part.map(px))); }"
        "});"
        "out.origin = [box.left, box.top];"
        "return out;")
    w, hgt = shapes["size"]
    inside = lambda p: 0 <= p[0] <= w and 0 <= p[1] <= hgt  # noqa: E731
    check(len(shapes["stations"]) == 5 and all(inside(p) for p in shapes["stations"] + shapes["fixes"]),
          "every station and fix is in view: %s" % shapes["stations"])
    xs = sorted(p[0] for p in shapes["stations"])
    check(xs[-1] - xs[0] > 0.3 * w, "the network spreads over the map (stations from x %.0f to %.0f of %.0f)" %
          (xs[0], xs[-1], w))
    jumps = [max(abs(b[0] - a[0]) for a, b in zip(part, part[1:])) for line in shapes["lines"] for part in line
             if len(part) > 1]
    check(shapes["lines"] and max(jumps) < 0.25 * w, "no bearing line jumps across the map (longest step %.0f px)" %
          max(jumps or [0]))
    for ring in shapes["ellipses"]:
        ex = [p[0] for p in ring]
        ey = [p[1] for p in ring]
        centre = ((min(ex) + max(ex)) / 2, (min(ey) + max(ey)) / 2)
        near = min(abs(centre[0] - f[0]) + abs(centre[1] - f[1]) for f in shapes["fixes"])
        check(max(ex) - min(ex) < 80 and near < 20, "an ellipse is drawn around its fix (%.0f px wide, %.0f px "
              "from the nearest fix)" % (max(ex) - min(ex), near))

    # The islands on both sides of 180 deg (Viti Levu west of it; the Lau group east of it) on the basemap:
    # the page draws the network at longitudes near its own, a turn away from one side.
    shot = br.screenshot()
    ox, oy = shapes["origin"]
    centre = br.script("return map.getCenter().lng")
    for side, (north, west), (south, east) in (("west", (-17.3, 177.3), (-18.3, 178.7)),
                                               ("east", (-15.5, 180.3), (-18.6, 181.5))):
        turn = 360 * round((centre - west) / 360)
        box = br.script("return [map.latLngToContainerPoint([arguments[0], arguments[1]]), "
                        "map.latLngToContainerPoint([arguments[2], arguments[3]])].map(p => [p.x, p.y])",
                        north, west + turn, south, east + turn)
        x0, y0 = max(0, int(ox + box[0][0])), max(0, int(oy + box[0][1]))
        x1, y1 = min(shot.width, int(ox + box[1][0])), min(shot.height, int(oy + box[1][1]))
        land = sum(1 for x in range(x0, x1) for y in range(y0, y1) if shot.getpixel((x, y)) == LAND)
        check(land > 30, "land %s of 180 deg is drawn (%d pixels of land colour in x %d..%d, y %d..%d)" %
              (side, land, x0, x1, y0, y1))
    check(fix.stop() == 0, "moravine-fix ends with status 0")


if __name__ == "__main__":
    h.main(test)
