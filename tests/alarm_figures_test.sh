#!/bin/sh
# The training records of tests/data/mitdb through heartmon-beats --alarms, held to the rows of
# docs/performance.md's false-alarm table (alarms, explained, at the limit, in flutter, false,
# technical, the reference's).
# usage: alarm_figures_test.sh SOURCE_DIR BUILD_DIR DATA_DIR
set -eu
source=$1 build=$2 data=$3
doc=$source/docs/performance.md
got=$("$source/tools/beats/alarm_figures.sh" "$build" "$data" 101 106 119 208 | grep '^| [0-9]')
status=0
for row in $(echo "$got" | tr -d ' '); do
    rec=$(echo "$row" | cut -d'|' -f2)
    want=$(grep "^| $rec |\( [0-9]* |\)\{7\}$" "$doc" | tr -d ' ')
    if [ "$want" = "$row" ]; then
        echo "record $rec: $row as stated"
    else
        echo "record $rec: got $row; the document states ${want:-nothing}"
        status=1
    fi
done
exit $status
