#!/bin/sh
# A few training records through heartmon-beats at both gains, held to the rows that
# docs/beat-detection.md states for them (TP, FN, FP, median and 95th-percentile error).
# usage: beat_figures_test.sh HEARTMON_BEATS DOCUMENT DATA_DIR
set -eu
beats=$1 doc=$2 data=$3
records="106 119 208"
status=0
for gain in calibrated 2.7717; do
    label=$([ $gain = calibrated ] && echo "117 (calibrated)" || echo "2.7717 (fixed)")
    set --
    for r in $records; do set -- "$@" "$data/$r.hea" -r "$data/$r.atr"; done
    if [ $gain != calibrated ]; then set -- --gain $gain "$@"; fi
    "$beats" "$@" | tail -n +2 | sed "s|^$data/||; s|\.hea,|,|" | while IFS=, read -r rec tp fn fp se ppv med p95; do
        [ "$rec" = gross ] && continue
        want=$(grep "^| $rec | $label |" "$doc" | awk -F' *[|] *' '{print $4","$5","$6","$9","$10}')
        got="$tp,$fn,$fp,$med,$p95"
        if [ "$want" != "$got" ]; then
            echo "record $rec, gain $label: got TP,FN,FP,median,p95 $got; the document states $want"
            exit 1
        fi
        echo "record $rec, gain $label: $got as stated"
    done || status=1
done
exit $status
