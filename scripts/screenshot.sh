#!/bin/sh
# Writes docs/demo.png: the demo scene under a private Xvfb, the recorder running
# as fast as moravine reads (wavepump /sim /fast), the pointer on carrier 4 so
# that the read-out shows it. Usage: scripts/screenshot.sh [BUILD_DIR] [SECONDS]
set -eu
BUILD=${1:-build}
SECONDS_OF_SCENE=${2:-20}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
exec python3 - "$BUILD" "$SECONDS_OF_SCENE" "$ROOT/docs/demo.png" <<'PY'
import os, subprocess, sys
root = os.path.dirname(os.path.dirname(os.path.abspath(sys.argv[3])))
sys.path.insert(0, os.path.join(root, "tests", "e2e"))
import harness as h

build, seconds, out = os.path.abspath(sys.argv[1]), int(sys.argv[2]), sys.argv[3]

def shoot(build, cleanup):
    x = h.Xvfb(cleanup)
    run = h.run_dir(cleanup, prefix="moravine-shot-")
    m = h.Moravine(build, x, run, cleanup).start(["SERVER=1", "SR=%d" % h.SR, "NOTONE"])
    h.Recorder(build, run, m.env, cleanup).run_fast(seconds)
    name, b, level, bearing = h.CARRIERS[3]
    m.point(int(seconds * h.SR / 512 * 0.6), h.bin_row(b) - 2)
    r = subprocess.run(["import", "-window", m.win, out], env=m.env)
    h.check(r.returncode == 0, "wrote " + out)
    m.key("q")
    m.wait_exit()

sys.argv = [sys.argv[0], build]
h.main(shoot)
PY
