#!/usr/bin/env bash
# An hour with nothing lost: two heartmons in real windows under Xvfb, each on its own
# heartmon-sim (the same fixed seed, 960 bytes a second), one recording raw bytes and one EDF+,
# both with --log, a hold and a port switch every few minutes. At the end each recording must
# hold every byte its simulator sent (its --tee file) from heartmon's first read on, none twice,
# none out of order; only what was sent while the other (silent) port was in use is left out,
# and counted apart. The EDF+ recording is read with EDFlib and must hold the log's events; each
# log must hold every beat the simulator made, none extra (bench/compare_recording.py). Prints
# resident memory, descriptors and CPU (each heartmon, the X server) as it goes, and what a
# SIGKILL leaves: a recording EDFlib opens at once. Exit status 1 when a byte is lost, doubled
# or out of order, a beat is missing or extra, or memory or descriptors grew. Each heartmon
# also measures its trace (HEARTMON_LATENCY_LOG): byte to presented frame, and what the trace
# skipped as stale.
#   bench/hour_run.sh [--seconds N] [--build DIR] [--allow-loss] [--sync-ms MS] [--no-keys]
#   --seconds N   how long heartmon runs (default 3600; the test command runs 60)
#   --build DIR   where heartmon, heartmon-sim, edf_dump and libslow_sync.so are (default build)
#   --allow-loss  lost bytes are counted but not a failure (doubled or out of order still are)
#   --keep        leave the recordings, logs and simulator copies in the working folder (named)
#   --sync-ms MS  a slow storage: every fsync and fdatasync of heartmon takes MS ms longer
#                 (LD_PRELOAD=libslow_sync.so, built with the tests)
#   --no-keys     no hold and no port switch: the trace's figures are the storage's alone
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=3600
build_dir=build
allow_loss=0
keep=0
sync_ms=0
keys=1
while [ $# -gt 0 ]; do
    case "$1" in
    --seconds) seconds=$2 && shift ;;
    --build) build_dir=$2 && shift ;;
    --allow-loss) allow_loss=1 ;;
    --keep) keep=1 ;;
    --sync-ms) sync_ms=$2 && shift ;;
    --no-keys) keys=0 ;;
    *)
        sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//'
        exit 2
        ;;
    esac
    shift
done
heartmon=$build_dir/heartmon
sim=$build_dir/heartmon-sim
edf_dump=$build_dir/edf_dump
for program in "$heartmon" "$sim" "$edf_dump" Xvfb xdotool python3; do
    command -v "$program" >/dev/null || {
        echo "hour_run.sh: $program is missing (build first; setup.sh lists the packages)" >&2
        exit 2
    }
done
# What heartmon runs with: the slow storage, when asked for.
slow_storage=()
if [ "$sync_ms" -gt 0 ]; then
    [ -e "$build_dir/libslow_sync.so" ] || {
        echo "hour_run.sh: $build_dir/libslow_sync.so is missing (build the tests)" >&2
        exit 2
    }
    slow_storage=(LD_PRELOAD="$(realpath "$build_dir/libslow_sync.so")" SLOW_SYNC_MS="$sync_ms")
fi
# A hold and a port switch every five minutes; in a short run, one of each.
every_s=300
[ "$seconds" -lt 600 ] && every_s=$((seconds / 2))
sample_s=60
[ "$seconds" -lt 600 ] && sample_s=10

. bench/background.sh
tmp=$(mktemp -d)
cleanup() {
    stop_started
    if [ "$keep" -eq 1 ]; then
        echo "hour_run.sh: the files are in $tmp"
    else
        rm -rf "$tmp"
    fi
}
trap cleanup EXIT
cpu_ticks() { # utime + stime of the processes, in clock ticks
    local total=0 pid fields field
    for pid in "$@"; do
        fields=$(sed 's/^.*) //' "/proc/$pid/stat")
        read -r -a field <<<"$fields"
        total=$((total + field[11] + field[12]))
    done
    echo "$total"
}
rss_kib() { awk '$1 == "VmRSS:" { print $2 }' "/proc/$1/status"; }
descriptors() { find "/proc/$1/fd" -mindepth 1 -maxdepth 1 | wc -l; }
percent() { awk "BEGIN { printf \"%.2f\", 100 * ($1) / $ticks_per_s / $2 }"; }

: >"$tmp/display"
Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp 9>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
started+=("$xvfb")
wait_for 10 test -s "$tmp/display"
export DISPLAY=:$(head -n 1 "$tmp/display")

# Two pairs, the same but for the recording's format: "raw" and "edf".
pairs=(raw edf)
declare -A sim_pid heartmon_pid window sim_start_ns record
record[raw]=$tmp/raw/received.raw
record[edf]=$tmp/edf/received.edf
for pair in "${pairs[@]}"; do
    mkdir "$tmp/$pair"
    "$sim" --rate 960 --bpm 72 --seed 16 --link "$tmp/$pair/com2" --tee "$tmp/$pair/sent.raw" \
        >/dev/null 2>"$tmp/$pair/sim.err" &
    sim_pid[$pair]=$!
    sim_start_ns[$pair]=$(date +%s%N)
    started+=("${sim_pid[$pair]}")
    wait_for 10 test -e "$tmp/$pair/com2"
    : >"$tmp/$pair/away"
    env "${slow_storage[@]}" HEARTMON_LATENCY_LOG="$tmp/$pair/latency" SDL_VIDEODRIVER=x11 \
        "$heartmon" --com1 "$tmp/no-such-port" --com2 "$tmp/$pair/com2" \
        --record "${record[$pair]}" --log "$tmp/$pair/beats.log" \
        </dev/null >/dev/null 2>"$tmp/$pair/heartmon.err" &
    heartmon_pid[$pair]=$!
    started+=("${heartmon_pid[$pair]}")
    wait_for 10 xdotool search --onlyvisible --pid "${heartmon_pid[$pair]}" >/dev/null
    window[$pair]=$(xdotool search --onlyvisible --pid "${heartmon_pid[$pair]}" | head -n 1)
done
# Seconds since a pair's simulator started, the clock its pacing (960 bytes a second) keeps.
stream_s() { awk "BEGIN { printf \"%.3f\", ($(date +%s%N) - ${sim_start_ns[$1]}) / 1e9 }"; }
press() { # press KEY: to every window
    local pair
    for pair in "${pairs[@]}"; do
        xdotool windowfocus --sync "${window[$pair]}" key "$1"
    done
}
switch_away() { # the first port, and back two seconds later
    local pair
    declare -A away
    press c
    for pair in "${pairs[@]}"; do
        away[$pair]=$(stream_s "$pair")
    done
    sleep 2
    press c
    for pair in "${pairs[@]}"; do
        echo "${away[$pair]} $(stream_s "$pair")" >>"$tmp/$pair/away"
    done
}
sample() { # sample ELAPSED SECONDS: a line of figures for the last SECONDS
    local pair line="$(printf '%8s' "$1")" now
    for pair in "${pairs[@]}"; do
        now=$(cpu_ticks "${heartmon_pid[$pair]}")
        line+=$(printf ' %10s %5s %8s' "$(rss_kib "${heartmon_pid[$pair]}")" \
            "$(descriptors "${heartmon_pid[$pair]}")" "$(percent "$now - ${ticks[$pair]}" "$2")")
        ticks[$pair]=$now
    done
    now=$(cpu_ticks "$xvfb")
    echo "$line $(printf '%8s' "$(percent "$now - ${ticks[x]}" "$2")")"
    ticks[x]=$now
}

# The level after start-up is the one to keep.
sleep 5
ticks_per_s=$(getconf CLK_TCK)
declare -A start_rss start_fds ticks
for pair in "${pairs[@]}"; do
    start_rss[$pair]=$(rss_kib "${heartmon_pid[$pair]}")
    start_fds[$pair]=$(descriptors "${heartmon_pid[$pair]}")
    ticks[$pair]=$(cpu_ticks "${heartmon_pid[$pair]}")
done
ticks[x]=$(cpu_ticks "$xvfb")
printf '%8s %10s %5s %8s %10s %5s %8s %8s\n' "" raw: "" "" edf: "" "" "X server"
printf '%8s %10s %5s %8s %10s %5s %8s %8s\n' elapsed "RSS kB" fds "CPU %" "RSS kB" fds "CPU %" "CPU %"
printf '%8s %10s %5s %8s %10s %5s %8s %8s\n' 5 "${start_rss[raw]}" "${start_fds[raw]}" - \
    "${start_rss[edf]}" "${start_fds[edf]}" - -
elapsed=5
next_event=$every_s
while [ "$elapsed" -lt "$seconds" ]; do
    step=$((seconds - elapsed < sample_s ? seconds - elapsed : sample_s))
    if [ "$keys" -eq 1 ] && [ "$elapsed" -ge "$next_event" ] &&
        [ "$((seconds - elapsed))" -ge 20 ]; then
        # The hold starts at the end of the line in progress (a line is 7.8 s) and lasts until
        # the next key: about 4 s. The switch goes to the silent first port and back.
        step=20
        press h
        sleep 12
        press space
        sleep 2
        switch_away
        sleep 4
        next_event=$((next_event + every_s))
    else
        sleep "$step"
    fi
    elapsed=$((elapsed + step))
    for pair in "${pairs[@]}"; do
        kill -0 "${heartmon_pid[$pair]}" 2>/dev/null || {
            echo "hour_run.sh: heartmon ($pair) ended early:" >&2
            cat "$tmp/$pair/heartmon.err" >&2
            exit 1
        }
    done
    sample "$elapsed" "$step"
done
declare -A end_rss end_fds
for pair in "${pairs[@]}"; do
    end_rss[$pair]=$(rss_kib "${heartmon_pid[$pair]}")
    end_fds[$pair]=$(descriptors "${heartmon_pid[$pair]}")
done

# The simulators pause first, so that they send nothing more; heartmon reads what is queued,
# then a stop signal ends it cleanly; then the simulator ends and writes out its copy.
failed=0
declare -A sim_stop_ns
for pair in "${pairs[@]}"; do
    kill -STOP "${sim_pid[$pair]}"
    sim_stop_ns[$pair]=$(date +%s%N)
done
sleep 2
for pair in "${pairs[@]}"; do
    kill -TERM "${heartmon_pid[$pair]}"
    status=0
    wait "${heartmon_pid[$pair]}" || status=$?
    kill -TERM "${sim_pid[$pair]}"
    kill -CONT "${sim_pid[$pair]}"
    wait "${sim_pid[$pair]}" || true
    echo "$pair: resident ${start_rss[$pair]} kB -> ${end_rss[$pair]} kB," \
        "descriptors ${start_fds[$pair]} -> ${end_fds[$pair]}, heartmon exit status ${status}"
    sed 's/^/  /' "$tmp/$pair/heartmon.err"
    [ "$status" -eq 0 ] || { echo "FAIL: heartmon ended with status $status" >&2 && failed=1; }
    [ "${end_rss[$pair]}" -le $((start_rss[$pair] + 2048)) ] ||
        { echo "FAIL: resident size grew" >&2 && failed=1; }
    [ "${end_fds[$pair]}" -eq "${start_fds[$pair]}" ] ||
        { echo "FAIL: descriptors changed" >&2 && failed=1; }
done

# The trace: byte to presented frame, and the stale input it skipped (at 960 bytes a second a
# byte is 1.04 ms of the signal).
trace_value() { awk -v key="$2" '$1 == key { print $2 }' "$tmp/$1/latency"; } # PAIR KEY
for pair in "${pairs[@]}"; do
    gap=$(trace_value "$pair" longest_skip_bytes)
    echo "$pair: byte to presented frame: median $(trace_value "$pair" latency_median_ms)," \
        "99th percentile $(trace_value "$pair" latency_p99_ms)," \
        "maximum $(trace_value "$pair" latency_max_ms) ms; the trace showed" \
        "$(trace_value "$pair" bytes_shown) bytes and skipped $(trace_value "$pair" bytes_skipped)" \
        "as stale, the longest gap $gap bytes ($(awk "BEGIN { printf \"%.0f\", $gap / 0.96 }") ms)"
done

# What the line could not take: the simulator keeps its pace and drops what the
# pseudo-terminal's queue has no room for, which is then not in its copy either. Counted against
# what was due from its start to the pause; the time it takes to start makes a few bytes more
# due than it had to send, a quarter of a second passes for that.
for pair in "${pairs[@]}"; do
    due=$(((sim_stop_ns[$pair] - sim_start_ns[$pair]) * 960 / 1000000000))
    sent=$(stat -c %s "$tmp/$pair/sent.raw")
    echo "$pair: the simulator sent $sent of the $due bytes due: about $((due - sent))" \
        "found no room in the line's queue"
    if [ "$allow_loss" -eq 0 ] && [ $((due - sent)) -gt 240 ]; then
        echo "FAIL: the line dropped bytes that heartmon did not read in time" >&2
        failed=1
    fi
done

# What was sent against what was recorded and logged.
loss=()
[ "$allow_loss" -eq 1 ] && loss=(--allow-loss)
for pair in "${pairs[@]}"; do
    python3 bench/compare_recording.py "$pair" "${record[$pair]}" "$tmp/$pair/beats.log" \
        "$tmp/$pair/sent.raw" "$tmp/$pair/away" --edf-dump "$edf_dump" "${loss[@]}" || failed=1
done

# A SIGKILL: what each recording holds at once, without any end processing.
mkdir "$tmp/killed"
declare -A killed kill_sim
for pair in "${pairs[@]}"; do
    "$sim" --rate 960 --bpm 72 --seed 16 --link "$tmp/killed/$pair-com2" \
        >/dev/null 2>>"$tmp/killed/sim.err" &
    kill_sim[$pair]=$!
    started+=("${kill_sim[$pair]}")
    wait_for 10 test -e "$tmp/killed/$pair-com2"
    env "${slow_storage[@]}" SDL_VIDEODRIVER=x11 \
        "$heartmon" --com1 "$tmp/no-such-port" --com2 "$tmp/killed/$pair-com2" \
        --record "$tmp/killed/${record[$pair]##*/}" </dev/null >/dev/null 2>>"$tmp/killed/err" &
    killed[$pair]=$!
    started+=("${killed[$pair]}")
done
sleep 10
for pair in "${pairs[@]}"; do
    kill -KILL "${killed[$pair]}"
    wait "${killed[$pair]}" 2>/dev/null || true
    kill -TERM "${kill_sim[$pair]}"
    wait "${kill_sim[$pair]}" || true
done
# The raw format has no header: a file the simulator can stream is a valid one.
file=$tmp/killed/${record[raw]##*/}
t0=$(date +%s%N)
"$sim" --replay "$file" --rate 1000000 --link "$tmp/killed/replay" >/dev/null 2>&1 &
replay=$!
wait_for 10 test -e "$tmp/killed/replay" || true
t1=$(date +%s%N)
kill "$replay" 2>/dev/null || true
wait "$replay" 2>/dev/null || true
echo "after SIGKILL: the raw recording holds $(stat -c %s "$file") bytes and opens at once" \
    "($(((t1 - t0) / 1000000)) ms to a replay)"
# EDFlib, the strictest EDF+ reader, must open the EDF+ one at the first try.
file=$tmp/killed/${record[edf]##*/}
t0=$(date +%s%N)
opened=$("$edf_dump" "$file" | head -n 1) || true
t1=$(date +%s%N)
echo "after SIGKILL: EDFlib on the EDF+ recording at the first try: $opened" \
    "($(((t1 - t0) / 1000000)) ms; $(stat -c %s "$file") bytes)"
[[ "$opened" == "opened 1 "* ]] || { echo "FAIL: EDFlib does not open it" >&2 && failed=1; }
exit "$failed"
