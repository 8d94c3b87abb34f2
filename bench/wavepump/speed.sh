#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# wavepump's own speed: the whole process, writing into a directory where
# wavepump_sink deletes each capture file as it appears. Prints audio seconds per
# wall second (median of RUNS runs) for each source.
#   sh bench/wavepump/speed.sh [BUILD]     (RUNS=5 by default)
set -e
BUILD=${1:-build}
RUNS=${RUNS:-5}
PUMP=$(cd "$BUILD" && pwd)/wavepump
SINK=$(cd "$BUILD" && pwd)/wavepump_sink
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# A 16-bit stereo WAV of an hour of noise at 5513 Hz, made once (numpy, from make deps).
/usr/bin/python3 - "$WORK/hour.wav" <<'EOF'
import sys, wave
import numpy as np
rate, seconds = 5513, 3600
noise = np.random.default_rng(1).normal(0, 3000, (rate * seconds, 2)).clip(-32768, 32767)
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(rate)
    w.writeframes(noise.astype("<i2").tobytes())
EOF

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# measure NAME AUDIO_SECONDS wavepump-arguments...
measure() {
  name=$1 seconds=$2
  shift 2
  for i in $(seq "$RUNS"); do
    dir="$WORK/run"
    rm -rf "$dir" && mkdir "$dir"
    "$SINK" "$dir" 2>/dev/null &
    sink=$!
    start=$(date +%s.%N)
    (cd "$dir" && "$PUMP" "$@" 2>/dev/null)
    end=$(date +%s.%N)
    kill "$sink" && wait "$sink" 2>/dev/null || true
    echo "$seconds $start $end" | awk '{ printf "%.1f\n", $1 / ($3 - $2) }'
  done | median | awk -v n="$name" '{ printf "%-44s %10.0f x real time\n", n, $1 }'
}

measure "/wav: 1 h at 5513 Hz, /dt1" 3600 "/wav:$WORK/hour.wav" /fast /dt1
measure "/sim 1 h at 5513 Hz, /dt1" 3600 /sim /fast /sr5513 /dt1 /len:3600
measure "/sim 10 min at 192000 Hz, /dt1" 600 /sim /fast /sr192000 /dt1 /len:600
