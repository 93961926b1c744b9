#!/usr/bin/env bash
# An hour with nothing lost: heartmon in a real window under Xvfb on heartmon-sim (a fixed seed,
# 960 bytes a second) with --record, a hold and a port switch every few minutes. At the end the
# recording must hold every byte the simulator sent (its --tee file) from heartmon's first read
# on, none twice, none out of order; only what was sent while the other (silent) port was in
# use is left out, and counted apart. Prints resident memory, descriptors and CPU (heartmon + X
# server) as it goes, and how much of a recording a SIGKILL leaves. Exit status 1 when a byte
# is lost, doubled or out of order, or memory or descriptors grew.
#   bench/hour_run.sh [--seconds N] [--build DIR] [--allow-loss]
#   --seconds N   how long heartmon runs (default 3600; the test command runs 60)
#   --build DIR   where heartmon and heartmon-sim are (default build)
#   --allow-loss  lost bytes are counted but not a failure (doubled or out of order still are)
# heartmon keeps one recording a run: the raw one, which is compared byte for byte. Where heartmon
# offers it, a beat log (--log) is taken too; it is not compared yet.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=3600
build_dir=build
allow_loss=0
while [ $# -gt 0 ]; do
    case "$1" in
    --seconds) seconds=$2 && shift ;;
    --build) build_dir=$2 && shift ;;
    --allow-loss) allow_loss=1 ;;
    *)
        sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'
        exit 2
        ;;
    esac
    shift
done
heartmon=$build_dir/heartmon
sim=$build_dir/heartmon-sim
for program in "$heartmon" "$sim" Xvfb xdotool python3; do
    command -v "$program" >/dev/null || {
        echo "hour_run.sh: $program is missing (build first; setup.sh lists the packages)" >&2
        exit 2
    }
done
# A hold and a port switch every five minutes; in a short run, one of each.
every_s=300
[ "$seconds" -lt 600 ] && every_s=$((seconds / 2))
sample_s=60
[ "$seconds" -lt 600 ] && sample_s=10

tmp=$(mktemp -d)
started=()
cleanup() {
    local pid
    for pid in "${started[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT
wait_for() { # wait_for SECONDS COMMAND...
    local tries=$(($1 * 20))
    shift
    until "$@"; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.05
    done
}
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

# The options heartmon has: the newer recordings are taken when it offers them.
help=$("$heartmon" --help)
extra=()
if grep -q -- '--log' <<<"$help"; then
    extra+=(--log "$tmp/beats.log")
fi

: >"$tmp/display"
Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp 9>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
started+=("$xvfb")
wait_for 10 test -s "$tmp/display"
export DISPLAY=:$(head -n 1 "$tmp/display")

"$sim" --rate 960 --bpm 72 --seed 16 --link "$tmp/com2" --tee "$tmp/sent.raw" \
    >/dev/null 2>"$tmp/sim.err" &
sim_pid=$!
sim_start_ns=$(date +%s%N)
started+=("$sim_pid")
wait_for 10 test -e "$tmp/com2"
# Seconds since the simulator started, the clock its pacing (960 bytes a second) keeps.
stream_s() { awk "BEGIN { printf \"%.3f\", ($(date +%s%N) - $sim_start_ns) / 1e9 }"; }
: >"$tmp/away"
record=(--record "$tmp/received.raw")
SDL_VIDEODRIVER=x11 "$heartmon" --com1 "$tmp/no-such-port" --com2 "$tmp/com2" "${record[@]}" \
    "${extra[@]}" </dev/null >/dev/null 2>"$tmp/heartmon.err" &
heartmon_pid=$!
started+=("$heartmon_pid")
wait_for 10 xdotool search --onlyvisible --name heartmon >/dev/null
press() {
    local window
    window=$(xdotool search --onlyvisible --name heartmon | head -n 1)
    xdotool windowfocus --sync "$window" key "$1"
}

# The level after start-up is the one to keep.
sleep 5
start_rss=$(rss_kib "$heartmon_pid")
start_fds=$(descriptors "$heartmon_pid")
ticks_per_s=$(getconf CLK_TCK)
printf '%8s %12s %12s %16s\n' elapsed "RSS kB" descriptors "CPU % (+X)"
printf '%8s %12s %12s %16s\n' 5 "$start_rss" "$start_fds" -
elapsed=5
next_event=$every_s
ticks=$(cpu_ticks "$heartmon_pid" "$xvfb")
while [ "$elapsed" -lt "$seconds" ]; do
    step=$((seconds - elapsed < sample_s ? seconds - elapsed : sample_s))
    if [ "$elapsed" -ge "$next_event" ] && [ "$((seconds - elapsed))" -ge 20 ]; then
        # The hold starts at the end of the line in progress (a line is 7.8 s) and lasts until
        # the next key: about 4 s. The switch goes to the silent first port and back.
        step=20
        press h
        sleep 12
        press space
        sleep 2
        press c
        away=$(stream_s)
        sleep 2
        press c
        echo "$away $(stream_s)" >>"$tmp/away"
        sleep 4
        next_event=$((next_event + every_s))
    else
        sleep "$step"
    fi
    elapsed=$((elapsed + step))
    kill -0 "$heartmon_pid" 2>/dev/null || {
        echo "hour_run.sh: heartmon ended early:" >&2
        cat "$tmp/heartmon.err" >&2
        exit 1
    }
    now_ticks=$(cpu_ticks "$heartmon_pid" "$xvfb")
    printf '%8s %12s %12s %16s\n' "$elapsed" "$(rss_kib "$heartmon_pid")" \
        "$(descriptors "$heartmon_pid")" \
        "$(awk "BEGIN { printf \"%.2f\", 100 * ($now_ticks - $ticks) / $ticks_per_s / $step }")"
    ticks=$now_ticks
done
end_rss=$(rss_kib "$heartmon_pid")
end_fds=$(descriptors "$heartmon_pid")

# The simulator pauses first, so that it sends nothing more; heartmon reads what is queued,
# then a stop signal ends it cleanly; then the simulator ends and writes out its copy.
kill -STOP "$sim_pid"
sleep 2
kill -TERM "$heartmon_pid"
status=0
wait "$heartmon_pid" || status=$?
kill -TERM "$sim_pid"
kill -CONT "$sim_pid"
wait "$sim_pid" || true

failed=0
echo "resident ${start_rss} kB -> ${end_rss} kB, descriptors ${start_fds} -> ${end_fds}," \
    "heartmon exit status ${status}"
[ "$status" -eq 0 ] || { echo "FAIL: heartmon ended with status $status" >&2 && failed=1; }
[ "$end_rss" -le $((start_rss + 2048)) ] || { echo "FAIL: resident size grew" >&2 && failed=1; }
[ "$end_fds" -eq "$start_fds" ] || { echo "FAIL: descriptors changed" >&2 && failed=1; }

# What was sent against what was recorded: the longest run each recorded byte continues, and
# where a run breaks, whether bytes were left out, or sent bytes came twice or out of order.
# Bytes sent before heartmon first read its port, and while the other port was in use (a port
# is read only while the monitor uses it, and set up afresh, its queue emptied, when it comes
# back), are counted apart; a byte left out at any other time is a failure.
python3 - "$tmp/sent.raw" "$tmp/received.raw" "$allow_loss" "$tmp/away" <<'EOF' || failed=1
import sys
sent = open(sys.argv[1], "rb").read()
got = open(sys.argv[2], "rb").read()
away = [tuple(map(float, line.split())) for line in open(sys.argv[4])]
rate = 960
missing = doubled = 0
gaps = []
# Where the recording starts in what was sent: the bytes before it came before heartmon listened.
i = max(0, sent.find(got[:64])) if got else 0
before = i
j = 0
while j < len(got):
    if i < len(sent) and sent[i] == got[j]:
        i += 1
        j += 1
        continue
    # Find where the recording goes on: ahead in what was sent (bytes left out) or behind it.
    probe = got[j:j + 64]
    ahead = sent.find(probe, i)
    if ahead > i:
        missing += ahead - i
        gaps.append((i, ahead - i))
        i = ahead
        continue
    doubled += 1
    j += 1
missing += len(sent) - i
if i < len(sent):
    gaps.append((i, len(sent) - i))
# A gap lies in a time away when it starts after the switch (less the key's way there, half a
# second) and ends before the switch back took effect: the key waits for the silent port's
# receive time-out (1 s) to end, then half a second for the key's way.
while_away = 0
for at, n in gaps:
    start, end = at / rate, (at + n) / rate
    inside = any(start >= a - 0.5 and end <= b + 1.5 for a, b in away)
    if inside:
        while_away += n
    print(f"  left out: {n} bytes sent from {start:.2f} s to {end:.2f} s"
          + (" (the other port in use)" if inside else ""))
for a, b in away[:3]:
    print(f"  switched to the other port at {a:.2f} s, back at {b:.2f} s")
lost = missing - while_away
print(f"bytes sent {len(sent)}, recorded {len(got)}, difference {len(sent) - len(got)}: "
      f"{before} before heartmon listened, {while_away} while the other port was in use "
      f"({len(away)} switches), {lost} lost; twice or out of order {doubled}")
sys.exit(0 if (lost == 0 or sys.argv[3] == "1") and doubled == 0 else 1)
EOF

# A SIGKILL: what the recording holds at once, without any end processing.
"$sim" --rate 960 --bpm 72 --seed 16 --link "$tmp/com2b" --tee "$tmp/sent-b.raw" \
    >/dev/null 2>>"$tmp/sim.err" &
sim_pid=$!
started+=("$sim_pid")
wait_for 10 test -e "$tmp/com2b"
SDL_VIDEODRIVER=x11 "$heartmon" --com1 "$tmp/no-such-port" --com2 "$tmp/com2b" \
    --record "$tmp/killed.raw" </dev/null >/dev/null 2>>"$tmp/heartmon.err" &
heartmon_pid=$!
started+=("$heartmon_pid")
sleep 10
kill -KILL "$heartmon_pid"
wait "$heartmon_pid" 2>/dev/null || true
kill -TERM "$sim_pid"
wait "$sim_pid" || true
t0=$(date +%s%N)
# The raw format has no header: a file the simulator can stream is a valid one.
"$sim" --replay "$tmp/killed.raw" --rate 1000000 --link "$tmp/replay" >/dev/null 2>&1 &
replay=$!
wait_for 10 test -e "$tmp/replay" || true
t1=$(date +%s%N)
kill "$replay" 2>/dev/null || true
wait "$replay" 2>/dev/null || true
echo "after SIGKILL: the raw recording holds $(stat -c %s "$tmp/killed.raw") of" \
    "$(stat -c %s "$tmp/sent-b.raw") bytes sent, and opens at once" \
    "($(((t1 - t0) / 1000000)) ms to a replay)"
[ ${#extra[@]} -gt 0 ] || echo "beat log: not in this heartmon (no --log)"
exit "$failed"
