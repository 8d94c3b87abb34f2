#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# make demo [ARGS='KEY=value ...']: the waterfall on the simulated station. The recorder wavepump plays
# the station into capture files in ./demo-run; moravine reads them (SERVER=1)
# in this terminal's display. Snapshots and exports land in ./demo-run too.
set -u
BUILD=${1:-build}
[ $# -gt 0 ] && shift  # the rest: keys for moravine (make demo ARGS='NB=2000')

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "make demo: no display: neither DISPLAY nor WAYLAND_DISPLAY is set." >&2
    echo "Run it in a graphical session (or over ssh -X); scripts/screenshot.sh shows the scene under Xvfb." >&2
    exit 1
fi
for prog in moravine wavepump; do
    if [ ! -x "$BUILD/$prog" ]; then
        echo "make demo: $BUILD/$prog is not built (run make)." >&2
        exit 1
    fi
done
BUILD=$(cd "$BUILD" && pwd)

mkdir -p demo-run
cd demo-run || exit 1
rm -f audio.dat  # a capture file left over from an earlier run

"$BUILD/wavepump" /sim /sr5513 /dt1 &
PUMP=$!
stop_recorder() {
    kill "$PUMP" 2>/dev/null
    wait "$PUMP" 2>/dev/null
}
trap stop_recorder EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

echo "The simulated station (docs/simulated-station.md): point at a line and read it at the top left;"
echo "q quits. Files are written into $(pwd)."
"$BUILD/moravine" SERVER=1 SR=5513 "$@"
