#!/usr/bin/env bash
# Builds what a technician installs, into one folder with their checksums:
#   release/<version>/ombrix-<version>-win64.exe   the Windows installer
#   release/<version>/qt6.4.2-mingw-x86_64-source.tar.xz
#                                                  the sources of the Qt it carries,
#                                                  as built (scripts/qt-sources.sh)
#   release/<version>/ombrix_<version>_amd64.deb   the Debian package
#   release/<version>/SHA256SUMS                   their SHA-256 checksums
# `sha256sum -c SHA256SUMS` in that folder checks the files (Get-FileHash on
# Windows). The Debian package is built in a folder of its own, build-release/,
# so nothing from a development build (its options, a sanitizer) gets into it,
# and without the tests (run .ci/run on the same commit first); the Windows
# build is scripts/build-windows.sh's, and needs what that needs; the Qt sources
# are scripts/qt-sources.sh's, and need what that needs (it says what, when they
# are not there: no release goes without them).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -n "$(git status --porcelain 2>/dev/null)" ]; then
    echo "release: NOTE: the working tree has changes that are not committed; they go into the files." >&2
fi

# The Qt sources first: without them there is no release, so nothing is built.
rm -rf build-win/qt-source
scripts/qt-sources.sh build-win/qt-source
scripts/build-windows.sh

export OMBRIX_BUILD_DIR=build-release
OMBRIX_SANITIZE='' scripts/build.sh -DBUILD_TESTING=OFF
rm -rf build-release/package
cpack --config build-release/CPackConfig.cmake -B build-release/package >build-release/cpack.log 2>&1 \
    || { cat build-release/cpack.log >&2; echo "release: cpack failed" >&2; exit 1; }

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' build-release/CPackConfig.cmake)
[ -n "$version" ] || { echo "release: no version in build-release/CPackConfig.cmake" >&2; exit 1; }
files=("build-win/package/ombrix-$version-win64.exe" build-win/qt-source/qt6.4.2-mingw-x86_64-source.tar.xz
    build-release/package/ombrix_"$version"_*.deb)
for f in "${files[@]}"; do
    [ -f "$f" ] || { echo "release: $f was not made" >&2; exit 1; }
done

out=release/$version
rm -rf "$out"
mkdir -p "$out"
cp "${files[@]}" "$out/"
(cd "$out" && sha256sum -- *.exe *.tar.xz *.deb >SHA256SUMS && sha256sum --quiet -c SHA256SUMS)
echo "release: $out"
(cd "$out" && ls -l && cat SHA256SUMS)
