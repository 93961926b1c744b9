#!/usr/bin/env bash
# Sets up a Debian/Ubuntu machine for heartmon and builds it.
#   ./setup.sh demo      install what is missing, build, start the monitor on simulated sensors
#   ./setup.sh test      install what is missing, build, run the whole test suite
#   ./setup.sh build     install what is missing and build
#   ./setup.sh package   install what is missing, build, make the Debian package in build/
#   ./setup.sh packages  print the Debian packages it needs
set -euo pipefail
cd "$(dirname "$0")"

packages=(
    g++ clang cmake make pkg-config clang-format
    libgtest-dev libgmock-dev libbenchmark-dev
    libsdl2-dev libx11-dev libpng-dev console-setup-linux
    libclang-rt-14-dev libfuzzer-14-dev
    xvfb xdotool imagemagick x11-utils time
    dpkg-dev desktop-file-utils groff-base procps
    gcc-avr avr-libc binutils-avr avrdude simavr libsimavr-dev libelf-dev libedf-dev
    python3-mne biosig-tools python3-pandas python3-numpy
    libcairo2-dev fonts-dejavu-core poppler-utils
)

install_missing() {
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y "${missing[@]}"
}

jobs=$(nproc 2>/dev/null || echo 2)
# How long each fuzz target runs in the test command.
fuzz_seconds=${HEARTMON_FUZZ_SECONDS:-60}

build() { # build DIR [cmake options...]
    local dir=$1
    shift
    cmake -S . -B "$dir" "$@"
    cmake --build "$dir" -j "$jobs"
}

check_format() {
    echo "== formatting (clang-format, .clang-format)"
    git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
}

run_tests() {
    check_format

    echo "== build and test (GCC, warnings as errors)"
    build build -DHEARTMON_WERROR=ON
    ctest --test-dir build --output-on-failure -j "$jobs"

    echo "== benchmarks, briefly: a smoke test only (bench/run.sh gives the figures)"
    ./build/bench/heartmon_bench --benchmark_min_time=0.01
    echo "== whole process, a few seconds: a smoke test only (budgets shown, not enforced)"
    bench/whole_process.sh --quick

    echo "== build and test again under AddressSanitizer and UndefinedBehaviorSanitizer (Clang)"
    build build-sanitize -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_BUILD_TYPE=Debug -DHEARTMON_SANITIZE=ON -DHEARTMON_WERROR=ON -DHEARTMON_BENCH=OFF
    # Any report stops the program (abort, so the test fails); the simulated day is cut to two
    # hours there, which still crosses midnight.
    ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 \
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0 \
        HEARTMON_SOAK_HOURS=2 \
        ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

    echo "== fuzz the monitor and the command line with libFuzzer (Clang), ${fuzz_seconds} s each"
    cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DHEARTMON_FUZZ=ON -DHEARTMON_TESTS=OFF -DHEARTMON_BENCH=OFF -DHEARTMON_WERROR=ON
    cmake --build build-fuzz -j "$jobs" --target fuzz_monitor fuzz_command_line
    for target in monitor command_line; do
        # New inputs go to build-fuzz/corpus, findings to build-fuzz/findings; the seeds in
        # the repository are only read.
        mkdir -p "build-fuzz/corpus/$target" build-fuzz/findings
        "./build-fuzz/fuzz_$target" -max_total_time="$fuzz_seconds" -max_len=4096 \
            -print_final_stats=1 -artifact_prefix="build-fuzz/findings/$target-" \
            "build-fuzz/corpus/$target" "tests/fuzz/corpus/$target"
    done
}

case "${1:-}" in
packages) printf '%s\n' "${packages[@]}" ;;
build) install_missing && build build ;;
package) install_missing && build build && (cd build && cpack -G DEB) ;;
demo) install_missing && build build && exec ./build/heartmon --demo ;;
test) install_missing && run_tests ;;
*)
    sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
