#!/usr/bin/env bash
# Regenerates the README's pictures from a real run: heartmon --demo in a window on a private
# X server (Xvfb), steered with real key presses (xdotool) and photographed with import.
#   docs/make-screenshots.sh [BUILD_DIR]      (default build; run ./setup.sh build first)
# Takes about two minutes, because the monitor runs at the sensor's own pace.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=docs/images
for tool in Xvfb xdotool import convert; do
    command -v $tool >/dev/null || {
        echo "missing $tool (./setup.sh build installs it)" >&2
        exit 1
    }
done
if [ ! -x "$build/heartmon" ] || [ ! -x "$build/heartmon-sim" ]; then
    echo "no $build/heartmon or $build/heartmon-sim: build first" >&2
    exit 1
fi

work=$(mktemp -d)
cleanup() {
    [ -n "${monitor:-}" ] && kill "$monitor" 2>/dev/null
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

# As the desktop starts it: no terminal, keys from the window, text on the screen.
"$build/heartmon" --demo </dev/null >/dev/null &
monitor=$!
window=$(timeout 30 xdotool search --sync --name '^heartmon ' | head -1)
started=$SECONDS
at() { # at SECONDS: waits until that many seconds after the start
    local left=$(($1 - (SECONDS - started)))
    [ $left -le 0 ] || sleep $left
}
shoot() { # shoot NAME: the window's inside (1280 x 960, the default size) as a picture
    import -window "$window" "$work/$1.png"
    # Without the time stamps, a picture that shows the same changes no bytes.
    convert "$work/$1.png" -strip "$out/$1.png"
    echo "$out/$1.png"
}

mkdir -p "$out"
# A line takes 7.8 s at display step 12 and the sensor's 960 samples a second, so the tenth
# line ends about 78 s after the start. Ask for the hold during it and photograph the full chart.
at 72
xdotool key --window "$window" h
at 81
shoot hold
# Let the next pass run a few seconds into its first strip: the ten-line view at work.
xdotool key --window "$window" space
at 86
shoot ten-line
# The one-line view, photographed after more than one whole sweep.
xdotool key --window "$window" l
at 99
shoot one-line
xdotool key --window "$window" q
wait "$monitor"
monitor=
