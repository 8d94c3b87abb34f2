#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs every fuzz program of BUILD for SECONDS each, JOBS at a time, seeded with
# the committed corpus (which it leaves unchanged: new inputs go to
# BUILD/corpus/<name>/). A finding is kept in BUILD/findings/<name>/; the line
# per target gives its executions. Exit status 1 when anything was found.
# TARGETS (blank-separated names) runs only those.
#   sh scripts/fuzz.sh BUILD SECONDS [JOBS [TARGETS]]
set -u
build=${1:?usage: fuzz.sh BUILD SECONDS [JOBS [TARGETS]]}
seconds=${2:?usage: fuzz.sh BUILD SECONDS [JOBS [TARGETS]]}
jobs=${3:-1}
only=${4:-}
src=$(cd "$(dirname "$0")/.." && pwd)

run_one() {
    name=$1
    prog="$build/${name}_fuzz"
    mkdir -p "$build/corpus/$name" "$build/findings/$name" "$build/logs"
    rm -f "$build/logs/$name.log" "$build/logs/$name.status"
    # A memory or time limit far beyond what an input needs is a finding too.
    "$prog" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=10 \
        -print_final_stats=1 -artifact_prefix="$build/findings/$name/" \
        "$build/corpus/$name" "$src/fuzz/corpus/$name" >"$build/logs/$name.log" 2>&1
    echo $? >"$build/logs/$name.status"
}

names=""
for f in "$src"/fuzz/*_fuzz.cpp; do
    n=$(basename "$f" _fuzz.cpp)
    case " $only " in
    "  " | *" $n "*) names="$names $n" ;;
    esac
done
[ -n "$names" ] || { echo "fuzz.sh: no fuzz target named: $only" >&2; exit 2; }

running=0
for n in $names; do
    run_one "$n" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait
        running=0
    fi
done
wait

found=0
printf '%-14s %12s %10s  %s\n' target executions "exec/s" result
for n in $names; do
    log="$build/logs/$n.log"
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    if [ "$(cat "$build/logs/$n.status")" = 0 ] && [ -z "$(ls -A "$build/findings/$n")" ]; then
        result="no finding"
    else
        result="FINDING: see $log and $build/findings/$n/"
        found=1
    fi
    printf '%-14s %12s %10s  %s\n' "$n" "${execs:-?}" "${rate:-?}" "$result"
done
exit $found
