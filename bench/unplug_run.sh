#!/usr/bin/env bash
# Unplugging a USB serial adapter, simulated with pseudo-terminals: heartmon is given a stable
# name (as /dev/serial/by-id/... is) that links to the adapter's device node. Each round the
# adapter goes away (its simulator stops, the node and the link with it), another adapter that
# nothing names appears, and the first comes back under a new node number with the same name.
# heartmon must follow the name it was given and never open the other adapter. Prints the time
# from the adapter's return to heartmon's first byte from it, per round and the worst.
#   bench/unplug_run.sh [--rounds N] [--build DIR]
#   --rounds N   how many unplug-replug rounds (default 20; the test command runs 3)
#   --build DIR  where heartmon and heartmon-sim are (default build)
# SDL's dummy video driver stands in for the window, so that every byte heartmon reads through
# read() is the sensor's: the first new byte is seen as its read count growing.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=20
build_dir=build
while [ $# -gt 0 ]; do
    case "$1" in
    --rounds) rounds=$2 && shift ;;
    --build) build_dir=$2 && shift ;;
    *)
        sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'
        exit 2
        ;;
    esac
    shift
done
heartmon=$build_dir/heartmon
sim=$build_dir/heartmon-sim

. bench/background.sh
tmp=$(mktemp -d)
cleanup() {
    stop_started
    rm -rf "$tmp"
}
trap cleanup EXIT
now_ns() { date +%s%N; }
bytes_read() { awk '$1 == "rchar:" { print $2 }' "/proc/$1/io"; }

mkdir -p "$tmp/by-id"
name=$tmp/by-id/usb-heartmon_sensor_unit-if00-port0
adapter_pid=
# plug SIMULATOR_LINK: a simulator as an adapter whose node is SIMULATOR_LINK's target.
plug() {
    "$sim" --rate 960 --bpm 72 --link "$1" >/dev/null 2>>"$tmp/sim.err" &
    adapter_pid=$!
    started+=("$adapter_pid")
    wait_for 10 test -e "$1"
}
# The name given to heartmon, pointing at a node, put in place at once (as udev does).
name_node() {
    ln -sfn "$(readlink "$1")" "$name.new"
    mv -T "$name.new" "$name"
}

plug "$tmp/adapter-0"
name_node "$tmp/adapter-0"
mkfifo "$tmp/keys"
SDL_VIDEODRIVER=dummy "$heartmon" --com1 "$tmp/no-such-port" --com2 "$name" \
    <"$tmp/keys" >/dev/null 2>"$tmp/heartmon.err" &
heartmon_pid=$!
started+=("$heartmon_pid")
exec 3>"$tmp/keys" # held open: the end of the keys would end the program
sleep 2

worst_ms=0
failed=0
for round in $(seq 1 "$rounds"); do
    # Unplugged: the node and its name go.
    was=$(readlink "$name")
    kill -TERM "$adapter_pid"
    wait "$adapter_pid" 2>/dev/null || true
    rm -f "$name"
    sleep 1
    # Another adapter, named by nothing heartmon was given.
    plug "$tmp/other-$round"
    other_pid=$adapter_pid
    other_node=$(readlink "$tmp/other-$round")
    # Gone for a varying time, so that the return falls anywhere between heartmon's attempts
    # to open the device again.
    sleep "$(printf '0.%03d' $((RANDOM % 1000)))"
    # The adapter comes back under a new number with the same name.
    plug "$tmp/adapter-$round"
    back_pid=$adapter_pid
    if [ "$(readlink "$tmp/adapter-$round")" = "$was" ]; then
        # The kernel gave the old number again: a second one gets another, the first goes.
        plug "$tmp/adapter-$round-b"
        kill -TERM "$back_pid"
        wait "$back_pid" 2>/dev/null || true
        back_pid=$adapter_pid
        mv -T "$tmp/adapter-$round-b" "$tmp/adapter-$round"
    fi
    before=$(bytes_read "$heartmon_pid")
    t0=$(now_ns)
    name_node "$tmp/adapter-$round"
    # Until the first byte: heartmon's descriptors must never reach the other adapter.
    grabbed=0
    until [ "$(bytes_read "$heartmon_pid")" -gt "$before" ]; do
        if find "/proc/$heartmon_pid/fd" -mindepth 1 -lname "$other_node" | grep -q .; then
            grabbed=1
        fi
        if [ $(($(now_ns) - t0)) -gt 10000000000 ]; then
            echo "round $round: no byte within 10 s of the adapter's return" >&2
            failed=1
            break
        fi
        sleep 0.002
    done
    t1=$(now_ns)
    ms=$(((t1 - t0) / 1000000))
    [ "$ms" -gt "$worst_ms" ] && worst_ms=$ms
    if [ "$grabbed" -eq 1 ] ||
        find "/proc/$heartmon_pid/fd" -mindepth 1 -lname "$other_node" | grep -q .; then
        echo "round $round: heartmon opened the other adapter $other_node" >&2
        failed=1
    fi
    printf 'round %2d: was %s, other adapter %s, back as %s: first byte after %4d ms\n' \
        "$round" "$was" "$other_node" "$(readlink "$name")" "$ms"
    kill -TERM "$other_pid"
    wait "$other_pid" 2>/dev/null || true
    adapter_pid=$back_pid
done
kill -0 "$heartmon_pid" 2>/dev/null || {
    echo "heartmon ended:" >&2
    cat "$tmp/heartmon.err" >&2
    exit 1
}
echo "worst of $rounds: ${worst_ms} ms from the adapter's return to its first byte read"
exit "$failed"
