#!/usr/bin/env bash
# Every performance figure in one command: builds heartmon, installs the comparable tools if
# they are missing (ttyplot, xterm, kst2), runs the Google Benchmark programs and checks the pen
# step budgets, then the whole-process figures (bench/whole_process.sh, which takes the options
# given here). Exit status 1 when a budget is missed.
#   bench/run.sh [--seconds N] [--table FILE]
set -euo pipefail
cd "$(dirname "$0")/.."

./setup.sh build

comparable=(ttyplot xterm kst)
missing=()
for p in "${comparable[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing the comparable tools: ${missing[*]}"
    # A tool that cannot be had is left out of the comparison, and the script says so.
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y "${missing[@]}" ||
        echo "Could not install ${missing[*]}: the comparison goes without them"
fi

csv=$(mktemp)
trap 'rm -f "$csv"' EXIT
echo "== Google Benchmark: the monitor and the window, per sample (median of 5)"
./build/bench/heartmon_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_out="$csv" --benchmark_out_format=csv

# The median's items per second of a benchmark: rate NAME
rate() {
    awk -F, -v name="\"$1_median\"" '$1 == name { print $7 }' "$csv"
}
failures=0
check() { # check NAME MINIMUM_ITEMS_PER_S TEXT
    local value
    value=$(rate "$1")
    if awk "BEGIN { exit !(${value:-0} >= $2) }"; then
        printf '  PASS %s: %.2f M samples/s >= %s M\n' "$3" "$(awk "BEGIN { print $value / 1e6 }")" \
            "$(awk "BEGIN { print $2 / 1e6 }")"
    else
        printf '  FAIL %s: %s samples/s, budget %s\n' "$3" "${value:-missing}" "$2"
        failures=$((failures + 1))
    fi
}
echo "Budgets:"
check ten_line_pen_step 5000000 "ten-line pen step"
check one_line_pen_step 1000000 "one-line pen step"

echo
echo "== Whole process"
bench/whole_process.sh "$@" || failures=$((failures + 1))
[ "$failures" -eq 0 ]
