#!/usr/bin/env bash
# Makes the README's picture of a kept session: 20 seconds of the real ECG in tests/data/ played
# by heartmon-sim at the sensor's pace into heartmon --record (EDF+), with two markers (M), then
# the recording opened in EDFbrowser on a private X server (Xvfb) and photographed with import.
#   docs/make-session-picture.sh [BUILD_DIR]      (default build; run ./setup.sh build first)
# Needs EDFbrowser (Debian's edfbrowser) besides what ./setup.sh installs; takes about 40 s.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=docs/images/session-edfbrowser.png
for tool in Xvfb xdotool import convert edfbrowser; do
    command -v $tool >/dev/null || {
        echo "missing $tool" >&2
        exit 1
    }
done

work=$(mktemp -d)
cleanup() {
    [ -n "${sim:-}" ] && kill "$sim" 2>/dev/null
    [ -n "${viewer:-}" ] && kill "$viewer" 2>/dev/null
    [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

"$build/heartmon-sim" --replay tests/data/ecg-mitbih100-0000-0500.u8 --link "$work/com2" \
    >/dev/null &
sim=$!
sleep 0.5
# Keys from a pipe: a marker after 6 s and after 11 s, the end of the input after 17 s.
(sleep 6; printf M; sleep 5; printf M; sleep 6) |
    SDL_VIDEODRIVER=dummy "$build/heartmon" --com2 "$work/com2" --record "$work/session.edf" \
        >/dev/null 2>"$work/summary.txt"
cat "$work/summary.txt"

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
DISPLAY=:$(cat "$work/display")
export DISPLAY
HOME=$work edfbrowser "$work/session.edf" >/dev/null 2>&1 &
viewer=$!
sleep 6
# The signal dialog: select all, add; then the window to the whole screen and the amplitude
# to fit.
xdotool mousemove 175 586 click 1
sleep 0.5
xdotool mousemove 522 586 click 1
sleep 1
for window in $(xdotool search --onlyvisible --name 'EDFbrowser'); do
    xdotool windowsize "$window" 1280 800 windowmove "$window" 0 0
done
sleep 1
xdotool mousemove 283 10 click 1
sleep 1
xdotool mousemove 384 12 click 1
sleep 1.5
import -window root "$work/shot.png"
convert "$work/shot.png" -strip -colors 64 "$out"
echo "$out"
