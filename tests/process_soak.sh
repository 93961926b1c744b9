#!/usr/bin/env bash
# The whole program for minutes on the sensor simulator: its memory and open descriptors must
# not grow, and it must end cleanly (status 0) when its input ends.
#   tests/process_soak.sh [--seconds N] [--build DIR]
#   --seconds N   how long heartmon runs (default 300; the test suite runs 30)
#   --build DIR   where heartmon and heartmon-sim are (default build)
# No display is needed: SDL's dummy video driver stands in for the window. Standard input is a
# pipe whose end stops the program as "Q" does. Prints resident size and descriptors every 10 s,
# and the peak resident size at the end.
set -euo pipefail

seconds=300
build_dir=build
while [ $# -gt 0 ]; do
    case "$1" in
    --seconds) seconds=$2 && shift ;;
    --build) build_dir=$2 && shift ;;
    *)
        sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'
        exit 2
        ;;
    esac
    shift
done

scratch=$(mktemp -d)
sim_pid=
monitor_pid=
cleanup() {
    [ -n "$monitor_pid" ] && kill "$monitor_pid" 2>/dev/null || true
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT

"$build_dir/heartmon-sim" --link "$scratch/com2" --bpm 72 >/dev/null &
sim_pid=$!
for _ in $(seq 100); do [ -e "$scratch/com2" ] && break; sleep 0.1; done
[ -e "$scratch/com2" ] || { echo "process_soak: the simulator made no link" >&2; exit 1; }

mkfifo "$scratch/keys"
SDL_VIDEODRIVER=dummy "$build_dir/heartmon" --com1 "$scratch/no-such-port" --com2 "$scratch/com2" \
    <"$scratch/keys" >/dev/null 2>"$scratch/heartmon.err" &
monitor_pid=$!
# Held open for writing until the end; closing it is the end of the program's input.
exec 3>"$scratch/keys"

field() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$monitor_pid/status"; }
descriptors() { ls "/proc/$monitor_pid/fd" | wc -l; }

# The level after start-up is the one to keep.
sleep 5
start_rss=$(field VmRSS)
start_fds=$(descriptors)
echo "process_soak: after start-up: resident ${start_rss} kB, ${start_fds} descriptors"
elapsed=5
while [ "$elapsed" -lt "$seconds" ]; do
    step=$((seconds - elapsed < 10 ? seconds - elapsed : 10))
    sleep "$step"
    elapsed=$((elapsed + step))
    kill -0 "$monitor_pid" 2>/dev/null || { echo "process_soak: heartmon ended early" >&2; cat "$scratch/heartmon.err" >&2; exit 1; }
    echo "process_soak: ${elapsed} s: resident $(field VmRSS) kB, $(descriptors) descriptors"
done
end_rss=$(field VmRSS)
end_fds=$(descriptors)
peak_rss=$(field VmHWM)

exec 3>&-
status=0
wait "$monitor_pid" || status=$?
monitor_pid=
echo "process_soak: ${seconds} s: resident ${start_rss} kB -> ${end_rss} kB (peak ${peak_rss} kB)," \
    "descriptors ${start_fds} -> ${end_fds}, exit status ${status}"

failed=0
if [ "$status" -ne 0 ]; then echo "process_soak: FAIL: exit status $status" >&2; failed=1; fi
if [ "$end_rss" -gt $((start_rss + 2048)) ]; then echo "process_soak: FAIL: resident size grew" >&2; failed=1; fi
if [ "$end_fds" -ne "$start_fds" ]; then echo "process_soak: FAIL: descriptors changed" >&2; failed=1; fi
exit "$failed"
