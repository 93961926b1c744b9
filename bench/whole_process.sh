#!/usr/bin/env bash
# Whole-process figures of heartmon beside comparable tools, all from one run on this machine.
#   bench/whole_process.sh [--seconds N] [--quick] [--build DIR] [--table FILE]
# Every figure reads heartmon-sim's stream from a pseudo-terminal. CPU is the time the kernel
# accounts to the processes (all their threads) over the measured window, as % of one core; in
# a real window under Xvfb the X server's CPU is counted too. Prints PASS/FAIL per budget and
# exits with status 1 when a budget is missed.
#   --seconds N   length of each CPU measurement (default 30)
#   --quick       a smoke test: a few seconds, heartmon only, budgets shown but not enforced
#   --build DIR   where heartmon and heartmon-sim are (default build)
#   --table FILE  also write the figures as a Markdown table
#   --only LIST   only these of window,dummy,start,rate,tools (comma-separated)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=30
quick=0
build_dir=build
table_file=
only=
while [ $# -gt 0 ]; do
    case "$1" in
    --seconds) seconds=$2 && shift ;;
    --quick) quick=1 ;;
    --build) build_dir=$2 && shift ;;
    --table) table_file=$2 && shift ;;
    --only) only=$2 && shift ;;
    *)
        sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'
        exit 2
        ;;
    esac
    shift
done
[ "$quick" -eq 1 ] && seconds=3

heartmon=$build_dir/heartmon
sim=$build_dir/heartmon-sim
for program in "$heartmon" "$sim" /usr/bin/time Xvfb xdotool; do
    command -v "$program" >/dev/null || {
        echo "whole_process.sh: $program is missing (build first; setup.sh lists the packages)" >&2
        exit 2
    }
done

. bench/background.sh
tmp=$(mktemp -d)
cleanup() {
    stop_started
    rm -rf "$tmp"
}
trap cleanup EXIT

now_ns() { date +%s%N; }
# Arithmetic on decimals (bash has integers only): calc EXPRESSION, is EXPRESSION
calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }
is() { awk "BEGIN { exit !($1) }"; }
ticks_per_s=$(getconf CLK_TCK)

# CPU time in ns consumed so far by the given processes, all their threads. The scheduler's
# nanosecond count (/proc/PID/task/TID/schedstat) is exact for live threads; utime + stime of
# /proc/PID/stat also holds threads that already ended, in clock ticks. The larger one counts.
cpu_ns() {
    local total=0 pid file ns rest stat_ns fields field
    for pid in "$@"; do
        local threads_ns=0
        for file in /proc/"$pid"/task/*/schedstat; do
            read -r ns rest <"$file" 2>/dev/null && threads_ns=$((threads_ns + ns))
        done
        stat_ns=0
        # The fields after the command name (which may hold blanks): utime is the 12th of them,
        # stime the 13th.
        if fields=$(sed 's/^.*) //' /proc/"$pid"/stat 2>/dev/null); then
            read -r -a field <<<"$fields"
            stat_ns=$(((field[11] + field[12]) * 1000000000 / ticks_per_s))
        fi
        total=$((total + (threads_ns > stat_ns ? threads_ns : stat_ns)))
    done
    echo "$total"
}

# The process and all its descendants.
process_tree() {
    local pid child
    for pid in "$@"; do
        echo "$pid"
        for child in $(pgrep -P "$pid" || true); do
            process_tree "$child"
        done
    done
}

# % of one core that the processes use over SECONDS: cpu_percent SECONDS PID...
cpu_percent() {
    local span=$1
    shift
    local cpu0 cpu1 t0 t1
    cpu0=$(cpu_ns "$@")
    t0=$(now_ns)
    sleep "$span"
    cpu1=$(cpu_ns "$@")
    t1=$(now_ns)
    calc "100 * $((cpu1 - cpu0)) / $((t1 - t0))"
}

# Peak resident set of a live process in MiB.
peak_rss_mib() {
    awk '/^VmHWM:/ { printf "%.1f", $2 / 1024 }' /proc/"$1"/status
}

# Bytes the process has read through read() so far (its serial port, stdin, X connection).
bytes_read() {
    awk '/^rchar:/ { print $2 }' /proc/"$1"/io
}

# --- the X server, the simulated sensor and heartmon ---------------------------------------

xvfb_pid=
display=
start_xvfb() {
    : >"$tmp/display"
    Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp 9>"$tmp/display" 2>"$tmp/xvfb.log" &
    xvfb_pid=$!
    started+=("$xvfb_pid")
    wait_for 10 test -s "$tmp/display"
    display=:$(head -n 1 "$tmp/display")
}
stop_xvfb() {
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
}

sim_pid=
start_sim() { # start_sim LINK RATE_BYTES_PER_S
    rm -f "$1"
    "$sim" --rate "$2" --bpm 72 --seed 1 --link "$1" >"$tmp/sim.out" 2>"$tmp/sim.err" &
    sim_pid=$!
    started+=("$sim_pid")
    wait_for 10 test -e "$1"
}
stop_sim() {
    kill -CONT "$sim_pid" 2>/dev/null || true
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
}

# heartmon on the sensor at LINK as a desktop starts it: standard input and output not
# redirected (/dev/null), so keys come from the window; under /usr/bin/time -v.
heartmon_pid=
time_pid=
start_heartmon() { # start_heartmon NAME LINK [VARIABLE=VALUE...]
    local name=$1 link=$2
    shift 2
    env "$@" HEARTMON_LATENCY_LOG="$tmp/$name.latency" \
        /usr/bin/time -v -o "$tmp/$name.time" \
        "$heartmon" --com1 "$tmp/no-such-port" --com2 "$link" \
        </dev/null >/dev/null 2>"$tmp/$name.err" &
    time_pid=$!
    started+=("$time_pid")
    wait_for 10 pgrep -P "$time_pid" >/dev/null
    heartmon_pid=$(pgrep -P "$time_pid")
    started+=("$heartmon_pid")
}
# Types a key into heartmon's window (a real key press through the X server): press KEY
press() {
    local window
    window=$(DISPLAY=$display xdotool search --onlyvisible --name heartmon | head -n 1)
    DISPLAY=$display xdotool windowfocus --sync "$window" key "$1"
}
# Ends heartmon as a stop signal does (cleanly: it writes its latency log) and checks its status.
stop_heartmon() {
    local status=0
    kill -TERM "$heartmon_pid" 2>/dev/null || true
    wait "$time_pid" || status=$?
    if [ "$status" -ne 0 ]; then
        echo "heartmon ended with status $status:" >&2
        cat "$tmp"/*.err >&2
        return 1
    fi
}
# A figure from heartmon's latency log: log_value NAME KEY
log_value() { awk -v key="$2" '$1 == key { print $2 }' "$tmp/$1.latency"; }
# Maximum resident set size from /usr/bin/time -v, in MiB: time_rss_mib NAME
time_rss_mib() {
    awk -F: '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$tmp/$1.time"
}

# --- figures and budgets ----------------------------------------------------------------------

figure_names=()
declare -A figure_value figure_unit figure_note
failures=0
figure() { # figure KEY VALUE UNIT NOTE
    figure_names+=("$1")
    figure_value[$1]=$2
    figure_unit[$1]=$3
    figure_note[$1]=$4
    printf '%-46s %10s %s\n' "$4" "$2" "$3"
}
budget() { # budget KEY le|ge LIMIT: nothing when the figure was not measured
    local key=$1 op=$2 limit=$3 verdict sign
    [ -n "${figure_value[$key]:-}" ] || return 0
    sign=$([ "$op" = le ] && echo '<=' || echo '>=')
    if is "${figure_value[$key]} $sign $limit"; then
        verdict=PASS
    else
        verdict=FAIL
        failures=$((failures + 1))
    fi
    [ "$quick" -eq 1 ] && verdict="$verdict (smoke: not enforced)"
    printf '  %s %s: %s %s, budget %s %s\n' "$verdict" "${figure_note[$key]}" \
        "${figure_value[$key]}" "${figure_unit[$key]}" "$sign $limit" "${figure_unit[$key]}"
}

warm_up_s=3
link=$tmp/com2

# A real window under Xvfb at the sensor's rate: CPU of heartmon and of the X server, the
# latency from a byte's arrival to the frame that shows it; then, in a second run, the hold and
# a silent port.
measure_window() {
    start_xvfb
    start_sim "$link" 960
    start_heartmon window "$link" DISPLAY="$display" SDL_VIDEODRIVER=x11
    sleep "$warm_up_s"
    local h0 x0 h1 x1 t0 t1
    h0=$(cpu_ns "$heartmon_pid")
    x0=$(cpu_ns "$xvfb_pid")
    t0=$(now_ns)
    sleep "$seconds"
    h1=$(cpu_ns "$heartmon_pid")
    x1=$(cpu_ns "$xvfb_pid")
    t1=$(now_ns)
    figure window_cpu "$(calc "100 * $((h1 - h0 + x1 - x0)) / $((t1 - t0))")" "% core" \
        "window, 960 B/s: heartmon + X server"
    figure window_heartmon_cpu "$(calc "100 * $((h1 - h0)) / $((t1 - t0))")" "% core" \
        "  of which heartmon"
    figure window_x_cpu "$(calc "100 * $((x1 - x0)) / $((t1 - t0))")" "% core" \
        "  of which the X server"
    stop_heartmon
    stop_sim
    figure window_rss "$(time_rss_mib window)" MiB "window: peak RSS of heartmon"
    figure window_frame_rate \
        "$(calc "$(log_value window frames) / $(log_value window read_span_s)")" frames/s \
        "window: frames presented"
    figure latency_median "$(log_value window latency_median_ms)" ms \
        "byte to presented frame, median"
    figure latency_p99 "$(log_value window latency_p99_ms)" ms "byte to presented frame, 99th pct"
    figure latency_max "$(log_value window latency_max_ms)" ms "byte to presented frame, maximum"

    if [ "$quick" -eq 0 ]; then
        start_sim "$link" 960
        start_heartmon idle "$link" DISPLAY="$display" SDL_VIDEODRIVER=x11
        sleep 1
        # The hold starts at the end of the line in progress (a line lasts 7.8 s at 960 B/s).
        press h
        sleep 9
        figure hold_cpu "$(cpu_percent "$seconds" "$heartmon_pid" "$xvfb_pid")" "% core" \
            "window, holding: heartmon + X server"
        press space
        sleep 1
        # A silent port: the sensor stops sending but keeps its end of the line open.
        kill -STOP "$sim_pid"
        sleep 2
        figure silent_cpu "$(cpu_percent "$seconds" "$heartmon_pid" "$xvfb_pid")" "% core" \
            "window, silent port: heartmon + X server"
        kill -CONT "$sim_pid"
        stop_heartmon
        stop_sim
    fi
    stop_xvfb
}

# The dummy video driver at the sensor's rate: heartmon alone, and the frames it presents.
measure_dummy() {
    start_sim "$link" 960
    start_heartmon dummy "$link" SDL_VIDEODRIVER=dummy
    sleep "$warm_up_s"
    figure dummy_cpu "$(cpu_percent "$seconds" "$heartmon_pid")" "% core" \
        "dummy driver, 960 B/s: heartmon"
    stop_heartmon
    stop_sim
    figure dummy_rss "$(time_rss_mib dummy)" MiB "dummy driver: peak RSS of heartmon"
    figure dummy_frame_rate \
        "$(calc "$(log_value dummy frames) / $(log_value dummy read_span_s)")" frames/s \
        "dummy driver: frames presented"
}

# From start to the first presented frame in a real window, the median of five starts.
measure_start() {
    local starts=() run t0
    start_xvfb
    for run in 1 2 3 4 5; do
        start_sim "$link" 960
        t0=$(now_ns)
        start_heartmon "start$run" "$link" DISPLAY="$display" SDL_VIDEODRIVER=x11
        sleep 1
        stop_heartmon
        stop_sim
        starts+=("$((($(log_value "start$run" first_frame_realtime_ns) - t0) / 1000000))")
        [ "$quick" -eq 1 ] && break
    done
    stop_xvfb
    figure first_frame "$(printf '%s\n' "${starts[@]}" | sort -n |
        awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')" ms \
        "start to first presented frame (median)"
}

# The highest input rate heartmon keeps up with (dummy driver): from 100 x 960 B/s up, until
# what it reads falls short of what the sensor sends (its queue in the pseudo-terminal grows
# until the sensor has to drop bytes).
measure_rate() {
    local sustained=0 rate r0 r1 t0 t1 got
    local rates=(96000 192000 384000 768000 960000)
    [ "$quick" -eq 1 ] && rates=(96000)
    for rate in "${rates[@]}"; do
        start_sim "$link" "$rate"
        start_heartmon "rate$rate" "$link" SDL_VIDEODRIVER=dummy
        sleep 1
        r0=$(bytes_read "$heartmon_pid")
        t0=$(now_ns)
        sleep 2
        r1=$(bytes_read "$heartmon_pid")
        t1=$(now_ns)
        stop_heartmon
        stop_sim
        got=$(((r1 - r0) * 1000000000 / (t1 - t0)))
        printf '  at %7d B/s heartmon read %7d B/s\n' "$rate" "$got"
        is "$got >= 0.97 * $rate" || break
        sustained=$rate
    done
    figure sustained_rate "$((sustained / 960))" "x 960" "highest input rate kept up with"
}

# Comparable tools on the same stream, each in its own X server like heartmon.
measure_tools() {
    export XDG_RUNTIME_DIR=$tmp/xdg
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
    # The sensor's bytes as text lines, one per sample, written as they come.
    local converter="stdbuf -oL od -An -v -tu1 -w1"

    start_xvfb
    start_sim "$link" 960
    cat "$link" >/dev/null &
    local cat_pid=$!
    started+=("$cat_pid")
    sleep "$warm_up_s"
    figure cat_cpu "$(cpu_percent "$seconds" "$cat_pid" "$xvfb_pid")" "% core" \
        "floor: cat of the device + idle X server"
    kill "$cat_pid"
    stop_sim
    stop_xvfb

    if command -v ttyplot >/dev/null && command -v xterm >/dev/null; then
        start_xvfb
        start_sim "$link" 960
        DISPLAY=$display xterm -geometry 80x25 -e sh -c "$converter < '$link' | ttyplot -s 255" &
        local xterm_pid=$!
        started+=("$xterm_pid")
        sleep "$warm_up_s"
        local tree
        mapfile -t tree < <(process_tree "$xterm_pid")
        figure ttyplot_cpu "$(cpu_percent "$seconds" "${tree[@]}" "$xvfb_pid")" "% core" \
            "ttyplot in xterm: all its processes + X"
        kill "$xterm_pid"
        wait "$xterm_pid" 2>/dev/null || true
        stop_sim
        stop_xvfb
    else
        echo "ttyplot or xterm is not installed: no ttyplot figure"
    fi

    if command -v kst2 >/dev/null; then
        start_xvfb
        start_sim "$link" 960
        $converter <"$link" >"$tmp/stream.txt" &
        local od_pid=$!
        started+=("$od_pid")
        # kst2 tails the growing file and shows its last 7488 samples (a line of heartmon's).
        DISPLAY=$display kst2 "$tmp/stream.txt" -n 7488 -y 1 >"$tmp/kst2.log" 2>&1 &
        local kst_pid=$!
        started+=("$kst_pid")
        sleep $((warm_up_s + 4))
        figure kst2_cpu "$(cpu_percent "$seconds" "$kst_pid" "$od_pid" "$xvfb_pid")" "% core" \
            "kst2 tailing a file: kst2 + converter + X"
        figure kst2_rss "$(peak_rss_mib "$kst_pid")" MiB "kst2: peak RSS"
        kill "$kst_pid" "$od_pid"
        wait "$kst_pid" "$od_pid" 2>/dev/null || true
        stop_sim
        stop_xvfb
    else
        echo "kst2 is not installed: no kst2 figure"
    fi
}

echo "heartmon whole-process figures: $(nproc) cores, $(date -u '+%Y-%m-%d %H:%M UTC')," \
    "$seconds s per CPU figure"
if [ -z "$only" ]; then
    only=window,dummy,start,rate,tools
    [ "$quick" -eq 1 ] && only=window,dummy,start,rate
fi
for section in ${only//,/ }; do
    "measure_$section"
done

echo
echo "Budgets:"
budget window_cpu le 1
budget dummy_cpu le 0.7
budget hold_cpu le 0.1
budget silent_cpu le 0.1
budget window_frame_rate le 63
budget dummy_frame_rate le 63
budget latency_p99 le 17
budget first_frame le 200
budget sustained_rate ge 100
budget window_rss le 20
budget dummy_rss le 20

if [ -n "$table_file" ]; then
    {
        echo "| Figure | Value | Unit |"
        echo "|---|---:|---|"
        for key in "${figure_names[@]}"; do
            echo "| ${figure_note[$key]} | ${figure_value[$key]} | ${figure_unit[$key]} |"
        done
    } >"$table_file"
fi

if [ "$quick" -eq 0 ] && [ "$failures" -gt 0 ]; then
    echo "$failures budget(s) missed"
    exit 1
fi
