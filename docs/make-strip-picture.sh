#!/usr/bin/env bash
# Makes the README's picture of a printout: 50 seconds of the real ECG in tests/data/ played by
# heartmon-sim at the sensor's pace into heartmon --record (EDF+), with a marker (M) and a hold
# (H), printed by heartmon-strip; its first page of strips as a PNG (the last page: 50 s have the
# beats for the summary page in front of it).
#   docs/make-strip-picture.sh [BUILD_DIR]      (default build; run ./setup.sh build first)
# Takes about a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=docs/images/strip.png

work=$(mktemp -d)
cleanup() {
    [ -n "${sim:-}" ] && kill "$sim" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

"$build/heartmon-sim" --replay tests/data/ecg-mitbih100-0000-0500.u8 --link "$work/com2" \
    >/dev/null &
sim=$!
sleep 0.5
# Keys from a pipe: a marker after 12 s, a hold after 20 s (at the end of its line) released by
# a key after 30 s, the end of the input after 52 s.
(sleep 12; printf M; sleep 8; printf H; sleep 10; printf ' '; sleep 22) |
    SDL_VIDEODRIVER=dummy "$build/heartmon" --no-config --com2 "$work/com2" \
        --record "$work/session.edf" >/dev/null 2>"$work/summary.txt"
"$build/heartmon-strip" --dpi 110 --to 50 -o "$work/session.pdf" "$work/session.edf" >/dev/null
pages=("$work"/session-*.png)
cp "${pages[-1]}" "$out"
echo "wrote $out"
