#!/usr/bin/env bash
# Builds the Debian package from the build and checks its name, fields and contents, and that
# the programs in it run.
#   package_test.sh BUILD_DIR VERSION SCRATCH_DIR
set -euo pipefail
build=$1 version=$2 scratch=$3

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

rm -rf "$scratch"
mkdir -p "$scratch"
cpack -G DEB -B "$scratch" --config "$build/CPackConfig.cmake" >"$scratch/cpack.log" || {
    cat "$scratch/cpack.log" >&2
    exit 1
}
deb=$scratch/heartmon_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || {
    fail "no $(basename "$deb"); cpack made: $(cd "$scratch" && ls ./*.deb 2>/dev/null)"
    exit 1
}

echo "== fields"
dpkg-deb -I "$deb"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = heartmon ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
field Description | grep -q 'serial' || fail "Description does not say what it is for"
# Depends comes from the libraries the programs really link; the window needs SDL.
depends=$(field Depends)
for library in libsdl2 libc6 libstdc++6 libcairo2 libedf1; do
    grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done

echo "== contents"
contents=$(dpkg-deb -c "$deb" | awk '{ print $NF }')
for f in ./usr/bin/heartmon ./usr/bin/heartmon-sim ./usr/bin/heartmon-strip \
    ./usr/share/man/man1/heartmon.1.gz ./usr/share/man/man1/heartmon-sim.1.gz \
    ./usr/share/man/man1/heartmon-strip.1.gz \
    ./usr/share/applications/heartmon.desktop \
    ./usr/share/icons/hicolor/scalable/apps/heartmon.svg \
    ./usr/share/doc/heartmon/changelog.gz; do
    grep -qx -- "$f" <<<"$contents" || fail "not in the package: $f"
done

echo "== the packaged programs run"
dpkg-deb -x "$deb" "$scratch/root"
for program in heartmon heartmon-sim heartmon-strip; do
    got=$("$scratch/root/usr/bin/$program" --version) || fail "$program --version failed"
    [ "$got" = "$program $version" ] || fail "packaged $program --version says '$got'"
done

if [ $failures -ne 0 ]; then
    echo "$failures failure(s)" >&2
    exit 1
fi
echo "all passed"
