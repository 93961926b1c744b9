#!/usr/bin/env bash
# Makes docs/images/sensor-unit.png: heartmon in a window on a private X server (Xvfb), fed
# with what the sensor unit's firmware sends for MIT-BIH record 100 in a simulated ATmega328P.
#   docs/make-sensor-screenshot.sh [BUILD_DIR]      (default build; build it first)
# The firmware test writes those bytes; heartmon-sim replays them at the sensor's pace. Takes
# about half a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
for tool in Xvfb xdotool import convert; do
    command -v $tool >/dev/null || {
        echo "missing $tool (./setup.sh build installs it)" >&2
        exit 1
    }
done
bytes=$build/tests/output/firmware-mitdb100.u8
"$build/tests/heartmon_tests" --gtest_filter='Firmware.RecordHundred*' >/dev/null
[ -s "$bytes" ] || {
    echo "no $bytes: the firmware or its simavr harness was not built" >&2
    exit 1
}

work=$(mktemp -d)
cleanup() {
    [ -n "${monitor:-}" ] && kill "$monitor" 2>/dev/null
    [ -n "${sim:-}" ] && kill "$sim" 2>/dev/null
    [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
DISPLAY=:$(cat "$work/display")
export DISPLAY

"$build/heartmon-sim" --replay "$bytes" --link "$work/sensor" >/dev/null &
sim=$!
for _ in $(seq 100); do
    [ -e "$work/sensor" ] && break
    sleep 0.1
done
"$build/heartmon" --com2 "$work/sensor" </dev/null >/dev/null &
monitor=$!
window=$(timeout 30 xdotool search --sync --name '^heartmon ' | head -1)
# Three lines and a part of the fourth: about 27 s at display step 12.
sleep 27
import -window "$window" "$work/sensor-unit.png"
convert "$work/sensor-unit.png" -strip docs/images/sensor-unit.png
echo docs/images/sensor-unit.png
# The window may have been replaced while SDL started; cleanup stops the monitor either way.
xdotool key --window "$window" q 2>/dev/null || true
