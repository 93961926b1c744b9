#!/usr/bin/env bash
# The live stream for an hour: heartmon --demo --serve alone for ALONE_SECONDS (default 300),
# then 30 clients and one that stalls for 3600 s (tests/stream_load_test.sh around
# bench/stream_clients.py), with the same figures as the short form: samples and messages lost
# or reordered, byte -> client p50/p99/max, heartmon's CPU alone and with the clients, and the
# stalled client cut. Exit status 1 when anything was lost or reordered or p99 is over 5 ms.
#   [ALONE_SECONDS=S] bench/stream_hour.sh [--build DIR] [--clients N] [--seconds S] [--cores LIST]
#   --build DIR    where heartmon and heartmon-sim are (default build; a Release build for CPU)
#   --clients N    default 30
#   --seconds S    the clients' time (default 3600)
#   --cores LIST   run it all on these cores (taskset -c LIST), e.g. 12-14
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build
clients=30
seconds=3600
cores=
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build_dir=$2 && shift ;;
    --clients) clients=$2 && shift ;;
    --seconds) seconds=$2 && shift ;;
    --cores) cores=$2 && shift ;;
    *)
        sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'
        exit 2
        ;;
    esac
    shift
done

export ALONE_SECONDS=${ALONE_SECONDS:-300}
run=(bash tests/stream_load_test.sh "$(realpath "$build_dir")/heartmon" "$PWD" "$clients" "$seconds")
echo "== heartmon alone ${ALONE_SECONDS} s, then $clients clients for $seconds s (started $(date -u +%H:%M:%S) UTC)"
if [ -n "$cores" ]; then
    exec taskset -c "$cores" "${run[@]}"
fi
exec "${run[@]}"
