#!/usr/bin/env bash
# Checks the Debian package that scripts/package.sh built: its fields, that
# it depends on the package of every library its programs load, its files and
# their places, the desktop entry and the AppStream metainfo, and that the
# program finds its speech module under /usr and under another prefix.
#
#   scripts/check-package.sh [build-folder]      (default: build/package)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
build=${1:-build/package}
shopt -s nullglob
debs=("$build"/cardwick_*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "package: expected one cardwick_*.deb in $build" >&2; exit 1; }
deb=${debs[0]}
bad=0
fail() {
    echo "package: $*" >&2
    bad=1
}

version=$(sed -n 's/^project(Cardwick VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
[ "$(dpkg-deb -f "$deb" Package)" = cardwick ] || fail "Package is not cardwick"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version is not $version"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "Architecture is not $arch"
[ "$(basename "$deb")" = "cardwick_${version}_${arch}.deb" ] || fail "unexpected file name $deb"
for f in Maintainer Description Section Homepage; do
    [ -n "$(dpkg-deb -f "$deb" "$f")" ] || fail "no $f field"
done
depends=$(dpkg-deb -f "$deb" Depends)
# True when a Depends entry (or one of its alternatives) names the package.
depends_on() {
    tr ',|' '\n\n' <<<"$depends" | awk -v p="$1" '{sub(/\(.*/, ""); gsub(/ /, "")} $0 == p {f = 1} END {exit !f}'
}
# What the program uses that is not a linked library.
for p in pocketsphinx-en-us fonts-adf-baskervald; do
    depends_on "$p" || fail "does not depend on $p"
done

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root/pkg"

# Every file under /usr, none writable by others, nothing left from the build.
while IFS= read -r line; do
    mode=${line%% *}
    path=${line##* }
    case "$path" in ./usr/*) ;; ./) continue ;; *) fail "file outside /usr: $path" ;; esac
    if [ "${mode:8:1}" = w ]; then fail "writable by others: $path"; fi
done < <(dpkg-deb -c "$deb" | awk '{print $1, $6}')

libdir=usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for f in usr/bin/cardwick "$libdir/cardwick/cardwick-speech.so" \
    usr/share/applications/cardwick.desktop \
    usr/share/icons/hicolor/scalable/apps/cardwick.svg; do
    [ -f "$root/pkg/$f" ] || fail "missing /$f"
done
for glyph in cardwick-tray-light cardwick-tray-dark; do
    if [ -f "src/app/resources/$glyph.svg" ]; then
        [ -f "$root/pkg/usr/share/icons/hicolor/scalable/status/$glyph.svg" ] ||
            fail "missing the tray glyph $glyph.svg"
    fi
done
[ -x "$root/pkg/usr/bin/cardwick" ] || fail "/usr/bin/cardwick is not executable"

# The libraries: each comes from a package the .deb depends on; no
# sanitizer runtime, no search path into the build.
for elf in "$root/pkg/usr/bin/cardwick" "$root/pkg/$libdir/cardwick/cardwick-speech.so"; do
    [ -f "$elf" ] || continue
    if readelf -d "$elf" | grep -Eq 'R(UN)?PATH'; then
        fail "$(basename "$elf") carries a library search path"
    fi
    while IFS= read -r soname; do
        case "$soname" in libasan* | libubsan* | libtsan*) fail "$(basename "$elf") needs $soname" ;; esac
        # The first match, read to the end (an early exit breaks the pipe).
        lib=$(ldconfig -p | awk -v s="$soname" '$1 == s && !f {f = $NF} END {print f}')
        [ -n "$lib" ] || { fail "$soname is not installed here"; continue; }
        owner=$(dpkg -S "$lib" 2>/dev/null || dpkg -S "$(readlink -f "$lib")" 2>/dev/null || true)
        owner=${owner%%:*}
        [ -n "$owner" ] || { fail "no package owns $lib"; continue; }
        depends_on "$owner" || fail "$(basename "$elf") needs $soname from $owner, which Depends does not name"
    done < <(readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
done

# The desktop entry and the metainfo, as software centres read them.
desktop-file-validate "$root/pkg/usr/share/applications/cardwick.desktop" || fail "desktop entry invalid"
metainfo=("$root"/pkg/usr/share/metainfo/*.metainfo.xml)
if [ ${#metainfo[@]} -ne 1 ]; then
    fail "expected one metainfo file"
else
    appstreamcli validate --no-net "${metainfo[0]}" >/dev/null ||
        { appstreamcli validate --no-net "${metainfo[0]}" >&2 || true; fail "metainfo invalid"; }
    id=$(sed -n 's:.*<id>\(.*\)</id>.*:\1:p' "${metainfo[0]}")
    [ "$(basename "${metainfo[0]}")" = "$id.metainfo.xml" ] || fail "metainfo not named after its id $id"
    grep -q '<launchable type="desktop-id">cardwick.desktop</launchable>' "${metainfo[0]}" ||
        fail "metainfo does not launch cardwick.desktop"
    grep -q '<release version="'"$version"'"' "${metainfo[0]}" || fail "metainfo has no release $version"
    for shot in $(sed -n 's:.*<image type="source">.*/\([^/]*\.png\)</image>.*:\1:p' "${metainfo[0]}"); do
        [ -f "docs/$shot" ] || fail "screenshot $shot is not in docs/"
    done
fi
grep -q '^Icon=cardwick$' "$root/pkg/usr/share/applications/cardwick.desktop" || fail "Icon is not cardwick"

# The program looks for its module at a path relative to itself; it must be
# there in the package and after an install under any other prefix.
# (A QStringLiteral: UTF-16.)
module=$(strings -e l "$root/pkg/usr/bin/cardwick" | sed -n '/\/cardwick-speech\.so$/p')
module=${module%%$'\n'*}
[ -n "$module" ] || fail "the program names no speech module"
[ -f "$root/pkg/usr/bin/$module" ] || fail "the program looks for its module at /usr/bin/$module"
cmake --install "$build" --prefix "$root/elsewhere" >/dev/null
[ -f "$root/elsewhere/bin/$module" ] || fail "under another prefix the module is not at bin/$module"

[ "$bad" -eq 0 ] || exit 1
echo "package: $deb checked"
