#!/usr/bin/env bash
# A fuzzing campaign: builds build-fuzz/ (Clang, libFuzzer) and runs every fuzz target for the
# same time, then prints per target the executions, executions a second, corpus size and
# findings. Exit status 1 when any target found something.
#   bench/fuzz_campaign.sh [--minutes N | --seconds N] [--workers N] [--parallel N] [--target NAME]...
#   --minutes N   time per target (default 30)
#   --seconds N   the same in seconds (the test command runs 30)
#   --workers N   parallel fuzzing processes per target, in libFuzzer's fork mode (default 1:
#                 one process, as the test command runs it); a finding then does not stop the
#                 campaign, it is kept and the fuzzing goes on
#   --parallel N  fuzz N targets at once, each for its whole time (default 1; the test command
#                 runs one a core)
#   --target NAME only this target (command_line, monitor, ...); may be given more than once
#   --table FILE  also write the figures as a Markdown table
# Inputs that add coverage go to build-fuzz/corpus/<target>/, findings to
# build-fuzz/findings/<target>-*; the seeds in tests/fuzz/corpus/ are only read.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=1800
workers=1
parallel=1
targets=()
table_file=
while [ $# -gt 0 ]; do
    case "$1" in
    --minutes) seconds=$(($2 * 60)) && shift ;;
    --seconds) seconds=$2 && shift ;;
    --workers) workers=$2 && shift ;;
    --parallel) parallel=$2 && shift ;;
    --target) targets+=("$2") && shift ;;
    --table) table_file=$2 && shift ;;
    *)
        sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'
        exit 2
        ;;
    esac
    shift
done

# Every fuzz target the build defines, unless some were named.
if [ ${#targets[@]} -eq 0 ]; then
    mapfile -t targets < <(sed -n 's/^foreach(target IN ITEMS \(.*\))$/\1/p' \
        tests/fuzz/CMakeLists.txt | tr ' ' '\n' | sed '/^$/d')
fi

cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DHEARTMON_FUZZ=ON -DHEARTMON_TESTS=OFF -DHEARTMON_BENCH=OFF -DHEARTMON_WERROR=ON >/dev/null
cmake --build build-fuzz -j "$(($(nproc) < 8 ? $(nproc) : 8))" \
    --target "${targets[@]/#/fuzz_}" >/dev/null

mkdir -p build-fuzz/findings build-fuzz/logs

# One target's run; its figures go to its .row file: executions, rate, inputs, findings.
fuzz_one() {
    local target=$1
    local corpus=build-fuzz/corpus/$target log=build-fuzz/logs/$target.log
    mkdir -p "$corpus"
    local before
    before=$(find build-fuzz/findings -name "$target-*" | wc -l)
    local mode=()
    [ "$workers" -gt 1 ] && mode=(-fork="$workers" -ignore_crashes=1 -ignore_timeouts=1)
    local status=0
    "./build-fuzz/fuzz_$target" "${mode[@]}" -max_total_time="$seconds" -max_len=4096 \
        -print_final_stats=1 -artifact_prefix="build-fuzz/findings/$target-" \
        "$corpus" "tests/fuzz/corpus/$target" >"$log" 2>&1 || status=$?
    # One process prints its count of runs at the end; fork mode its running total per line.
    local executions
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    if [ -z "$executions" ]; then
        executions=$(sed -n 's/^#\([0-9]*\):* .*/\1/p' "$log" | tail -1)
    fi
    executions=${executions:-0}
    local inputs findings
    inputs=$(find "$corpus" -type f | wc -l)
    findings=$(($(find build-fuzz/findings -name "$target-*" | wc -l) - before))
    [ "$status" -ne 0 ] && [ "$findings" -eq 0 ] && findings=1 # stopped on something
    echo "$executions $((executions / (seconds > 0 ? seconds : 1))) $inputs $findings" \
        >"build-fuzz/logs/$target.row"
}

running=0
for target in "${targets[@]}"; do
    echo "== fuzz_$target for ${seconds} s, $workers worker(s); log in build-fuzz/logs/$target.log"
    rm -f "build-fuzz/logs/$target.row"
    fuzz_one "$target" &
    running=$((running + 1))
    if [ "$running" -ge "$parallel" ]; then
        wait -n || true
        running=$((running - 1))
    fi
done
wait

rows=()
found=0
for target in "${targets[@]}"; do
    read -r executions rate inputs findings <"build-fuzz/logs/$target.row"
    [ "$findings" -gt 0 ] && found=1
    printf '  %s: %s executions, %s a second, %s inputs in the corpus, %s finding(s)\n' \
        "$target" "$executions" "$rate" "$inputs" "$findings"
    [ "$findings" -gt 0 ] && tail -n 40 "build-fuzz/logs/$target.log"
    rows+=("| $target | $seconds s x $workers | $executions | $rate | $inputs | $findings |")
done

if [ -n "$table_file" ]; then
    {
        echo "| target | time x workers | executions | per second | corpus | findings |"
        echo "|---|---|---|---|---|---|"
        printf '%s\n' "${rows[@]}"
    } >"$table_file"
fi
[ "$found" -eq 0 ]
