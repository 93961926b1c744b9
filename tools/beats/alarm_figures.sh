#!/bin/sh
# docs/performance.md's false-alarm table made afresh: heartmon-beats --alarms over the MIT-BIH
# training records (limits 120 and 40), each alarm of the detector's judged by the reference's
# beats and rhythm: explained, at the limit, in ventricular flutter, or false.
# Prints the Markdown rows; four records at a time (about 3 s of CPU a record, debug build).
# usage: tools/beats/alarm_figures.sh BUILD_DIR DATA_DIR [RECORD...]
set -eu
build=${1:?usage: alarm_figures.sh BUILD_DIR DATA_DIR [RECORD...]}
data=${2:?usage: alarm_figures.sh BUILD_DIR DATA_DIR [RECORD...]}
shift 2
[ $# -gt 0 ] || set -- 101 106 108 109 112 114 115 116 118 119 122 124 201 203 205 207 208 209 \
    215 220 223 230
beats=$build/heartmon-beats
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf '%s\n' "$@" | xargs -P 4 -I @R@ sh -c \
    '"$1" --alarms "$2/@R@.hea" -r "$2/@R@.atr" | tail -n +2 | sed "s|^$2/||; s|\.hea,|,|" >"$3/@R@.csv"' \
    sh "$beats" "$data" "$scratch"
echo "| Record | Alarms | Explained | At the limit | In flutter | False | Technical | The reference's |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|"
for r in "$@"; do
    awk -F, -v r="$r" '
        $2 == "detector" { n++; count[$7]++ }
        $2 == "reference" { ref++ }
        END {
            printf "| %s | %d | %d | %d | %d | %d | %d | %d |\n", r, n, count["explained"],
                count["at-limit"], count["flutter"], count["false"], count["technical"], ref
        }' "$scratch/$r.csv"
done
# The alarms themselves, a line a record: start time in seconds from the record's start and the
# words, explained ones first.
for verdict in explained at-limit flutter false; do
    echo
    case $verdict in
    at-limit) echo "The alarms at the limit (start in seconds, the words):" ;;
    flutter) echo "The alarms in ventricular flutter (start in seconds, the words):" ;;
    *) echo "The $verdict alarms (start in seconds, the words):" ;;
    esac
    echo
    for r in "$@"; do
        awk -F, -v r="$r" -v v="$verdict" '
            $2 == "detector" && $7 == v { line = line sep sprintf("%.1f %s", $4, $6); sep = "; " }
            END { if (line != "") printf "- %s: %s\n", r, line }' "$scratch/$r.csv"
    done
done
