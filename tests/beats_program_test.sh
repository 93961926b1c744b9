#!/bin/sh
# heartmon-beats on bad input: one clear line on standard error, nothing on standard output,
# status 2. A table: the arguments (a shell word list; $T is a scratch folder with damaged
# files), and a piece of the line expected.
# usage: beats_program_test.sh HEARTMON_BEATS DATA_DIR
set -u
beats=$1 data=$2
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
printf 'garbage\n' >"$T/bad.hea"
printf 'rec 1 960 10\nrec.dat 311 200 12 0 0 0 0 ECG\n' >"$T/rec.hea"
: >"$T/rec.dat"
printf 'x 1 960 4\nx.raw 80 1(-1)/counts 8 0 0 0 0 ECG\n' >"$T/x.hea"
printf '\1' >"$T/odd.atr"
printf 'not an edf' >"$T/plain.edf"
status=0
while IFS='|' read -r args expected; do
    [ -z "$args$expected" ] && continue
    eval "set -- $args"
    out=$("$beats" "$@" 2>"$T/err")
    rc=$?
    err=$(cat "$T/err")
    lines=$(printf '%s\n' "$err" | wc -l)
    case "$err" in *"$expected"*) found=1 ;; *) found=0 ;; esac
    if [ $rc -ne 2 ] || [ -n "$out" ] || [ "$lines" -ne 1 ] || [ $found -ne 1 ]; then
        echo "FAIL: heartmon-beats $args: status $rc, stdout '$out', stderr '$err' (want '$expected')"
        status=1
    else
        echo "ok: $args -> $err"
    fi
done <<CASES
|no recording named
--bogus $data/101.hea|unrecognized option '--bogus'
--gain 0 $data/101.hea|--gain needs a number of counts per mV/s above 0
--gain abc $data/101.hea|--gain needs a number
--gain 1001 $data/101.hea|at most 1000
--rule fancy $data/101.hea|--rule is detector or two-thresholds
$T/missing.hea|cannot read
$T/nothing|cannot read
$T/bad.hea|bad.hea
$T/rec.hea|format 311
$T/x.hea|cannot read
--signal V9 $data/101.hea|no signal called V9
$data/101.hea -r $data/101.atr -r $data/101.atr|--reference given 2 times for 1 recordings
$data/101.hea --samples -r $data/101.atr|--samples and --reference
$data/101.hea -r $T/odd.atr|odd.atr
$data/101.hea -r $T/none.atr|cannot read
$T/plain.edf|plain.edf
CASES
exit $status
