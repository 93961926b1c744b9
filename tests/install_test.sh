#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks one part of what a user meets there:
#   files    the installed files, --version, the manual pages against --help and the README
#   demo     a short headless demo with keys from a pipe; no simulator left behind
#   desktop  the desktop entry's commands in a real X window, keys typed into the window: the
#            demo, and the main command on the ports a settings file names
#   install_test.sh PART BUILD_DIR SOURCE_DIR VERSION SCRATCH_DIR [FIRMWARE_BUILT]
# FIRMWARE_BUILT is yes where the AVR toolchain built the sensor unit's firmware (default no).
set -euo pipefail
part=$1 build=$2 source=$3 version=$4 scratch=$5 firmware_built=${6:-no}

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

rm -rf "$scratch"
mkdir -p "$scratch"
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log"

# The long options a text mentions, one a line.
options_in() { grep -o -- '--[a-z][a-z0-9-]*' | sort -u; }

files() {
    echo "== installed files"
    for f in bin/heartmon bin/heartmon-sim bin/heartmon-strip \
        share/man/man1/heartmon.1.gz share/man/man1/heartmon-sim.1.gz \
        share/man/man1/heartmon-strip.1.gz \
        share/applications/heartmon.desktop share/icons/hicolor/scalable/apps/heartmon.svg \
        share/doc/heartmon/changelog.gz share/doc/heartmon/README.md \
        share/heartmon/70-heartmon.rules; do
        [ -e "$prefix/$f" ] || fail "not installed: $f"
    done
    cmp -s "$source/README.md" "$prefix/share/doc/heartmon/README.md" ||
        fail "share/doc/heartmon/README.md is not the README"
    # Read where it is installed, the README's own links lead to installed files.
    local link
    for link in $(grep -o '](\([^)#]*\)' "$source/README.md" | sed 's/^](//' | grep -v '^[a-z]*:' |
        sort -u); do
        [ "$link" = CHANGELOG.md ] && link=changelog.gz
        [ -e "$prefix/share/doc/heartmon/$link" ] || fail "the installed README links to $link: not installed"
    done

    echo "== the udev rule: the one the README shows, to be edited and copied where it says"
    local rules=$prefix/share/heartmon/70-heartmon.rules rule
    rule=$(grep -v '^[[:space:]]*\(#\|$\)' "$rules" || true)
    [ "$(wc -l <<<"$rule")" -eq 1 ] || fail "70-heartmon.rules holds not one rule: $rule"
    grep -qxF -- "$rule" "$source/README.md" || fail "the README does not show the rule: $rule"
    grep -q '/etc/udev/rules.d/70-heartmon.rules' "$rules" ||
        fail "70-heartmon.rules does not say where to copy it"

    echo "== the sensor unit's firmware (built: $firmware_built)"
    local hex=share/heartmon/firmware/heartmon-sensor.hex
    if [ "$firmware_built" = yes ]; then
        cmp -s "$build/firmware/heartmon-sensor.hex" "$prefix/$hex" ||
            fail "not installed, or not the build's: $hex"
        # Intel HEX, as avrdude reads it: binutils' reader takes it.
        avr-objcopy -I ihex -O binary "$prefix/$hex" "$scratch/firmware.bin" ||
            fail "$hex is not Intel HEX"
    else
        [ ! -e "$prefix/$hex" ] || fail "$hex installed, though no firmware was built"
    fi
    desktop-file-validate "$prefix/share/applications/heartmon.desktop" ||
        fail "the desktop entry does not validate"

    echo "== versions"
    for program in heartmon heartmon-sim heartmon-strip; do
        got=$("$prefix/bin/$program" --version)
        [ "$got" = "$program $version" ] || fail "$program --version says '$got'"
    done
    grep -q "^## $version " "$source/CHANGELOG.md" ||
        fail "CHANGELOG.md has no entry for version $version"

    echo "== manual pages render without warnings and agree with --help and the README"
    local program page warnings help_options page_options readme_options option
    readme_options=$(options_in <"$source/README.md")
    for program in heartmon heartmon-sim heartmon-strip; do
        page=$prefix/share/man/man1/$program.1.gz
        warnings=$(zcat "$page" | groff -man -Tutf8 -ww -z 2>&1) || true
        [ -z "$warnings" ] || fail "$program.1: $warnings"
        help_options=$("$prefix/bin/$program" --help | options_in)
        page_options=$(zcat "$page" | sed 's/\\-/-/g' | options_in)
        for option in $help_options; do
            grep -qx -- "$option" <<<"$page_options" || fail "$program.1 lacks $option"
            grep -qx -- "$option" <<<"$readme_options" || fail "README.md lacks $program $option"
        done
        # The other programs' options may be named in a page's examples.
        for option in $page_options; do
            "$prefix/bin/heartmon" --help | grep -q -- "$option" ||
                "$prefix/bin/heartmon-sim" --help | grep -q -- "$option" ||
                "$prefix/bin/heartmon-strip" --help | grep -q -- "$option" ||
                fail "$program.1 names $option, which no program knows"
        done
    done
}

# Waits up to $1 seconds for every simulator started from this prefix to be gone.
simulators_gone_within() {
    local deadline=$((SECONDS + $1))
    while pgrep -f "^$prefix/bin/heartmon-sim" >/dev/null; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.2
    done
}

demo() {
    echo "== headless demo with keys from a pipe"
    # "-" makes the display step 11, "L" switches to one line; then the input ends, which stops
    # the monitor as "Q" does. The text goes to the redirected output.
    local status=0
    printf -- '-L' |
        SDL_VIDEODRIVER=dummy timeout 60 "$prefix/bin/heartmon" --demo >"$scratch/demo.out" ||
        status=$?
    [ $status -eq 0 ] || fail "heartmon --demo ended with status $status"
    local text
    text=$(tr -d '\r' <"$scratch/demo.out")
    for expected in "SETTING UP" "INPUT VIA COM 2 " "DISPLAY STEP 1 / 12  11" "SHIFT <UP/DN ARROWS>"; do
        grep -qF -- "$expected" <<<"$text" || fail "no '$expected' on the redirected output"
    done
    simulators_gone_within 5 || fail "simulators still running after heartmon --demo ended"
}

# Runs a desktop entry's command as a launcher does (the installed programs on PATH, no terminal
# anywhere), types KEYS into its window and checks that it ends with status 0.
#   run_from_desktop LABEL EXEC_LINE KEYS...
run_from_desktop() {
    local label=$1 exec_line=$2
    shift 2
    PATH=$prefix/bin:$PATH bash -c "$exec_line" </dev/null >/dev/null 2>"$scratch/$label.err" &
    local launched=$! window="" status=0
    # SDL may replace its first window while it starts, so the keys go to the visible one, and
    # again to the window of the moment if they were lost.
    local deadline=$((SECONDS + 60))
    while kill -0 $launched 2>/dev/null && [ $SECONDS -lt $deadline ]; do
        # The title goes on with the port in use and its state.
        window=$(timeout 10 xdotool search --sync --onlyvisible --name "^heartmon $version( |\$)" |
            tail -1) || true
        if [ -n "$window" ]; then
            xdotool key --window "$window" "$@" 2>/dev/null || true
        fi
        local wait_until=$((SECONDS + 10))
        while kill -0 $launched 2>/dev/null && [ $SECONDS -lt $wait_until ]; do sleep 0.2; done
    done
    [ -n "$window" ] || fail "$label: no window titled 'heartmon $version …'"
    kill $launched 2>/dev/null && fail "$label: heartmon did not stop on its keys"
    wait $launched || status=$?
    [ $status -eq 0 ] || fail "$label: status $status: $(cat "$scratch/$label.err")"
}

# The heartmon process started as $1 (itself, or a child when a shell did not exec).
heartmon_of() {
    local pid
    for pid in $1 $(pgrep -P "$1"); do
        [ "$(readlink "/proc/$pid/exe")" = "$prefix/bin/heartmon" ] && echo "$pid" && return
    done
}

# Waits up to 30 s for process $1 to have the device behind link $2 open.
has_open_within() {
    local device deadline=$((SECONDS + 30)) fd
    device=$(readlink -f "$2")
    while [ $SECONDS -lt $deadline ]; do
        for fd in /proc/"$1"/fd/*; do
            [ "$(readlink "$fd")" = "$device" ] && return 0
        done
        sleep 0.2
    done
    return 1
}

# The main command with no ports of its own (the machine's would be /dev/ttyS0 and /dev/ttyS1):
# a settings file names two simulators; heartmon starts on COM 2's, "C" takes COM 1's.
main_on_settings() {
    local exec_line=$1 sims=() status=0
    "$prefix/bin/heartmon-sim" --link "$scratch/sensor1" --bpm 110 >/dev/null 2>&1 &
    sims+=($!)
    "$prefix/bin/heartmon-sim" --link "$scratch/sensor2" >/dev/null 2>&1 &
    sims+=($!)
    local deadline=$((SECONDS + 30))
    until [ -e "$scratch/sensor1" ] && [ -e "$scratch/sensor2" ] || [ $SECONDS -ge $deadline ]; do
        sleep 0.1
    done
    mkdir -p "$scratch/config/heartmon"
    printf '# the simulators\ncom1 = %s\ncom2 = %s\n' "$scratch/sensor1" "$scratch/sensor2" \
        >"$scratch/config/heartmon/heartmon.conf"
    XDG_CONFIG_HOME=$scratch/config PATH=$prefix/bin:$PATH bash -c "$exec_line" </dev/null \
        >/dev/null 2>"$scratch/main.err" &
    local launched=$! monitor="" window=""
    deadline=$((SECONDS + 30))
    while [ -z "$monitor" ] && [ $SECONDS -lt $deadline ]; do
        monitor=$(heartmon_of $launched)
        sleep 0.1
    done
    if [ -z "$monitor" ]; then
        fail "the main command started no heartmon: $(cat "$scratch/main.err")"
    elif ! has_open_within "$monitor" "$scratch/sensor2"; then
        fail "the main command did not open COM 2 of its settings file"
    else
        window=$(timeout 30 xdotool search --sync --onlyvisible --name "^heartmon $version( |\$)" |
            tail -1) || true
        [ -n "$window" ] || fail "the main command: no window titled 'heartmon $version'"
        xdotool key --window "$window" c 2>/dev/null || true
        has_open_within "$monitor" "$scratch/sensor1" ||
            fail "C did not switch to COM 1 of the settings file"
        xdotool key --window "$window" q 2>/dev/null || true
    fi
    deadline=$((SECONDS + 30))
    while kill -0 $launched 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
    kill $launched 2>/dev/null && fail "the main command did not stop on q"
    wait $launched || status=$?
    [ $status -eq 0 ] || fail "the main command ended with status $status: $(cat "$scratch/main.err")"
    kill "${sims[@]}" 2>/dev/null || true
    wait "${sims[@]}" 2>/dev/null || true
}

desktop() {
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/display" \
        2>"$scratch/xvfb.log" &
    xvfb=$!
    trap 'kill $xvfb 2>/dev/null || true' EXIT
    local deadline=$((SECONDS + 30))
    until [ -s "$scratch/display" ] || [ $SECONDS -ge $deadline ]; do sleep 0.1; done
    DISPLAY=:$(cat "$scratch/display")
    export DISPLAY
    local entry=$prefix/share/applications/heartmon.desktop main_command demo_command status=0
    main_command=$(sed -n 's/^Exec=//p' "$entry" | grep -v -- --demo)
    demo_command=$(sed -n 's/^Exec=//p' "$entry" | grep -- --demo)

    echo "== the desktop entry's demo action in a real X window, keys from the window"
    run_from_desktop demo "$demo_command" minus q
    simulators_gone_within 5 || fail "simulators still running after the windowed demo ended"

    # The main command is the demo's without --demo.
    [ "${demo_command/ --demo/}" = "$main_command" ] ||
        fail "the main command '$main_command' is not the demo's without --demo"

    echo "== the desktop entry's main command on the ports its settings file names"
    main_on_settings "$main_command"

    echo "== the demo with no display: a failure report, status 1, no wait for a key"
    env -u DISPLAY SDL_VIDEODRIVER=x11 PATH="$prefix/bin:$PATH" timeout 30 \
        bash -c "$demo_command" </dev/null 2>"$scratch/no-display.err" || status=$?
    [ $status -eq 1 ] || fail "with no display the desktop command ended with status $status"
    simulators_gone_within 5 || fail "simulators still running after the failed start"
}

case $part in
files | demo | desktop) $part ;;
*)
    echo "unknown part: $part" >&2
    exit 2
    ;;
esac

if [ $failures -ne 0 ]; then
    echo "$failures failure(s)" >&2
    exit 1
fi
echo "all passed"
