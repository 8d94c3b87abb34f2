# SPDX-License-Identifier: GPL-3.0-or-later
"""Two regional brokers bridged into a central one with the bridge of
docs/network.md, three mosquittos on 127.0.0.1: stations on different
regional brokers fix a transmitter together at the central fix tool; the
central broker is stopped for 20 s and started again, and nothing is lost
(the fix tool's record equals the stations' logs)."""

import os
import re
import shutil
import tempfile
import time

import harness as h
from harness import check
import network as net
import test_network as scene_of

DOCS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "network.md")
# Two stations on the northern broker, one on the southern.
REGIONS = {"north": scene_of.STATIONS[:2], "south": scene_of.STATIONS[2:]}
OUTAGE_S = 20


def bridge_lines(central_port, region):
    """The bridge block of docs/network.md, for this region and the central broker here."""
    with open(DOCS) as f:
        text = f.read()
    block = re.search(r"```\n(# the bridge of a regional broker.*?)```", text, re.S)
    if not block:
        raise h.Failure("docs/network.md has no bridge configuration")
    conf = block.group(1).replace("central.example.org:1883", "127.0.0.1:%d" % central_port)
    return [l.replace("REGION", region) for l in conf.splitlines() if l.strip() and not l.startswith("#")]


def mixed_fixes(fix_tool, since=""):
    """Fixes of the positioned transmitters made with stations of both regions."""
    names = {r: {s[0] for s in st} for r, st in REGIONS.items()}
    return [f for f in fix_tool.fixes() if f[0] > since and all(set(f[7]) & n for n in names.values())]


def test(build, cleanup):
    if not os.access(os.path.join(build, "moravine-fix"), os.X_OK):
        raise h.Failure("moravine-fix not built in " + build)
    top = tempfile.mkdtemp(prefix="moravine-bridge-")
    if not os.environ.get("MORAVINE_E2E_KEEP"):
        cleanup.append(lambda: shutil.rmtree(top, ignore_errors=True))
    scene_path = os.path.join(top, "scene.json")
    net.write_scene(scene_path, scene_of.scene())

    central = net.Broker(top, cleanup)
    central.start()
    regional = {r: net.Broker(top, cleanup, extra=bridge_lines(central.port, r)) for r in REGIONS}
    for b in regional.values():
        b.start()
    fix = net.FixTool(build, top, central, cleanup)
    fix.start()
    h.wait_for(lambda: "connected to the broker" in fix.err.text(), 20, "moravine-fix to connect")

    stations = []
    for region, members in REGIONS.items():
        for s in members:
            stations.append(net.Station(build, top, *s, scene_path, regional[region], cleanup))
            stations[-1].start()
    for s in stations:
        h.wait_for(lambda: s.says("connected to the broker") or not s.running(), 30, s.name + " to connect")
    check(all(s.running() for s in stations), "the stations run, each connected to its regional broker")

    h.wait_for(lambda: mixed_fixes(fix), 90, "a fix from stations of both regions")
    first = mixed_fixes(fix)[0]
    check(True, "stations of both regions fix together at the central tool: %s" % ",".join(map(str, first[:4] + (
        ";".join(first[7]),))))

    # The outage: the central broker (and with it both bridges and the fix tool's link) away for 20 s.
    central.stop()
    lines_at_stop = sum(len(s.log_lines()) for s in stations)
    time.sleep(OUTAGE_S)
    outage_to = scene_of.utc_now()
    logged = sum(len(s.log_lines()) for s in stations) - lines_at_stop
    check(all(s.running() for s in stations) and logged > 100,
          "the stations kept running and logging through the outage (%d lines)" % logged)
    central.start()
    h.wait_for(lambda: mixed_fixes(fix, outage_to), 90, "fixes from both regions after the outage")
    check(True, "fixes from both regions after the outage: %d" % len(mixed_fixes(fix, outage_to)))

    for s in stations:
        s.stop()
        check(s.proc.returncode == 0, "%s ended with status 0 (%d)" % (s.name, s.proc.returncode))
    logs = sorted(l for s in stations for l in s.log_lines())
    h.wait_for(lambda: len(fix.record_lines()) >= len(logs), 60,
               "the fix tool to receive all %d logged bearings through the bridges" % len(logs))
    check(fix.stop() == 0, "moravine-fix ends with status 0 on SIGTERM")
    record = sorted(fix.record_lines())
    missing = len(set(logs) - set(record))
    extra = len(set(record) - set(logs))
    check(record == logs, "the record equals the stations' logs across the bridges and the outage: %d bearings, "
          "%d missing, %d extra" % (len(logs), missing, extra))
    summary = [l for l in fix.err.text().splitlines() if " bearings from " in l]
    check(summary and " 0 missing" in summary[-1], "no message missing in the stations' numbering: %s" %
          (summary[-1] if summary else ""))


if __name__ == "__main__":
    h.main(test)
