#!/bin/sh
# The figures of docs/beat-detection.md, made afresh: heartmon-beats over the MIT-BIH training
# records at both gains, the paced records apart, beside the monitor's old two-threshold rule.
# Rewrites the part of the document between its "figures" markers.
# usage: tools/beats/beat_figures.sh BUILD_DIR [DATA_DIR] [DOCUMENT]
set -eu
build=${1:?usage: beat_figures.sh BUILD_DIR [DATA_DIR] [DOCUMENT]}
# DATA_DIR holds the 22 training and 4 paced records; tests/data/mitdb has only a few of them.
data=${2:-$(cd "$(dirname "$0")/../.." && pwd)/tests/data/mitdb}
here=$(cd "$(dirname "$0")/../.." && pwd)
doc=${3:-$here/docs/beat-detection.md}
beats=$build/heartmon-beats
training="101 106 108 109 112 114 115 116 118 119 122 124 201 203 205 207 208 209 215 220 223 230"
paced="102 104 107 217"
fixed_gain=2.7717

# score RULE GAIN RECORDS...: heartmon-beats' CSV, one row a record and the gross row.
score() {
    rule=$1 gain=$2
    shift 2
    set -- $(for r in "$@"; do printf '%s -r %s ' "$data/$r.hea" "$data/$r.atr"; done)
    if [ "$gain" = calibrated ]; then
        "$beats" --rule "$rule" "$@"
    else
        "$beats" --rule "$rule" --gain "$gain" "$@"
    fi | tail -n +2 | sed "s|^$data/||; s|\.hea,|,|"
}

# table TITLE RECORDS...: both rules at both gains, a row a record.
table() {
    title=$1
    shift
    tmp=$(mktemp -d)
    score detector calibrated "$@" >"$tmp/dc"
    score detector $fixed_gain "$@" >"$tmp/df"
    score two-thresholds calibrated "$@" >"$tmp/tc"
    score two-thresholds $fixed_gain "$@" >"$tmp/tf"
    printf '\n### %s\n\n' "$title"
    printf '| record | gain | TP | FN | FP | Se %% | +P %% | median error ms | 95th pct. ms | old rule Se %% | old rule +P %% | old rule median ms |\n'
    printf '| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |\n'
    for g in c f; do
        label=$([ $g = c ] && echo "117 (calibrated)" || echo "$fixed_gain (fixed)")
        paste -d, "$tmp/d$g" "$tmp/t$g" | awk -F, -v g="$label" '{
            name = ($1 == "gross") ? "**gross**" : $1
            printf "| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n",
                   name, g, $2, $3, $4, $5, $6, $7, $8, $13, $14, $15 }'
    done
    rm -r "$tmp"
}

figures=$(mktemp)
{
    echo "<!-- figures: made by tools/beats/beat_figures.sh; do not edit by hand -->"
    table "The 22 training records" $training
    table "The four paced records (left out of the goals)" $paced
    echo
    echo "<!-- end of figures -->"
} >"$figures"
awk -v f="$figures" '
    /^<!-- figures:/ { while ((getline line < f) > 0) print line; skip = 1; next }
    /^<!-- end of figures -->/ { skip = 0; next }
    !skip { print }' "$doc" >"$doc.new"
mv "$doc.new" "$doc"
rm "$figures"
