#!/usr/bin/env bash
# Sets up a Debian/Ubuntu machine for heartmon and builds it.
#   ./setup.sh demo      install what is missing, build, start the monitor on simulated sensors
#   ./setup.sh test      install what is missing, build, run the whole test suite
#   ./setup.sh build     install what is missing and build
#   ./setup.sh firmware  install the AVR toolchain and avrdude, build the sensor unit's firmware
#   ./setup.sh package   install what is missing, build for release, make the Debian package in
#                        build-package/ (HEARTMON_WERROR=ON: with warnings as errors)
#   ./setup.sh packages  print the Debian packages the test command needs (all of them)
set -euo pipefail
cd "$(dirname "$0")"

# What building and running the programs need (demo, build).
build_packages=(
    g++ cmake make pkg-config
    libsdl2-dev libx11-dev libpng-dev zlib1g-dev libedf-dev libboost-dev
)
# And the sensor unit's firmware (firmware): the AVR compiler and C library, and the programmer
# that writes the .hex to a board.
firmware_packages=(gcc-avr avr-libc binutils-avr avrdude)
# And the Debian package (package), which carries the firmware, so the AVR compiler too.
package_packages=(dpkg-dev file gcc-avr avr-libc binutils-avr)
# And the whole test suite (test): the tests' libraries, the second compiler and the formatter,
# a real X server with a window manager and the tools that drive it, what the installed
# programs are checked with, the simulated AVR the firmware runs on (with firmware_packages), and
# the console font the kept glyph table was made from, which the font tools' test makes it again
# from. LLVM's sanitizer runtime and libFuzzer come on top (llvm_packages).
test_packages=(
    libgtest-dev libgmock-dev libbenchmark-dev clang clang-format
    xvfb openbox xdotool imagemagick x11-utils time
    desktop-file-utils groff-base procps python3
    simavr libsimavr-dev libelf-dev
    python3-mne biosig-tools python3-pandas python3-numpy python3-scipy
    libcairo2-dev fonts-dejavu-core poppler-utils console-setup-linux
    chromium python3-websockets
)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
known() { [ -n "$(apt-cache show --no-all-versions "$1" 2>/dev/null)" ]; }

# The major version of the clang that builds the sanitizer and fuzz builds: the one installed,
# or else the one Debian's clang package brings.
clang_major() {
    if command -v clang >/dev/null; then
        clang --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -1
    else
        apt-cache depends clang 2>/dev/null | sed -n 's/.*Depends: clang-\([0-9]*\)$/\1/p' | head -1
    fi
}

# LLVM's sanitizer runtime and libFuzzer for that clang, under the names this release gives
# them: libclang-rt-N-dev and libfuzzer-N-dev (Debian 12 and 13, Ubuntu 24.04), else the
# unversioned ones. Ubuntu 22.04 has no runtime package: clang-14 brings it
# (libclang-common-14-dev).
llvm_packages() {
    local major
    major=$(clang_major)
    [ -n "$major" ] || return 0
    local versioned unversioned
    for pair in "libclang-rt-$major-dev libclang-rt-dev" "libfuzzer-$major-dev libfuzzer-dev"; do
        read -r versioned unversioned <<<"$pair"
        if known "$versioned"; then
            echo "$versioned"
        elif known "$unversioned"; then
            echo "$unversioned"
        fi
    done
}

install_missing() { # install_missing PACKAGE...
    local missing=()
    for p in "$@"; do
        installed "$p" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y "${missing[@]}"
}

install_for_tests() {
    install_missing "${build_packages[@]}" "${firmware_packages[@]}" "${package_packages[@]}" \
        "${test_packages[@]}"
    # Now that clang is there, its own runtime packages.
    local llvm
    mapfile -t llvm < <(llvm_packages)
    install_missing "${llvm[@]}"
    # The live page's browser tests: Playwright's library from npm, as its lock file pins it
    # (it drives the chromium above; it downloads no browser of its own). Node.js and npm are
    # the machine's; Debian's nodejs and npm where there are none.
    command -v npm >/dev/null || install_missing nodejs npm
    (cd tests/browser && npm ci --no-audit --no-fund)
}

jobs=$(nproc 2>/dev/null || echo 2)
# How long each fuzz target runs in the test command.
fuzz_seconds=${HEARTMON_FUZZ_SECONDS:-30}

build() { # build DIR [cmake options...]
    local dir=$1
    shift
    cmake -S . -B "$dir" "$@"
    cmake --build "$dir" -j "$jobs"
}

# build/ set up for the programs, with the tests and benchmarks where their libraries are
# installed.
configure_programs() {
    local tests=OFF bench=OFF
    installed libgtest-dev && installed libgmock-dev && tests=ON
    installed libbenchmark-dev && bench=ON
    cmake -S . -B build -DHEARTMON_TESTS=$tests -DHEARTMON_BENCH=$bench
}

build_programs() {
    configure_programs
    cmake --build build -j "$jobs"
}

# The firmware alone, in build/ beside the programs, and how to write it to a board.
build_firmware() {
    configure_programs
    cmake --build build -j "$jobs" --target firmware
    echo "The firmware is build/firmware/heartmon-sensor.hex. To write it to a board plugged in"
    echo "on /dev/ttyACM0 (a Nano is often /dev/ttyUSB0):"
    echo "  cmake -S . -B build -DHEARTMON_FLASH_PORT=/dev/ttyACM0 && cmake --build build --target flash"
}

# The Debian package as a packager builds it: a release build of its own, without the tests,
# with warnings as errors when HEARTMON_WERROR=ON (as CI makes it). Its prefix is the package's,
# /usr, so that any installed path the programs name is where the package puts the file.
build_package() {
    build build-package -DCMAKE_BUILD_TYPE=Release -DHEARTMON_WERROR="${HEARTMON_WERROR:-OFF}" \
        -DCMAKE_INSTALL_PREFIX=/usr -DHEARTMON_TESTS=OFF -DHEARTMON_BENCH=OFF
    (cd build-package && cpack -G DEB)
}

check_format() {
    echo "== formatting (clang-format, .clang-format)"
    git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
}

run_tests() {
    check_format

    echo "== build and test (GCC, warnings as errors, with the font tools)"
    build build -DHEARTMON_WERROR=ON -DHEARTMON_TESTS=ON -DHEARTMON_BENCH=ON \
        -DHEARTMON_FONT_TOOLS=ON
    ctest --test-dir build --output-on-failure -j "$jobs"

    echo "== benchmarks, briefly: a smoke test only (bench/run.sh gives the figures)"
    ./build/bench/heartmon_bench --benchmark_min_time=0.01
    echo "== whole process, a few seconds: a smoke test only (budgets shown, not enforced)"
    bench/whole_process.sh --quick
    echo "== a minute with nothing lost, and three simulated unplugs (bench/hour_run.sh and"
    echo "   bench/unplug_run.sh give the full figures)"
    bench/hour_run.sh --seconds 60
    bench/unplug_run.sh --rounds 3

    echo "== build and test again under AddressSanitizer and UndefinedBehaviorSanitizer (Clang)"
    build build-sanitize -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_BUILD_TYPE=Debug -DHEARTMON_SANITIZE=ON -DHEARTMON_WERROR=ON -DHEARTMON_TESTS=ON \
        -DHEARTMON_BENCH=OFF
    # Any report stops the program (abort, so the test fails); the simulated day is cut to two
    # hours there, which still crosses midnight.
    ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 \
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0 \
        HEARTMON_SOAK_HOURS=2 \
        ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

    echo "== fuzz every target with libFuzzer (Clang), ${fuzz_seconds} s each, $jobs at a time"
    # New inputs go to build-fuzz/corpus, findings to build-fuzz/findings; the seeds in the
    # repository are only read. bench/fuzz_campaign.sh --minutes N runs a longer campaign.
    bench/fuzz_campaign.sh --seconds "$fuzz_seconds" --parallel "$jobs"
}

case "${1:-}" in
packages)
    printf '%s\n' "${build_packages[@]}" "${firmware_packages[@]}" "${package_packages[@]}" \
        "${test_packages[@]}" | awk '!seen[$0]++'
    llvm_packages
    ;;
build) install_missing "${build_packages[@]}" && build_programs ;;
firmware) install_missing "${build_packages[@]}" "${firmware_packages[@]}" && build_firmware ;;
package) install_missing "${build_packages[@]}" "${package_packages[@]}" && build_package ;;
demo) install_missing "${build_packages[@]}" && build_programs && exec ./build/heartmon --demo ;;
test) install_for_tests && run_tests ;;
*)
    sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
