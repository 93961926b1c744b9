#!/usr/bin/env bash
# The stream under load, short form of bench/stream_hour.sh (docs/performance.md): heartmon --demo
# --serve on loopback, first alone, then with N clients and one that stalls. Passes when no
# client lost or reordered a sample or a message, byte -> client p99 is within P99_MS (5, the
# goal, unless given: the test command allows more, a loaded machine is not a measurement) and
# the median within P50_MS (if given), and the stalled client was cut and named on standard
# error. heartmon's CPU is printed for both parts. ALONE_SECONDS (default SECONDS / 2) is how long
# heartmon runs alone first (bench/stream_hour.sh sets it for the hour).
#   stream_load_test.sh HEARTMON SOURCE_DIR [CLIENTS SECONDS [P99_MS [P50_MS]]]
set -euo pipefail
heartmon=$1
source_dir=$2
clients=${3:-30}
seconds=${4:-12}
p99_ms=${5:-5}
p50_ms=${6:-inf}
python=/usr/bin/python3
"$python" -c "import websockets" 2>/dev/null || { echo "SKIP: no python3-websockets"; exit 77; }
scratch=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$scratch"' EXIT
cd "$scratch" # nothing may be written here
SDL_VIDEODRIVER=dummy "$heartmon" --no-config --demo --serve 0 --serve-queue-kib 256 \
    >/dev/null 2>"$scratch/stderr" &
pid=$!
for _ in $(seq 150); do
    grep -q "serving" "$scratch/stderr" && break
    sleep 0.1
done
port=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\)\/ .*/\1/p' "$scratch/stderr" | head -1)
[ -n "$port" ] || { cat "$scratch/stderr"; echo "FAIL: heartmon did not serve"; exit 1; }
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
alone=${ALONE_SECONDS:-$(( seconds / 2 ))}
t0=$(ticks); sleep "$alone"; t1=$(ticks)
status=0
"$python" "$source_dir/bench/stream_clients.py" "ws://127.0.0.1:$port/stream" --clients "$clients" \
    --seconds "$seconds" --p99-ms "$p99_ms" --p50-ms "$p50_ms" --stall || status=1
t2=$(ticks)
awk -v a=$((t1 - t0)) -v b=$((t2 - t1)) -v hz="$hz" -v s1="$alone" -v s2="$seconds" 'BEGIN {
    printf "heartmon CPU: %.2f%% alone, %.2f%% with the clients\n", 100*a/hz/s1, 100*b/hz/s2 }'
if ! grep -q "stream client 127.0.0.1:[0-9]* cut" "$scratch/stderr"; then
    echo "FAIL: the stalled client was not cut"
    status=1
fi
kill -TERM "$pid"
wait "$pid" || true
if [ -n "$(ls -A "$scratch" | grep -v '^stderr$')" ]; then
    echo "FAIL: files written: $(ls -A "$scratch")"
    status=1
fi
[ $status -eq 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit $status
