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

# hrv_table RECORDS...: the whole record's heart-rate-variability figures from the detector's
# beats (calibrated gain) against those from the reference annotations (its N beats as NN, and
# every one of its beats as normal, as the detector takes them), and how far apart.
hrv_table() {
    tmp=$(mktemp)
    for r in "$@"; do
        "$beats" --hrv --csv "$data/$r.hea" -r "$data/$r.atr" |
            awk -F, -v r="$r" '$3 == "whole" { print r "," $0 }'
    done >"$tmp"
    # Fields: 1 the record, then heartmon-beats --hrv --csv's: 3 beats, 7 NN, 8 left out,
    # 10 mean NN, 11 SDNN, 12 RMSSD, 14 pNN50, 17 SD1/SD2, 20 LF, 21 HF, 23 LF/HF.
    awk -F, '
        BEGIN {
            n = split("10 11 12 14 17 20 21 23", col, " ")
            split("%.1f %.1f %.1f %.1f %.2f %.0f %.0f %.2f", form, " ")
            split("mean NN,SDNN,RMSSD,pNN50,SD1/SD2,LF,HF,LF/HF", name, ",")
        }
        { if (!($1 in seen)) { seen[$1] = 1; order[++records] = $1 }
          for (i = 1; i <= NF; ++i) f[$1, $3, i] = $i }
        function pair(rec, i, fmt,   r, d) {
            r = f[rec, "reference", i]; d = f[rec, "detector", i]
            if (r == "" || d == "") return "-"
            return sprintf(fmt, r) " → " sprintf(fmt, d)
        }
        function changes(base, title,   k, j, rec, r, d, c, line, m, v, count, i, t) {
            print "\n### " title "\n"
            line = "| record"
            for (k = 1; k <= n; ++k) line = line " | " name[k]
            print line " |"
            line = "| ---"
            for (k = 1; k <= n; ++k) line = line " | ---:"
            print line " |"
            for (j = 1; j <= records; ++j) {
                rec = order[j]; line = "| " rec
                for (k = 1; k <= n; ++k) {
                    r = f[rec, base, col[k]]; d = f[rec, "detector", col[k]]
                    if (r == "" || d == "" || r == 0) { line = line " | -"; continue }
                    c = 100 * (d - r) / r
                    line = line " | " sprintf("%+.1f", c)
                    v[k, ++count[k]] = c < 0 ? -c : c
                }
                print line " |"
            }
            line = "| **median size**"
            for (k = 1; k <= n; ++k) {
                m = count[k]
                for (i = 2; i <= m; ++i) for (t = i; t > 1 && v[k, t - 1] > v[k, t]; --t) {
                    c = v[k, t]; v[k, t] = v[k, t - 1]; v[k, t - 1] = c }
                line = line " | " (m == 0 ? "-" : sprintf("%.1f", (m % 2) ? v[k, (m + 1) / 2] : (v[k, m / 2] + v[k, m / 2 + 1]) / 2))
            }
            print line " |"
        }
        END {
            print "\n### Heart-rate variability, whole records: reference NN → detector\n"
            line = "| record | NN intervals | left out"
            for (k = 1; k <= n; ++k) line = line " | " name[k]
            print line " |"
            line = "| --- | ---: | ---:"
            for (k = 1; k <= n; ++k) line = line " | ---:"
            print line " |"
            for (j = 1; j <= records; ++j) {
                rec = order[j]; line = "| " rec " | " pair(rec, 7, "%d") " | " pair(rec, 8, "%d")
                for (k = 1; k <= n; ++k) line = line " | " pair(rec, col[k], form[k])
                print line " |"
            }
            changes("reference-all", "The detector against every reference beat as normal: its misses and extras (% change)")
            changes("reference", "The detector against the reference NN intervals: misses, extras and the ectopic beats it keeps (% change)")
        }' "$tmp"
    rm "$tmp"
}

# The records of DATA_DIR: all 22 where they are, else those there (tests/data/mitdb has four).
present=$(for r in $training; do [ -f "$data/$r.hea" ] && printf '%s ' "$r"; done)

figures=$(mktemp)
{
    echo "<!-- figures: made by tools/beats/beat_figures.sh; do not edit by hand -->"
    table "The 22 training records" $training
    table "The four paced records (left out of the goals)" $paced
    hrv_table $present
    echo
    echo "<!-- end of figures -->"
} >"$figures"
awk -v f="$figures" '
    /^<!-- figures:/ { while ((getline line < f) > 0) print line; skip = 1; next }
    /^<!-- end of figures -->/ { skip = 0; next }
    !skip { print }' "$doc" >"$doc.new"
mv "$doc.new" "$doc"
rm "$figures"
