#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Writes docs/demo.png: the demo scene under a private Xvfb, the recorder running
# as fast as moravine reads (wavepump /sim /fast), and the pointer on carrier 4
# in a column without a sferic, so that the read-out shows the carrier.
# Usage: scripts/screenshot.sh [BUILD_DIR] [SECONDS_OF_SCENE]
# 90 s of the scene fill the screen's width (20 s fill a fifth of it).
set -eu
BUILD=${1:-build}
SECONDS_OF_SCENE=${2:-90}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
exec python3 - "$BUILD" "$SECONDS_OF_SCENE" "$ROOT" <<'PY'
import os, subprocess, sys
build, seconds, root = os.path.abspath(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
sys.path.insert(0, os.path.join(root, "tests", "e2e"))
import harness as h

out = os.path.join(root, "docs", "demo.png")

def shoot(build, cleanup):
    x = h.Xvfb(cleanup)
    run = h.run_dir(cleanup, prefix="moravine-shot-")
    m = h.Moravine(build, x, run, cleanup).start(["SERVER=1", "SR=%d" % h.SR, "NOTONE"])
    h.Recorder(build, run, m.env, cleanup).run_fast(seconds)
    # A column without a sferic: the lowest level on the quiet row near 60 % of the way.
    m.point(10, h.bin_row(h.QUIET_BIN) - 2)
    levels = [r[2] for r in m.log()]
    near = range(int(len(levels) * 0.5), int(len(levels) * 0.7))
    column = min(near, key=lambda c: max(levels[c - 1:c + 2]))
    name, b, level, bearing = h.CARRIERS[3]
    m.point(column - 1, h.bin_row(b) - 2)
    text = m.readout_at(h.bin_row(b) - 2)[0]
    r = subprocess.run(["import", "-window", m.win, out], env=m.env)
    h.check(r.returncode == 0, "wrote %s (read-out %r)" % (out, text.rstrip()))
    m.key("q")
    m.wait_exit()

sys.argv = [sys.argv[0], build]
h.main(shoot)
PY
