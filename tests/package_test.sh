#!/usr/bin/env bash
# Builds the Debian package from the build and checks its name, fields and contents, and that
# the programs in it run; and whom the package names as its maintainer.
#   package_test.sh BUILD_DIR VERSION SCRATCH_DIR SOURCE_DIR [FIRMWARE_BUILT]
# FIRMWARE_BUILT is yes where the AVR toolchain built the sensor unit's firmware (default no).
set -euo pipefail
build=$1 version=$2 scratch=$3 source=$4 firmware_built=${5:-no}

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

rm -rf "$scratch"
mkdir -p "$scratch"

echo "== the maintainer: whoever makes the package, never an address that does not exist"
# Checkouts whose git user is a real-looking one, one in a domain reserved for examples, none;
# with no global or system git settings of whoever runs the tests.
home=$scratch/home
mkdir -p "$home"
for checkout in with-user reserved-user no-user; do
    git init --quiet "$scratch/$checkout"
done
git -C "$scratch/with-user" config user.name "Bob Jones"
git -C "$scratch/with-user" config user.email bob@cardiology-lab.org
git -C "$scratch/reserved-user" config user.name "Seed maintainers"
git -C "$scratch/reserved-user" config user.email maintainers@users.noreply.seed.example
nobody="Local build with no maintainer named (set DEBFULLNAME and DEBEMAIL)"
# checkout | HEARTMON_PACKAGE_MAINTAINER | DEBFULLNAME | DEBEMAIL | the Maintainer field
cases=(
    "no-user|||ann@cardiology-lab.org|ann@cardiology-lab.org"
    "no-user||Ann Smith|ann@cardiology-lab.org|Ann Smith <ann@cardiology-lab.org>"
    "no-user||Other Name|Ann Smith <ann@cardiology-lab.org>|Ann Smith <ann@cardiology-lab.org>"
    "with-user||Ann Smith|ann@cardiology-lab.org|Ann Smith <ann@cardiology-lab.org>"
    "with-user||||Bob Jones <bob@cardiology-lab.org>"
    "with-user||Ann Smith|ann@example.org|Bob Jones <bob@cardiology-lab.org>"
    "with-user|Cy Lee <cy@cardiology-lab.org>|Ann Smith|ann@cardiology-lab.org|Cy Lee <cy@cardiology-lab.org>"
    "reserved-user||||$nobody"
    "reserved-user|||Ann <ann@hospital.test>|$nobody"
    "no-user||||$nobody"
)
maintainer_for() { # CHECKOUT CONFIGURED DEBFULLNAME DEBEMAIL
    local environment=(PATH="$PATH" HOME="$home" GIT_CONFIG_NOSYSTEM=1)
    [ -z "$3" ] || environment+=(DEBFULLNAME="$3")
    [ -z "$4" ] || environment+=(DEBEMAIL="$4")
    env -i "${environment[@]}" cmake -DCPACK_HEARTMON_SOURCE_DIR="$scratch/$1" \
        -DCPACK_HEARTMON_PACKAGE_MAINTAINER="$2" -P "$source/cmake/package_maintainer.cmake"
}
for case in "${cases[@]}"; do
    IFS='|' read -r checkout configured full_name email expected <<<"$case"
    got=$(maintainer_for "$checkout" "$configured" "$full_name" "$email")
    [ "$got" = "$expected" ] || fail "case '$case': the maintainer is '$got'"
done

# The package itself, made by someone who says who they are as Debian's tools ask.
DEBFULLNAME="Ann Smith" DEBEMAIL=ann@cardiology-lab.org \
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
[ "$(field Maintainer)" = "Ann Smith <ann@cardiology-lab.org>" ] ||
    fail "Maintainer is '$(field Maintainer)', not who made the package"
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
    ./usr/share/doc/heartmon/changelog.gz ./usr/share/doc/heartmon/README.md \
    ./usr/share/heartmon/70-heartmon.rules; do
    grep -qx -- "$f" <<<"$contents" || fail "not in the package: $f"
done
hex=./usr/share/heartmon/firmware/heartmon-sensor.hex
if [ "$firmware_built" = yes ]; then
    grep -qx -- "$hex" <<<"$contents" || fail "not in the package: $hex"
    grep -q avrdude <<<"$(field Suggests)" || fail "Suggests lacks avrdude: $(field Suggests)"
else
    grep -qx -- "$hex" <<<"$contents" && fail "in the package, though no firmware was built: $hex"
fi
# Whoever installed the package is told where its files are: the README and the manual page
# name each one in /usr/share/heartmon.
for f in $(grep '^\./usr/share/heartmon/.*[^/]$' <<<"$contents"); do
    grep -qF -- "${f#.}" "$source/README.md" || fail "the README does not name ${f#.}"
    grep -qF -- "$(sed 's/-/\\-/g' <<<"${f#.}")" "$source/docs/man/heartmon.1" ||
        fail "heartmon.1 does not name ${f#.}"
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
