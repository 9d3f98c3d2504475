#!/usr/bin/env python3
"""Makes the licence texts the Windows installer carries, from Debian's packages.

    scripts/windows-licences.py [--qtbase-orig TARBALL] [OUT]

writes into OUT (default packaging/windows/licenser/), beside the hand-written
"Om licenserna.txt":

  LGPL-3.txt, GPL-3.txt   /usr/share/common-licenses/ (Debian's base-files)
  GCC-runtime.txt         Debian's copyright file of gcc-mingw-w64-x86-64-posix-runtime,
                          which holds libgcc_s_seh-1.dll and libstdc++-6.dll
  MinGW-w64.txt           Debian's copyright file of mingw-w64-x86-64-dev, which holds
                          libwinpthread-1.dll and the start-up code linked into ombrix.exe
  Qt-tredjepartskod.txt   the third-party code inside the Qt libraries and plugins the
                          installer carries, as Qt's attribution files (qt_attribution.json)
                          list it, each with its licence text: qtbase's from Debian's
                          qt6-base source package, qtdeclarative's from Debian's copyright
                          file of qt6-declarative (libqt6qml6). qtserialport has none.

The qt6-base source (its .orig tarball) is fetched with apt-get source into a
folder of its own, unless --qtbase-orig names it. The results are kept in the
repository; run this again when Debian's packages or the Qt for Windows change.
"""

import argparse
import json
import pathlib
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent

# The attribution entries of qtbase whose code is built into what the installer
# carries (Qt6Core, Qt6Gui, Qt6OpenGL and the windows platform plugin) with the
# Qt for Windows' configuration: bundled zlib, PCRE2, double-conversion,
# HarfBuzz, libpng, md4c and BLAKE2; PDF writing on. Left out, as not built
# into them: FreeType and libjpeg (off), Vulkan (off), Qt Network and D-Bus (not
# built), Qt Test (only the tests load it), the Android, macOS, WebAssembly,
# XCB and Unix-only parts, pixman (ARM NEON only), and what serves the build
# alone (CMake scripts, gradle, libpsl).
QTBASE_IDS = [
    "unicode-character-database", "unicode-cldr", "doubleconversion", "pcre2", "pcre2-sljit",
    "zlib", "tinycbor", "easing", "siphash", "blake2", "md4", "md5", "sha1", "rfc6234",
    "sha3_endian", "sha3_keccak",
    "harfbuzz-ng", "libpng", "md4c", "grayraster", "smooth-scaling-algorithm", "xserverhelper",
    "opengl-headers", "opengl-es2-headers", "aglfn", "icc-sRGB-color-profile", "webgradients",
]
# qtdeclarative's: the JavaScriptCore macro assembler and regular expressions
# (masm, YARR) in Qt6Qml, as Debian's copyright file lists their files.
QTDECLARATIVE_PREFIX = "src/3rdparty/masm"

COMMON_LICENSES = pathlib.Path("/usr/share/common-licenses")
DOC = pathlib.Path("/usr/share/doc")
RULE = "-" * 78


def installed_version(package):
    return subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], check=True,
                          capture_output=True, text=True).stdout


def source_version(binary):
    """The source package and its version a binary package was built from."""
    out = subprocess.run(["dpkg-query", "-W", "-f=${source:Package} ${source:Version}", binary],
                         check=True, capture_output=True, text=True).stdout.split()
    return out[0], out[1]


def fetch_qtbase_orig(work):
    """apt-get source qt6-base, the version installed here, with a sources list of its own."""
    package, version = source_version("libqt6core6")
    apt = work / "apt"
    (apt / "lists" / "partial").mkdir(parents=True)
    (apt / "cache" / "archives" / "partial").mkdir(parents=True)
    uris = set()
    for sources in [pathlib.Path("/etc/apt/sources.list"), *pathlib.Path("/etc/apt/sources.list.d").glob("*.sources")]:
        if sources.exists():
            uris.update(re.findall(r"^URIs:\s*(\S+)", sources.read_text(), re.M))
            uris.update(re.findall(r"^deb\s+(?:\[[^]]*\]\s+)?(\S+)", sources.read_text(), re.M))
    archive = next(u for u in sorted(uris) if "security" not in u)
    (apt / "sources.list").write_text(f"deb-src {archive} bookworm main\n")
    options = [f"-oDir::Etc::SourceList={apt}/sources.list", "-oDir::Etc::SourceParts=/dev/null",
               f"-oDir::State::Lists={apt}/lists", f"-oDir::Cache={apt}/cache"]
    subprocess.run(["apt-get", *options, "update", "-qq"], check=True)
    subprocess.run(["apt-get", *options, "source", "--download-only", f"{package}={version}"],
                   check=True, cwd=work)
    return next(work.glob(f"{package}_*.orig.tar.xz"))


def qtbase_attributions(orig):
    """(entry, licence text or None) for QTBASE_IDS, in that order, from the tarball."""
    wanted = {}
    texts = {}
    with tarfile.open(orig) as tar:
        members = {m.name.split("/", 1)[1]: m for m in tar.getmembers() if "/" in m.name and m.isfile()}
        for path, member in members.items():
            if path.endswith("qt_attribution.json") and not path.startswith("tests/"):
                data = json.loads(tar.extractfile(member).read().decode("utf-8"), strict=False)
                for entry in data if isinstance(data, list) else [data]:
                    if entry["Id"] in QTBASE_IDS:
                        wanted[entry["Id"]] = (entry, str(pathlib.PurePosixPath(path).parent))
        for entry, folder in wanted.values():
            if entry.get("LicenseFile"):
                path = str(pathlib.PurePosixPath(folder, entry["LicenseFile"]))
                # ../ in a licence file's path: resolved by hand, as PurePath does not.
                while re.search(r"[^/]+/\.\./", path):
                    path = re.sub(r"[^/]+/\.\./", "", path, count=1)
                texts[entry["Id"]] = tar.extractfile(members[path]).read().decode("utf-8").lstrip("\ufeff")
    missing = [i for i in QTBASE_IDS if i not in wanted]
    if missing:
        sys.exit(f"windows-licences: no attribution for {missing} in {orig}")
    return [(wanted[i][0], texts.get(i)) for i in QTBASE_IDS]


def copyright_stanzas(path):
    """The paragraphs of a machine-readable Debian copyright file, as (fields, text)."""
    stanzas = []
    for block in re.split(r"\n\s*\n", path.read_text()):
        fields = {}
        key = None
        for line in block.splitlines():
            if line.startswith((" ", "\t")) and key:
                fields[key] += "\n" + line
            elif ":" in line:
                key, value = line.split(":", 1)
                fields[key] = value.strip()
        if fields:
            stanzas.append((fields, block))
    return stanzas


def masm_notices():
    path = DOC / "libqt6qml6" / "copyright"
    stanzas = copyright_stanzas(path)
    files = [(f, b) for f, b in stanzas if "Files" in f and f["Files"].split()[0].startswith(QTDECLARATIVE_PREFIX)]
    licences = {f["License"].split("\n")[0].strip() for f, _ in files}
    texts = [b for f, b in stanzas if "Files" not in f and f.get("License", "").split("\n")[0].strip() in licences]
    return files, texts


def entry_text(entry, text):
    lines = [RULE, entry["Name"], ""]
    lines.append("Används i / Used in: " + " ".join(entry["QtUsage"].split()))
    if entry.get("Version"):
        lines.append("Version: " + entry["Version"])
    if entry.get("Homepage"):
        lines.append("Hemsida / Homepage: " + entry["Homepage"])
    lines.append("Licens / License: " + entry.get("License", entry.get("LicenseId", "")))
    copyright = entry.get("Copyright", "")
    if isinstance(copyright, list):
        copyright = "\n".join(copyright)
    lines += ["", "\n".join(line.strip() for line in copyright.splitlines())]
    if text:
        lines += ["", text.rstrip()]
    return "\n".join(lines) + "\n\n"


def qt_third_party(orig):
    base_version = installed_version("libqt6core6")
    qml_package, qml_version = source_version("libqt6qml6")
    out = [
        "Tredjepartskod i Qt-biblioteken som följer med Ombrix\n",
        "Third-party code in the Qt libraries that come with Ombrix\n\n",
        "De delar av Qt 6.4.2 som installeras med Ombrix innehåller kod från andra\n"
        "upphovspersoner under egna licenser. Listan följer Qt:s egna\n"
        "attributionsfiler (qt_attribution.json); texterna är tagna ur Debians\n"
        f"källkodspaket qt6-base {base_version} och ur Debians upphovsrättsfil för\n"
        f"{qml_package} {qml_version}.\n\n",
        "The parts of Qt 6.4.2 installed with Ombrix hold code by other authors under\n"
        "licences of their own. The list follows Qt's own attribution files\n"
        "(qt_attribution.json); the texts are taken from Debian's source package\n"
        f"qt6-base {base_version} and from Debian's copyright file of {qml_package}\n"
        f"{qml_version}.\n\n",
        "Qt Core, Qt GUI, Qt OpenGL, plattformstillägget qwindows / the qwindows platform plugin\n\n",
    ]
    for entry, text in qtbase_attributions(orig):
        out.append(entry_text(entry, text))
    files, texts = masm_notices()
    out.append(RULE + "\nJavaScriptCore Macro Assembler (masm, YARR)\n\n"
               "Används i / Used in: Qt QML\n\n")
    out += [block + "\n\n" for _, block in files]
    out += [block + "\n\n" for block in texts]
    return "".join(out).rstrip() + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--qtbase-orig", type=pathlib.Path, help="Debian's qt6-base .orig.tar.xz")
    parser.add_argument("out", nargs="?", type=pathlib.Path, default=ROOT / "packaging" / "windows" / "licenser")
    args = parser.parse_args()
    args.out.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(COMMON_LICENSES / "LGPL-3", args.out / "LGPL-3.txt")
    shutil.copyfile(COMMON_LICENSES / "GPL-3", args.out / "GPL-3.txt")
    shutil.copyfile(DOC / "gcc-mingw-w64-x86-64-posix-runtime" / "copyright", args.out / "GCC-runtime.txt")
    shutil.copyfile(DOC / "mingw-w64-x86-64-dev" / "copyright", args.out / "MinGW-w64.txt")
    with tempfile.TemporaryDirectory() as work:
        orig = args.qtbase_orig or fetch_qtbase_orig(pathlib.Path(work))
        (args.out / "Qt-tredjepartskod.txt").write_text(qt_third_party(orig))
    print(f"windows-licences: written to {args.out}")


if __name__ == "__main__":
    main()
