#!/usr/bin/env bash
# Builds Ombrix's Debian package and checks it as a distribution would: lintian
# (pedantic, with information tags; any error or warning fails, and so does any
# missing hardening), hardening-check on the packaged program, the AppStream
# metadata and the desktop entry validated.
# Then it installs the package on this machine with apt-get, starts the installed
# program headless and checks that it comes up, and removes the package again.
# Exits non-zero on any failure.
#
# Besides starting, it checks the package's dependencies as far as one machine
# can: every shared library the running program has loaded (Qt, its platform
# plugin, the QML modules) must come from a package that ombrix depends on,
# directly or through others. A QML module missing from Depends would go unseen
# on a build machine, where the build itself needed it installed.
set -euo pipefail
cd "$(dirname "$0")/.."

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

fail() {
    echo "check-deb: $*" >&2
    exit 1
}

if dpkg-query -W -f='${Status}' ombrix 2>/dev/null | grep -q "install ok installed"; then
    fail "the ombrix package is installed already; remove it first (this check removes what it installs)"
fi

# cpack's DEB generator asks dpkg-shlibdeps (dpkg-dev) for the library packages and
# uses file to tell which installed files are programs. lintian, hardening-check
# (devscripts), appstreamcli (appstream) and desktop-file-validate
# (desktop-file-utils) check the package.
scripts/setup.sh dpkg-dev file lintian devscripts appstream desktop-file-utils

scripts/build.sh
build=$(realpath "${OMBRIX_BUILD_DIR:-build}")
out="$build/package"
rm -rf "$out"
mkdir -p "$out"
cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 \
    || { cat "$out/cpack.log" >&2; fail "cpack failed"; }
debs=("$out"/ombrix_*.deb)
[ -f "${debs[0]}" ] || fail "cpack made no package in $out"
deb=${debs[0]}
echo "== $(basename "$deb")"
dpkg-deb --field "$deb" Package Version Maintainer Depends
dpkg-deb --contents "$deb" | awk '{ print "   ", $1, $6, $7, $8 }'

echo "== Qt's private API"
# Code built on a private Qt header works only with the Qt build it was compiled
# against, so the package must then depend on that build's ABI package (found
# from the link libraries, cmake/QtPrivateAbi.cmake); without such code, that
# dependency would only hold back Qt's upgrades. Checked here from the sources.
private_headers=$(grep -rnE '^ *# *include *[<"]([A-Za-z]+/)?private/[A-Za-z0-9_]+_p\.h' app lock || true)
abi_depends=$(dpkg-deb --field "$deb" Depends | tr ',' '\n' | grep -E 'qt6-[a-z0-9-]+-abi \(= ' || true)
if [ -n "$private_headers" ]; then
    echo "$private_headers" | sed 's/^/    /'
    [ -n "$abi_depends" ] || fail "the program uses Qt's private API, but the package depends on no exact Qt build"
    echo "   the package depends on:$(echo "$abi_depends" | tr '\n' ',' | sed 's/,$//')"
else
    [ -z "$abi_depends" ] || fail "the program uses no private Qt header, yet the package depends on an exact Qt build:$abi_depends"
    echo "   none used, and no dependency on an exact Qt build"
fi

work=$(mktemp -d)
pid=
cleanup() {
    if [ -n "$pid" ]; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    if dpkg-query -W -f='${Status}' ombrix 2>/dev/null | grep -q "install ok installed"; then
        echo "== removing the package"
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 purge -y -qq ombrix >/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== lintian"
# Root gets a note that lintian prefers not to run as root; nothing else is
# hidden. Information, pedantic and experimental tags are shown and pass, bar
# the hardening ones; overrides (with their reasons) are in
# packaging/lintian-overrides.
lintian_rc=0
lintian --pedantic --display-info --display-experimental --fail-on error,warning "$deb" \
    >"$work/lintian.log" 2>&1 || lintian_rc=$?
grep -v '^running with root privileges' "$work/lintian.log" || true
[ "$lintian_rc" -eq 0 ] || fail "lintian found errors or warnings (status $lintian_rc)"
if grep -q ' hardening-' "$work/lintian.log"; then
    fail "the program lacks some of the distribution's hardening"
fi
echo "   no errors, no warnings"

mkdir "$work/root"
dpkg-deb --extract "$deb" "$work/root"

echo "== documentation"
# The help page that F1 opens on an installed system, with the copyright and
# changelog, and its entry in the system's documentation index (doc-base).
(cd "$work/root" && find usr/share/doc usr/share/doc-base -type f | sort | while read -r f; do
    echo "    /$f ($(stat -c %s "$f") bytes)"
done)
help_page=$work/root/usr/share/doc/ombrix/ombrix-hjalp.html
[ -f "$help_page" ] || fail "the package has no help page /usr/share/doc/ombrix/ombrix-hjalp.html"
cmp -s "$help_page" "$build/bin/ombrix-hjalp.html" || fail "the packaged help page is not the one built"
grep -q '<title>Ombrix – hjälp</title>' "$help_page" || fail "the packaged help page has no title"
! grep -Eq '<(img|script|link)[^>]+(src|href)="(https?:)?//' "$help_page" \
    || fail "the packaged help page loads something from the network"

echo "== hardening of the packaged program"
# Debian 12's C start-up files carry no control-flow protection marks, so no
# program linked there has them (not even its own /usr/bin/ls): that check is
# left out. Stack clash protection shows only in large stack frames, so it may
# read "unknown", which passes.
hardening-check --nocfprotection "$work/root/usr/lib/ombrix/ombrix" \
    || fail "the packaged program lacks some of the distribution's hardening"

echo "== AppStream metadata and desktop entry"
metainfo=("$work"/root/usr/share/metainfo/*.metainfo.xml)
desktop=("$work"/root/usr/share/applications/*.desktop)
[ -f "${metainfo[0]}" ] || fail "the package has no AppStream metadata"
[ -f "${desktop[0]}" ] || fail "the package has no desktop entry"
# The metadata's id must name the desktop entry, and its release the package's version.
id=$(basename "${metainfo[0]}" .metainfo.xml)
[ "$(basename "${desktop[0]}")" = "$id.desktop" ] \
    || fail "the desktop entry is not named $id.desktop, after the metadata's id"
version=$(dpkg-deb --field "$deb" Version)
grep -q "<release version=\"$version\"" "${metainfo[0]}" \
    || fail "the AppStream metadata has no release $version"
# --strict fails on anything above pedantic; pedantic hints are shown.
appstreamcli validate --no-net --pedantic --strict "${metainfo[0]}" \
    || fail "the AppStream metadata does not validate"
desktop-file-validate "${desktop[0]}" || fail "the desktop entry does not validate"
echo "   $id: metadata and desktop entry valid"

echo "== installing"
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -qq "$deb" >"$work/apt.log" 2>&1 \
    || { cat "$work/apt.log" >&2; fail "apt-get could not install the package"; }

program=$(command -v ombrix) || fail "no ombrix on PATH after installing"
real=$(readlink -f "$program")
echo "   $program -> $real"
for f in ombrix.qml ombrix_symbol_72.png; do
    [ -f "$(dirname "$real")/$f" ] || fail "$f is not beside the installed program"
done
[ -f /usr/share/doc/ombrix/ombrix-hjalp.html ] || fail "the help page was not installed in /usr/share/doc/ombrix"

# A clean environment, so nothing from the build (paths, Qt variables) helps it.
echo "== asking the installed program its version, with no display"
answer=$(cd "$work" && env -i PATH=/usr/bin:/bin HOME="$work" ombrix --version 2>&1) \
    || fail "ombrix --version failed: $answer"
# With the Qt it runs on: Debian's, as installed (6.4.2 of 6.4.2+dfsg-10).
qt=$(dpkg-query -W -f='${Version}' libqt6core6 | sed 's/[+~-].*//')
[ "$answer" = "Ombrix $version (Qt $qt)" ] \
    || fail "ombrix --version says \"$answer\", not \"Ombrix $version (Qt $qt)\""
echo "   $answer"

echo "== starting the installed program offscreen"
mkdir -m 700 "$work/runtime"
(cd "$work" && exec env -i PATH=/usr/bin:/bin HOME="$work" XDG_RUNTIME_DIR="$work/runtime" \
    QT_QPA_PLATFORM=offscreen ombrix >"$work/out.log" 2>&1) &
pid=$!
sleep 3
if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid" && rc=0 || rc=$?
    cat "$work/out.log" >&2
    pid=
    fail "the installed program exited at once (status $rc)"
fi
# The subshell execs the program, so $pid is the program itself.
# Qt also loads whichever optional plugins the machine happens to have (image
# formats, platform themes, icon engines), with the libraries they bring: those
# are not the package's to depend on. Its platform plugins, QML modules and
# every library the program itself links are.
optional='/qt6/plugins/(imageformats|platformthemes|iconengines|platforminputcontexts)/'
real_paths() { xargs -r readlink -f | sort -u; }
grep -o '/[^ ]*\.so[.0-9]*$' "/proc/$pid/maps" | real_paths >"$work/loaded"
grep -E "$optional" "$work/loaded" | xargs -r ldd 2>/dev/null | grep -o '/[^ ]*\.so[.0-9]*' | real_paths >"$work/optional-deps"
ldd "$real" | grep -o '/[^ ]*\.so[.0-9]*' | real_paths >"$work/linked"
comm -23 "$work/optional-deps" "$work/linked" >"$work/brought"
grep -Ev "$optional" "$work/loaded" | grep -vxFf "$work/brought" >"$work/libs" || true
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=
cat "$work/out.log"
if grep -Eiq 'cannot load|cannot be loaded|could not load|is not installed|module .* not found|is missing' "$work/out.log"; then
    fail "the installed program reported a loading error"
fi
echo "   ran, and printed no loading error"

echo "== checking that its libraries come from packages ombrix depends on"
apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts \
    --no-breaks --no-replaces --no-enhances ombrix | grep -v '^ ' | sed 's/:.*//' | sort -u >"$work/closure"
missing=0
while read -r lib; do
    # With /lib a link to /usr/lib, dpkg may know the file by its /lib name.
    owner=$(dpkg-query -S "$lib" 2>/dev/null || dpkg-query -S "${lib#/usr}" 2>/dev/null) || true
    owner=$(head -n1 <<<"$owner" | cut -d: -f1)
    [ -n "$owner" ] || continue # not from a package (none expected, but not ours to judge)
    if ! grep -qx "$owner" "$work/closure"; then
        echo "   $lib comes from $owner, which ombrix does not depend on" >&2
        missing=1
    fi
done <"$work/libs"
[ "$missing" -eq 0 ] || fail "the package's dependencies miss what the program loads"
echo "   $(wc -l <"$work/libs") libraries, all from packages ombrix depends on"

echo "check-deb: OK"
