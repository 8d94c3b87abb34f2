#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""make network-demo: the demo prints the live map's address and hands that
address to the desktop's browser ($BROWSER here, a script that notes it); the
page at that address, in a real browser, shows the demo's three stations, their
lines and a fix with no console error; SIGTERM ends the demo with status 0 and
its summary.

Usage: test_network_demo.py BUILD_DIR."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

import browser as b
import harness as h
from harness import check

HERE = os.path.dirname(os.path.abspath(__file__))
DEMO = os.path.join(HERE, "..", "..", "scripts", "network_demo.py")


def test(build, cleanup):
    if not b.available():
        raise h.Failure("chromium and chromedriver are not installed (make deps installs them)")
    top = tempfile.mkdtemp(prefix="moravine-network-demo-")
    cleanup.append(lambda: shutil.rmtree(top, ignore_errors=True))
    opened = os.path.join(top, "opened")
    opener = os.path.join(top, "open-page")
    with open(opener, "w") as f:
        f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> %s\n' % opened)
    os.chmod(opener, 0o755)
    env = dict(os.environ, BROWSER=opener, DISPLAY=os.environ.get("DISPLAY") or ":0")
    out = open(os.path.join(top, "out"), "w+")
    demo = subprocess.Popen([sys.executable, os.path.abspath(DEMO), build, "600"], cwd=top, env=env,
                            stdout=out, stderr=subprocess.STDOUT, start_new_session=True)

    def stop():
        if demo.poll() is None:
            os.killpg(demo.pid, signal.SIGKILL)
            demo.wait()
    cleanup.append(stop)
    text = lambda: open(out.name).read()  # noqa: E731
    said = h.wait_for(lambda: re.search(r"the live map: (http://127\.0\.0\.1:\d+/\S*)", text()) or demo.poll() is not None,
                      60, "the demo to print the map's address")
    check(demo.poll() is None, "the demo runs: %s" % text()[-400:])
    url = said.group(1)
    check(True, "the demo prints the map's address %s" % url)
    h.wait_for(lambda: os.path.exists(opened), 20, "the desktop's browser to be asked to open the page")
    check(open(opened).read().split() == [url], "the browser is asked to open that address once: %s"
          % open(opened).read().split())

    br = b.Browser(cleanup)
    br.open(url)
    state = lambda: br.script("return window.moravineMap")  # noqa: E731
    h.wait_for(lambda: state()["stations"] == 3 and state()["lines"] >= 3 and state()["fixes"], 180,
               "the demo's three stations, their lines and a fix on the page")
    s = state()
    check(True, "the page shows %d stations, %d lines, %d fixes" % (s["stations"], s["lines"], len(s["fixes"])))
    check(not br.console_errors(), "no console error: %s" % br.console_errors())

    os.kill(demo.pid, signal.SIGTERM)
    h.wait_for(lambda: demo.poll() is not None, 60, "the demo to stop after SIGTERM")
    check(demo.returncode == 0, "SIGTERM ends the demo with status 0 (%s)" % demo.returncode)
    check("fixes:" in text() and "map:" in text(), "it ends with where its fixes and map are")


if __name__ == "__main__":
    h.main(test)
