#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The network's live map in a real browser: the network demo's three
stations and scene, moravine-fix --http, and headless Chromium on its page with
no console error: the basemap of coastlines and borders from the tool itself,
the three stations, their bearing lines and a fix; a new fix is on the page
within 2 s of its line in the fixes file; the stations' waterfall images are
there; the stations are coloured by their health, and one that stops turns
stale; the server only reads.

Usage: test_map.py BUILD_DIR."""

import os
import re
import shutil
import tempfile
import time
import urllib.error
import urllib.request

import browser as b
import harness as h
import network as net
from harness import check

HERE = os.path.dirname(os.path.abspath(__file__))
SCENE = os.path.join(HERE, "..", "..", "docs", "network-scene.json")
STALE_S = 6  # a station silent this long is stale
HEALTH_RGB = {"live": (0x22, 0xaa, 0x22), "warning": (0xee, 0x99, 0x00), "stale": (0xdd, 0x22, 0x22)}
STATIONS = [("north", 51.50, 9.90), ("west", 50.20, 7.20), ("south", 49.00, 10.30)]


def status_of(url, method="GET"):
    try:
        with urllib.request.urlopen(urllib.request.Request(url, method=method), timeout=10) as r:
            return r.status
    except urllib.error.HTTPError as e:
        return e.code


def check_marker_colours(br, states):
    """Each station's marker in its health's colour, from the page's screenshot:
    the disc around its centre (drawn above the lines that start there; a label of a
    line or of another station may still cover a little of it)."""
    centres = br.script(
        "const out = {}; const box = map.getContainer().getBoundingClientRect();"
        "layer.eachLayer(l => { if (!(l instanceof L.CircleMarker) || !/station-marker/.test(l.options.className))"
        "  return; const p = map.latLngToContainerPoint(l.getLatLng());"
        "  out[l.getTooltip().getContent().textContent] = [box.left + p.x, box.top + p.y]; });"
        "return [out, [box.left, box.top, box.right, box.bottom]];")
    centres, box = centres
    check(sorted(centres) == sorted(states), "a marker for each station: %s" % sorted(centres))
    check(all(box[0] + 8 <= x <= box[2] - 8 and box[1] + 8 <= y <= box[3] - 8 for x, y in centres.values()),
          "every station's marker is in view: %s in %s" % (centres, box))
    shot = br.screenshot()
    for name, st in states.items():
        cx, cy = centres[name]
        want = HEALTH_RGB[st]
        disc = [shot.getpixel((int(cx) + dx, int(cy) + dy)) for dx in range(-4, 5) for dy in range(-4, 5)
                if dx * dx + dy * dy <= 16]
        near = sum(1 for p in disc if max(abs(a - b) for a, b in zip(p, want)) <= 6)
        check(near >= 0.75 * len(disc), "%s's marker is in the colour of %s %s: %d of %d pixels" %
              (name, st, want, near, len(disc)))


def test(build, cleanup):
    if not b.available():
        raise h.Failure("chromium and chromedriver are not installed (make deps installs them)")
    top = tempfile.mkdtemp(prefix="moravine-map-")
    cleanup.append(lambda: shutil.rmtree(top, ignore_errors=True))
    broker = net.Broker(top, cleanup)
    broker.start()
    fix = net.FixTool(build, top, broker, cleanup, extra=["--http", "127.0.0.1:0", "--stale", str(STALE_S)])
    fix.start()
    m = h.wait_for(lambda: re.search(r"the live map is at (http://127\.0\.0\.1:\d+/)", fix.err.text()), 20,
                   "the map's address on stderr")
    url = m.group(1)
    h.wait_for(lambda: "connected to the broker" in fix.err.text(), 20, "moravine-fix to connect")
    stations = [net.Station(build, top, n, la, lo, os.path.abspath(SCENE), broker, cleanup,
                            extra=["--grab", "g-%H%M%S.png", "--grab-every", "5", "--grab-keep", "2"])
                for n, la, lo in STATIONS]
    for s in stations:
        s.start()

    br = b.Browser(cleanup)
    br.open(url)
    state = lambda: br.script("return window.moravineMap")
    h.wait_for(lambda: state()["basemap"], 30, "the coastlines and borders")
    h.wait_for(lambda: state()["stations"] == 3 and state()["lines"] >= 3 and state()["fixes"], 120,
               "three stations, their lines and a fix on the map")
    s = state()
    check(True, "the map shows %d stations, %d lines, %d fixes" % (s["stations"], s["lines"], len(s["fixes"])))
    errors = br.console_errors()
    check(not errors, "no console error on the map: %s" % errors)
    # Between two pushes the old labels may still be on their way out: the page settles on one each.
    labels = lambda: br.script("return Array.from(document.querySelectorAll('.station-label')).map(e => e.textContent)")
    h.wait_for(lambda: sorted(labels()) == ["north", "south", "west"], 20, "one label per station: %s" % labels())
    check(True, "the stations are labelled")
    # A station's lines come with the first fix it takes part in.
    line_labels = lambda: br.script(  # noqa: E731
        "return Array.from(document.querySelectorAll('.line-label')).map(e => e.textContent)")
    h.wait_for(lambda: {l.split()[0] for l in line_labels()} == {"north", "south", "west"}, 60,
               "bearing lines of the three stations")
    check(all(re.fullmatch(r"(north|south|west) \d+\u00b0", l) for l in line_labels()),
          "the bearing lines are labelled by station and bearing: %s" % line_labels()[:6])
    rows = br.script("return [document.querySelectorAll('#fixes tr').length, "
                     "document.querySelectorAll('#unconfirmed tr').length]")
    check(sum(rows) >= 1, "the tables list the recent fixes (%d confirmed, %d unconfirmed apart)" % tuple(rows))
    land = br.script("return document.querySelectorAll('path.leaflet-interactive, path').length")
    check(land > 3, "the basemap and the map's shapes are drawn (%d paths)" % land)

    # A new fix: on the page within 2 s of its line in the fixes file.
    def new_fix(known):
        rows = fix.fixes()
        for r in rows:
            key = r[0] + " %.1f" % r[1]
            if key not in known:
                return key
        return None
    known = {r[0] + " %.1f" % r[1] for r in fix.fixes()}
    key = h.wait_for(lambda: new_fix(known), 60, "a new fix in the fixes file", interval=0.02)
    seen_at = time.monotonic()
    h.wait_for(lambda: key in state()["fixes"], 10, "the new fix on the page", interval=0.05)
    delay = time.monotonic() - seen_at
    check(delay <= 2.0, "the new fix %s is on the page %.2f s after its line in the file" % (key, delay))

    # Each station's newest waterfall image, from the broker.
    h.wait_for(lambda: br.script("return Array.from(document.querySelectorAll('#grabs img')).filter("
                                 "i => i.complete && i.naturalWidth > 1000).length") == 3, 60,
               "the three stations' waterfall images on the page")
    check(status_of(url + "grab/north.png") == 200, "the images come from the tool itself")

    # The stations coloured by their health: all three sending (a warning only where the machine's clock
    # is not synchronised, which each station says of itself); one stopped turns stale.
    health = lambda: state()["health"]  # noqa: E731
    rows = lambda: br.script(  # noqa: E731
        "return Object.fromEntries(Array.from(document.querySelectorAll('#stations tr'))"
        ".map(r => [r.cells[0].textContent, r.cells[1].textContent]))")
    sending = lambda s: s in ("live", "warning")  # noqa: E731
    h.wait_for(lambda: sorted(health()) == ["north", "south", "west"] and all(map(sending, health().values())),
               20, "the three stations shown as sending")
    for name, st in health().items():
        check(st == "live" or rows()[name] == "warning: clock not synchronised",
              "%s: %s (%s)" % (name, st, rows()[name]))
    before = health()
    check_marker_colours(br, before)
    stations[2].stop()
    stopped_at = time.monotonic()
    h.wait_for(lambda: health().get("south") == "stale", STALE_S + 20, "the stopped station shown as stale")
    check(time.monotonic() - stopped_at < STALE_S + 5,
          "south is shown as stale %.1f s after it stopped (--stale %d)" % (time.monotonic() - stopped_at, STALE_S))
    check(sending(health()["north"]) and sending(health()["west"]), "the others still sending: %s" % health())
    check_marker_colours(br, health())
    first_row = br.script("return document.querySelector('#stations tr').textContent")
    check(first_row.startswith("south") and "stale" in first_row,
          "the stations' table lists the stale one first: %s" % first_row)
    check(status_of(url + "nothing") == 404 and status_of(url, "POST") == 405, "read only: 404 and 405")
    check(not br.console_errors(), "still no console error")
    for st in stations:
        st.stop()
    check(fix.stop() == 0, "SIGTERM ends moravine-fix with status 0 while a browser watches")


if __name__ == "__main__":
    h.main(test)
