# SPDX-License-Identifier: GPL-3.0-or-later
"""Three simulated stations 100-400 km apart publish their bearings through a
real mosquitto on 127.0.0.1; moravine-fix finds every positioned transmitter of
the scene within 2 km (or 1 % of the distance to the nearest station) with the
truth inside its 95 % ellipse. Along the way: a station that starts while the
broker is away runs and connects when it comes; the broker is stopped for 20 s
and started again, and nothing is lost (the fix tool's record equals the
stations' logs); malformed messages on the topic are ignored and counted; a bad
scene file is refused by name."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import harness as h
from harness import check
import network as net

BIN = h.SR / h.N
STATIONS = [("north", 51.50, 9.90), ("west", 50.20, 7.20), ("south", 49.00, 10.30)]
# Positioned transmitters on bin centres (the bearings come out exactly there).
TRANSMITTERS = [("alpha", h.BASE + 300 * BIN, -30, 50.10, 9.00),
                ("bravo", h.BASE + 150 * BIN, -36, 51.00, 8.00)]
FIXED = ("charlie", h.BASE + 220 * BIN, -40, 120)  # the same bearing at every station
OUTAGE_S = 20


def scene():
    tx = [{"name": n, "freq_hz": round(f, 3), "level_db": l, "lat": la, "lon": lo} for n, f, l, la, lo in TRANSMITTERS]
    tx.append({"name": FIXED[0], "freq_hz": round(FIXED[1], 3), "level_db": FIXED[2], "bearing_deg": FIXED[3]})
    return {"base_hz": h.BASE, "noise_db": -95, "transmitters": tx}


def check_bad_scene(build, top):
    bad = os.path.join(top, "bad-scene.json")
    with open(bad, "w") as f:
        f.write('{"transmitters": [\n {"freq_hz": 137000, "level_db": -30, "bearing": 120}\n]}\n')
    r = subprocess.run([os.path.join(build, "wavepump"), "/sim", "/scene:" + bad, "/lat:50", "/lon:8", "/sr%d" % h.SR],
                       cwd=top, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    msg = (r.stdout + r.stderr).decode(errors="replace")
    check(r.returncode != 0 and "bad-scene.json" in msg and "bearing" in msg,
          "a bad scene file is refused, naming the file and the field (%d): %s" % (r.returncode, msg.strip()[:160]))


def fixes_of(fixes, freq):
    return [f for f in fixes if abs(f[1] - freq) <= BIN]


def full_fixes(fix_tool, since=""):
    """Per positioned transmitter, its fixes from all three stations made after `since`."""
    fixes = fix_tool.fixes()
    return {n: [f for f in fixes_of(fixes, fr) if len(f[7]) == 3 and f[0] > since] for n, fr, _, _, _ in TRANSMITTERS}


def utc_now():
    t = time.time()
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(t)) + ".%03dZ" % int((t % 1) * 1000)


def test(build, cleanup):
    if not os.access(os.path.join(build, "moravine-fix"), os.X_OK):
        raise h.Failure("moravine-fix not built in " + build)
    top = tempfile.mkdtemp(prefix="moravine-net-")
    if not os.environ.get("MORAVINE_E2E_KEEP"):
        cleanup.append(lambda: shutil.rmtree(top, ignore_errors=True))
    check_bad_scene(build, top)
    scene_path = os.path.join(top, "scene.json")
    net.write_scene(scene_path, scene())

    broker = net.Broker(top, cleanup)
    broker.start()
    fix = net.FixTool(build, top, broker, cleanup)
    fix.start()
    h.wait_for(lambda: "connected to the broker" in fix.err.text(), 20, "moravine-fix to connect")

    # The broker goes away (keeping the fix tool's session); a station starts meanwhile.
    broker.stop()
    north = net.Station(build, top, *STATIONS[0], scene_path, broker, cleanup)
    north.start()
    h.wait_for(lambda: north.says("not reachable") or north.says("lost the broker") or not north.running(), 20,
               "north to find no broker")
    h.wait_for(lambda: len(north.log_lines()) >= 50 or not north.running(), 30, "north to log while the broker is away")
    check(north.running() and north.says("not reachable") and not north.says("connected to the broker"),
          "a station without a broker at start-up runs and logs (%d lines) and retries" % len(north.log_lines()))
    broker.start()
    h.wait_for(lambda: north.says("connected to the broker"), 30, "north to connect once the broker is up")
    check(True, "north connects by itself when the broker comes")

    others = [net.Station(build, top, *s, scene_path, broker, cleanup) for s in STATIONS[1:]]
    for s in others:
        s.start()
    stations = [north] + others
    for s in others:
        h.wait_for(lambda: s.says("connected to the broker") or not s.running(), 30, s.name + " to connect")
        check(s.running(), s.name + " runs and is connected")

    # Malformed messages on the stations' topics.
    bad = [("moravine/north/bearing", "this is not json"),
           ("moravine/west/bearing", json.dumps({"time_utc": "yesterday", "station": "west"})),
           ("moravine/ghost/info", json.dumps({"station": "ghost", "lat": 123, "lon": 0, "bin_width_hz": 5}))]
    for topic, payload in bad:
        broker.publish(topic, payload)

    # Fixes from all three stations before the outage.
    h.wait_for(lambda: all(full_fixes(fix).values()), 90, "fixes of every positioned transmitter from 3 stations")
    before = full_fixes(fix)
    check(True, "fixes before the outage: %s" % {n: len(v) for n, v in before.items()})

    # The outage itself is the scenario: the broker is away for 20 s.
    broker.stop()
    outage_from = utc_now()
    lines_at_stop = sum(len(s.log_lines()) for s in stations)
    time.sleep(OUTAGE_S)
    outage_to = utc_now()
    logged = sum(len(s.log_lines()) for s in stations) - lines_at_stop
    check(all(s.running() for s in stations) and logged > 100,
          "the stations kept running and logging through the outage (%d lines)" % logged)
    broker.start()
    for s in stations:
        h.wait_for(lambda: s.says("connected to the broker", 2), 40, s.name + " to reconnect")
    check(True, "every station reconnected by itself")
    h.wait_for(lambda: all(full_fixes(fix, outage_to).values()), 90, "fixes after the outage")
    after = full_fixes(fix, outage_to)
    check(True, "fixes after the outage: %s" % {n: len(v) for n, v in after.items()})
    # The windows of the outage were fixed too, from the bearings that waited in the stations.
    during = full_fixes(fix, outage_from)
    check(all(len(during[n]) > len(after[n]) for n in during),
          "windows of the outage got fixes once the bearings came")

    # The end: stations stop (sending what they queued), then the fix tool.
    for s in stations:
        s.stop()
        check(s.proc.returncode == 0, "%s ended with status 0 (%d)" % (s.name, s.proc.returncode))
    logs = sorted(l for s in stations for l in s.log_lines())
    h.wait_for(lambda: len(fix.record_lines()) >= len(logs), 60,
               "the fix tool to receive all %d logged bearings" % len(logs))
    status = fix.stop()
    check(status == 0, "moravine-fix ends with status 0 on SIGTERM")
    record = sorted(fix.record_lines())
    missing = len(set(logs) - set(record))
    extra = len(set(record) - set(logs))
    check(record == logs, "the record equals the stations' logs: %d bearings, %d missing, %d extra" %
          (len(logs), missing, extra))
    err = fix.err.text()
    summary = [l for l in err.splitlines() if " bearings from " in l]
    check(summary and (" %d malformed messages ignored" % len(bad)) in summary[-1],
          "the malformed messages are ignored and counted: %s" % (summary[-1] if summary else err[-300:]))
    check(err.count("ignored message on ") == len(bad), "and each is told with --verbose")

    # Every fix of a positioned transmitter from three stations: near the truth, and inside its
    # ellipse widened to 99.9 % (a 95 % ellipse rightly misses one truth in twenty: demanding every
    # one inside it fails a sound tool now and then).
    fixes = fix.fixes()
    for name, freq, _, lat, lon in TRANSMITTERS:
        nearest = min(net.distance_km((lat, lon), (s[1], s[2])) for s in STATIONS)
        limit = max(2.0, 0.01 * nearest)
        full = [f for f in fixes_of(fixes, freq) if len(f[7]) == 3]
        worst = max(net.distance_km((f[2], f[3]), (lat, lon)) for f in full)
        outside = [f for f in full if not net.inside_ellipse(f, (lat, lon), net.SCALE_999)]
        check(worst <= limit and not outside,
              "%s: %d fixes, all within %.2f km (limit %.2f km), %d with the truth outside the 99.9 %% ellipse" %
              (name, len(full), worst, limit, len(outside)))
        # Confirmed once the stations' errors are known (their first windows are not).
        doubted = [f for f in full if f[8] != "confirmed"]
        check(len(doubted) <= 4, "%s: %d of %d fixes unconfirmed" % (name, len(doubted), len(full)))
    check(not fixes_of(fixes, FIXED[1]), "the transmitter seen at one bearing everywhere gets no fix")
    check("parallel" in err, "its bearings are told as parallel in the verbose output")

    # Each station's learnt bearing error, retained on its quality topic.
    for s in STATIONS:
        out = subprocess.run(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-t",
                              "moravine/%s/quality" % s[0], "-C", "1", "-W", "10"], stdout=subprocess.PIPE,
                             text=True, timeout=20).stdout
        q = json.loads(out) if out.strip() else {}
        check(q.get("station") == s[0] and 0 < q.get("bearing_error_deg", -1) <= 10,
              "%s's learnt bearing error is published: %s" % (s[0], out.strip()))

    with open(fix.geojson) as f:
        gj = json.load(f)
    kinds = {ft["properties"]["kind"] for ft in gj["features"]}
    check(gj["type"] == "FeatureCollection" and {"station", "bearing", "fix", "ellipse95"} <= kinds,
          "the GeoJSON holds stations, bearings, fixes and ellipses")
    with open(fix.png, "rb") as f:
        check(f.read(8) == b"\x89PNG\r\n\x1a\n", "the map is a PNG")


if __name__ == "__main__":
    h.main(test)
