# SPDX-License-Identifier: GPL-3.0-or-later
"""make network-demo: a simulated network on this machine. A private mosquitto
on a free loopback port, three stations 240-280 km apart (each a headless
moravine fed by its own wavepump /sim with the scene docs/network-scene.json at
its place, in its own directory), and moravine-fix drawing the map and serving
the live map page, which is opened in the desktop's browser (its address is
printed either way). The broker admits only its users under the topic ACL of
docs/network.md: moravine-fix logs in as "fixer", each station as its own name.

Runs for SECONDS (default 60, or until Ctrl-C), then stops everything it
started; the map, GeoJSON, fixes and logs stay in ./network-demo-run."""

import os
import re
import secrets
import shutil
import signal
import sys
import time
import webbrowser

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness as h  # noqa: E402
import network as net  # noqa: E402

STATIONS = [("north", 51.50, 9.90), ("west", 50.20, 7.20), ("south", 49.00, 10.30)]


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60
    for prog in ("moravine", "wavepump", "moravine-fix"):
        if not os.access(os.path.join(build, prog), os.X_OK):
            sys.exit("make network-demo: %s/%s is not built (run make)" % (build, prog))
    top = os.path.abspath("network-demo-run")
    shutil.rmtree(top, ignore_errors=True)
    os.makedirs(top)
    scene = os.path.abspath(os.path.join(HERE, "..", "docs", "network-scene.json"))
    cleanup = []
    # Ctrl-C and SIGTERM end the wait below; the finally stops what was started.
    signal.signal(signal.SIGTERM, lambda *_: (_ for _ in ()).throw(KeyboardInterrupt()))
    # One password for the demo's users, in a file only we may read.
    password = secrets.token_hex(16)
    pw = os.path.join(top, "password")
    with open(os.open(pw, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "w") as f:
        f.write(password + "\n")

    def login(user):
        return ["--mqtt-user", user, "--mqtt-password-file", pw]
    try:
        broker = net.Broker(top, cleanup, users={u: password for u in ["fixer"] + [n for n, _, _ in STATIONS]})
        broker.start()
        fix = net.FixTool(build, top, broker, cleanup, login("fixer") + ["--http", "127.0.0.1:0"])
        fix.start()
        h.wait_for(lambda: "connected to the broker" in fix.err.text(), 20, "moravine-fix to connect")
        page = re.search(r"the live map is at (\S+)", fix.err.text()).group(1)
        # Each station's newest waterfall on the map, every 20 s.
        grab = ["--grab", "waterfall-%H%M%S.png", "--grab-every", "20", "--grab-keep", "3"]
        stations = [net.Station(build, top, n, la, lo, scene, broker, cleanup, login(n) + grab)
                    for n, la, lo in STATIONS]
        for s in stations:
            s.start()
        print("broker on %s; stations %s; map in %s (refreshed as fixes come)" %
              (broker.address, ", ".join(s.name for s in stations), fix.png))
        print("the live map: %s" % page)
        if os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY"):
            webbrowser.open(page)
        print("running %.0f s (Ctrl-C ends it earlier)" % seconds)
        try:
            time.sleep(seconds)
        except KeyboardInterrupt:
            pass
        for s in stations:
            s.stop()
        fix.stop()
    except h.Failure as e:
        print("make network-demo: %s" % e, file=sys.stderr)
        return 1
    finally:
        for fn in reversed(cleanup):
            fn()
    print(open(fix.err.path).read().strip().splitlines()[-1])
    print("fixes: %s\nmap:   %s\ngeojson: %s" % (fix.out, fix.png, fix.geojson))
    return 0


if __name__ == "__main__":
    sys.exit(main())
