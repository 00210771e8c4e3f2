#!/usr/bin/env bash
# Builds the Debian package with CPack into a temporary folder and checks that
# installing it brings what Ondine needs at run time: a Depends entry for the
# package of every library the programs link (but not for the private ones in
# lib/ondine, which the package carries) and of every QML module the views
# import, and files only in Ondine's own folders.
#
# check-package.sh BUILD SOURCE VERSION QML_FOLDER
set -euo pipefail

build=$(realpath "$1")
source=$(realpath "$2")
version=$3
qml_folder=$4

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
architecture=$(dpkg --print-architecture)
deb=$work/out/ondine_${version}_${architecture}.deb
[ -f "$deb" ] || fail "cpack made no ondine_${version}_${architecture}.deb: $(ls "$work/out")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = ondine ] || fail "the package is named $(field Package)"
[ "$(field Version)" = "$version" ] || fail "the package's version is $(field Version), not $version"
[ "$(field Architecture)" = "$architecture" ] || fail "the package is for $(field Architecture)"
# Package names alone, one a line, alternatives included.
depends=$(field Depends | tr ',|' '\n\n' | sed 's/([^)]*)//; s/^ *//; s/ *$//' | sort -u)
depends_on() { grep -qx "$1" <<<"$depends"; }

# Only Ondine's own folders under /usr.
stray=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' |
        grep -vE '^\./usr/(bin/ondine(-cli)?|lib/ondine/[^/]+|share/(ondine|applications|icons/hicolor|metainfo)/.+)$' || true)
[ -z "$stray" ] || fail "the package holds files outside Ondine's folders: $stray"

# Every library a packaged program or library links, found on this machine:
# the Debian package that holds it must be a dependency. (One dpkg -S for all:
# each call reads the whole package database.)
dpkg-deb -x "$deb" "$work/root"
private=$(ls "$work/root/usr/lib/ondine")
needed=$(for elf in "$work"/root/usr/bin/* "$work"/root/usr/lib/ondine/*.so; do
           readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'
         done | sort -u | grep -vxF "$private")
libraries=$(/sbin/ldconfig -p)
paths=()
for name in $needed; do
  path=$(awk -v name="$name" '$1 == name && /x86-64/ && !found {print $NF; found = 1}' <<<"$libraries")
  [ -n "$path" ] || fail "the package links $name, which this machine does not have"
  # Either of /lib and /usr/lib, whichever dpkg knows the file by.
  paths+=("*/$(basename "$(dirname "$path")")/$name")
done
owners=$(dpkg -S "${paths[@]}" 2>&1) || fail "no Debian package holds some of the libraries the package links: $owners"
while IFS= read -r line; do
  package=${line%%:*}
  depends_on "$package" || fail "the package links ${line##* } from $package, but does not depend on it"
done <<<"$owners"

# Every QML module the views import: the package holding its qmldir.
imports=$(sed -n 's/^[[:space:]]*import[[:space:]]\+\([A-Za-z][A-Za-z0-9.]*\).*/\1/p' "$source"/app/qml/*.qml | sort -u)
qmldirs=()
for module in $imports; do
  case $module in
    Ondine | QtQml) continue ;;  # Ondine's own types, and the QML engine's built-ins
  esac
  qmldir=$qml_folder/${module//.//}/qmldir
  [ -f "$qmldir" ] || fail "the views import $module, which is not installed on this machine ($qmldir)"
  qmldirs+=("$qmldir")
done
owners=$(dpkg -S "${qmldirs[@]}" 2>&1) || fail "no Debian package holds some QML modules the views import: $owners"
while IFS= read -r line; do
  package=${line%%:*}
  module=${line##*: "$qml_folder"/}
  module=${module%/qmldir}
  depends_on "$package" ||
    fail "the views import ${module//\//.} from $package: add it to the QML packages in cmake/OndinePackaging.cmake"
done <<<"$owners"

echo "$(basename "$deb") depends on all it links and imports."
