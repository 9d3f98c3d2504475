#!/usr/bin/env bash
# Makes the archive of the Qt for Windows' sources, exactly as they were built,
# that a release carries beside the installer (the installer's Qt is changed, and
# whoever receives it can get its source):
#   scripts/qt-sources.sh OUT   makes OUT/qt6.4.2-mingw-x86_64-source.tar.xz
# holding qt6.4.2-mingw-x86_64-source/ with qtbase/, qtdeclarative/ and
# qtserialport/ as compiled (the changes applied), the script that applied the
# changes and built them (build-qt-mingw.sh), its toolchain file and a README
# (packaging/windows/qt-source-README.txt).
#
# The build script and its toolchain file lie beside the Qt for Windows tarball
# (OMBRIX_QT_MINGW_TARBALL, as for scripts/build-windows.sh). The sources come,
# the first that is there, from:
#   OMBRIX_QT_SOURCE_ARCHIVE   such an archive made before, taken as it is
#                              (default: the tarball's folder's
#                              qt6.4.2-mingw-x86_64-source.tar.xz);
#   OMBRIX_QT_SOURCE_DIR       the folder the build script's "sources" step wrote
#                              (its $WORK/src);
#   QTBASE_GIT, QTDECLARATIVE_GIT, QTSERIALPORT_GIT
#                              the git repositories that step reads: the step is
#                              run again, into a folder of its own.
# Trees are checked before they are packed: Qt 6.4.2 each, qtbase the commit
# the build script names, and the changes in place.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:?usage: scripts/qt-sources.sh OUT}
name=qt6.4.2-mingw-x86_64-source
tarball=${OMBRIX_QT_MINGW_TARBALL:-$PWD/../shared/windows/qt6.4.2-mingw-x86_64.tar.xz}
qtdir=$(dirname "$tarball")
mkdir -p "$out"
out=$(realpath "$out")

archive=${OMBRIX_QT_SOURCE_ARCHIVE:-$qtdir/$name.tar.xz}
if [ -f "$archive" ]; then
    tar -tJf "$archive" "$name/qtserialport/src/serialport/qwinoverlappedionotifier.cpp" >/dev/null \
        || { echo "qt-sources: $archive does not hold $name/" >&2; exit 1; }
    cp "$archive" "$out/$name.tar.xz"
    echo "qt-sources: $out/$name.tar.xz (from $archive)"
    exit 0
fi

script=$qtdir/build-qt-mingw.sh
toolchain=$qtdir/toolchain-mingw.cmake
for f in "$script" "$toolchain"; do
    [ -f "$f" ] || { echo "qt-sources: $f is missing: it goes with the Qt for Windows ($tarball)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -n "${OMBRIX_QT_SOURCE_DIR:-}" ]; then
    src=$OMBRIX_QT_SOURCE_DIR
elif [ -n "${QTBASE_GIT:-}" ] && [ -n "${QTDECLARATIVE_GIT:-}" ] && [ -n "${QTSERIALPORT_GIT:-}" ]; then
    WORK=$work/step bash "$script" sources >&2
    src=$work/step/src
else
    cat >&2 <<MESSAGE
qt-sources: no sources of the Qt for Windows. The installer carries a changed Qt,
and a release carries its sources beside it. Give one of:
  OMBRIX_QT_SOURCE_ARCHIVE  a $name.tar.xz made before (or put it at $qtdir/)
  OMBRIX_QT_SOURCE_DIR      the folder $script's "sources" step wrote (\$WORK/src)
  QTBASE_GIT, QTDECLARATIVE_GIT, QTSERIALPORT_GIT  the git repositories that step reads
MESSAGE
    exit 1
fi

# The trees as the build compiled them: each Qt 6.4.2, and the changes applied.
check() {
    grep -q -- "$2" "$src/$1" 2>/dev/null || { echo "qt-sources: $src/$1 lacks \"$2\": not the sources as built" >&2; exit 1; }
}
for module in qtbase qtdeclarative qtserialport; do
    check "$module/.cmake.conf" 'QT_REPO_MODULE_VERSION "6.4.2"'
done
check qtbase/.tag "$(sed -n 's/^QTBASE_UPSTREAM_COMMIT=//p' "$script")"
check qtbase/src/plugins/platforms/windows/qwindowsintegration.cpp '^#if QT_CONFIG(directwrite3) && QT_CONFIG(direct2d)$'
check qtserialport/src/serialport/qwinoverlappedionotifier.cpp numToDecrease
check qtdeclarative/src/quickcontrols2/CMakeLists.txt 'cut for the Windows prefix'

mkdir "$work/extra"
cp "$script" "$toolchain" "$work/extra/"
cp packaging/windows/qt-source-README.txt "$work/extra/README.txt"
# The same sources give the same archive, and so the same checksum.
tar -c --sort=name --mtime='2023-01-01 00:00Z' --owner=0 --group=0 --numeric-owner --format=gnu \
    --transform="flags=rh;s|^|$name/|" -C "$src" qtbase qtdeclarative qtserialport \
    -C "$work/extra" README.txt build-qt-mingw.sh toolchain-mingw.cmake \
    | xz -T2 -6 >"$out/$name.tar.xz.part"
mv "$out/$name.tar.xz.part" "$out/$name.tar.xz"
echo "qt-sources: $out/$name.tar.xz"
