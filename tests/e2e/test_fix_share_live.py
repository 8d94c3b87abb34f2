# SPDX-License-Identifier: GPL-3.0-or-later
"""Two instances of moravine-fix, --share 1/2 and 2/2, on a real mosquitto with
the users and topic ACL of docs/network.md, under three simulated stations
that see a transmitter in each share's part of the range: each share tells the
other what it learns of the stations (retained, moravine-fix/share/K-of-N/STATION),
counts the other's in, and share 1 publishes the stations' quality from what
both have learnt."""

import json
import os
import shutil
import subprocess
import tempfile

import harness as h
from harness import check
import network as net

BIN = h.SR / h.N
STATIONS = [("north", 51.50, 9.90), ("west", 50.20, 7.20), ("south", 49.00, 10.30)]
# floor(F / 100 Hz) mod 2: 136307.6 Hz falls to share 2, 136684.4 Hz to share 1.
TRANSMITTERS = [("alpha", h.BASE + 150 * BIN, -30, 50.10, 9.00), ("bravo", h.BASE + 220 * BIN, -33, 51.00, 8.00)]
PASSWORD = "share-e2e-secret"


def share_of(freq):
    return int(freq // 100) % 2 + 1


def retained(broker, topic, pw):
    """The retained messages under topic (a filter), by topic."""
    r = subprocess.run(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-u", "fixer", "-P", pw,
                        "-t", topic, "-v", "--retained-only", "-W", "2"], stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL, text=True, timeout=20)
    out = {}
    for line in r.stdout.splitlines():
        t, _, payload = line.partition(" ")
        try:
            out[t] = json.loads(payload)
        except ValueError:
            pass
    return out


def test(build, cleanup):
    top = tempfile.mkdtemp(prefix="moravine-share-live-")
    if not os.environ.get("MORAVINE_E2E_KEEP"):
        cleanup.append(lambda: shutil.rmtree(top, ignore_errors=True))
    check({share_of(f) for _, f, _, _, _ in TRANSMITTERS} == {1, 2}, "one transmitter in each share")
    scene = os.path.join(top, "scene.json")
    net.write_scene(scene, {"base_hz": h.BASE, "noise_db": -95, "transmitters": [
        {"name": n, "freq_hz": round(f, 3), "level_db": l, "lat": la, "lon": lo} for n, f, l, la, lo in TRANSMITTERS]})
    broker = net.Broker(top, cleanup, users={u: PASSWORD for u in ["fixer"] + [s[0] for s in STATIONS]})
    broker.start()
    pw = os.path.join(top, "password")
    with open(pw, "w") as f:
        f.write(PASSWORD + "\n")
    os.chmod(pw, 0o600)

    shares = []
    for k in (1, 2):
        d = os.path.join(top, "share%d" % k)
        os.makedirs(d)
        fix = net.FixTool(build, d, broker, cleanup, ["--share", "%d/2" % k, "--id", "share-%d" % k,
                                                       "--mqtt-user", "fixer", "--mqtt-password-file", pw])
        fix.start()
        shares.append(fix)
    for k, fix in enumerate(shares, 1):
        h.wait_for(lambda: "connected to the broker" in fix.err.text(), 20, "share %d to connect" % k)

    os.environ["MORAVINE_MQTT_PASSWORD"] = PASSWORD
    try:
        stations = [net.Station(build, top, n, la, lo, scene, broker, cleanup, ["--mqtt-user", n])
                    for n, la, lo in STATIONS]
        for s in stations:
            s.start()
    finally:
        del os.environ["MORAVINE_MQTT_PASSWORD"]

    # Each share fixes its own transmitter, and tells what it learnt of every station.
    for k, fix in enumerate(shares, 1):
        h.wait_for(lambda: any(len(f[7]) == 3 for f in fix.fixes()), 120, "share %d to fix its transmitter" % k)
        freqs = {round(f[1]) for f in fix.fixes()}
        check(all(share_of(f) == k for f in freqs), "share %d fixes only its part of the range: %s" % (k, sorted(freqs)))

    def told():
        got = retained(broker, "moravine-fix/share/#", PASSWORD)
        want = ["moravine-fix/share/%d-of-2/%s" % (k, s[0]) for k in (1, 2) for s in STATIONS]
        return got if all(t in got and got[t].get("excess_n", 0) > 0 for t in want) else None
    got = h.wait_for(told, 60, "both shares to publish what they learnt of every station", interval=1)
    check(all(m["share"] in ("1/2", "2/2") and m["station"] == t.rsplit("/", 1)[1] for t, m in got.items()),
          "each share's sums are retained under its own topic, through the ACL")

    # Share 1's quality topics hold what both learnt: more windows than its own.
    def merged():
        q = retained(broker, "moravine/+/quality", PASSWORD)
        own = retained(broker, "moravine-fix/share/1-of-2/+", PASSWORD)
        ok = {}
        for n, _, _ in STATIONS:
            mine = own.get("moravine-fix/share/1-of-2/" + n, {}).get("excess_n", 0)
            theirs = q.get("moravine/%s/quality" % n, {})
            if not (mine > 0 and theirs.get("checked_windows", 0) > mine + 0.5):
                return None
            ok[n] = (mine, theirs["checked_windows"])
        return ok
    windows = h.wait_for(merged, 60, "share 1's quality topics to count share 2's windows", interval=1)
    print("  ok: share 1 publishes each station's quality from both shares (own, all windows): %s" % windows)

    for fix in shares:
        check(fix.stop() == 0, "a share ends with status 0 on SIGTERM")
        check("ignored message on moravine-fix/share" not in fix.err.text(), "no share message was ignored")


if __name__ == "__main__":
    h.main(test)
