#!/usr/bin/env bash
# Fetches the pinned npm package that carries sherpa-onnx's C API libraries,
# checks it against the integrity in third_party/sherpa-onnx.pin and unpacks
# only those libraries into the cache (.cache/<package>-<version>/lib).
# Idempotent: a cache entry stamped with the pinned integrity is kept.
set -euo pipefail

root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
pin="$root/third_party/sherpa-onnx.pin"
[ -f "$pin" ] || { echo "fetch-sherpa-onnx: $pin is missing." >&2; exit 1; }

value() { sed -n "s/^$1=//p" "$pin"; }
package=$(value package)
version=$(value version)
integrity=$(value integrity)
read -r -a libraries <<<"$(value libraries)"
[ -n "$package" ] && [ -n "$version" ] && [ -n "$integrity" ] && [ ${#libraries[@]} -gt 0 ] ||
  { echo "fetch-sherpa-onnx: $pin lacks package, version, integrity or libraries." >&2; exit 1; }

cache="$root/.cache"
dest="$cache/$package-$version"
complete() {
  [ -f "$dest/integrity" ] && [ "$(cat "$dest/integrity")" = "$integrity" ] || return 1
  for library in "${libraries[@]}"; do [ -f "$dest/lib/$library" ] || return 1; done
}
complete && exit 0

command -v npm >/dev/null 2>&1 || { echo "fetch-sherpa-onnx: npm is not installed; run scripts/setup." >&2; exit 1; }
mkdir -p "$cache"
work=$(mktemp -d "$cache/.fetch-sherpa-onnx.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "fetch-sherpa-onnx: fetching $package@$version" >&2
(cd "$work" && npm pack --silent "$package@$version" >/dev/null) ||
  { echo "fetch-sherpa-onnx: npm could not fetch $package@$version from the registry." >&2; exit 1; }
tarball="$work/$package-$version.tgz"
[ -f "$tarball" ] || { echo "fetch-sherpa-onnx: npm produced no $package-$version.tgz." >&2; exit 1; }

# The integrity as npm writes it (SRI: algorithm, dash, base64 digest).
actual=$(node -e 'const c=require("crypto"),f=require("fs");
process.stdout.write("sha512-"+c.createHash("sha512").update(f.readFileSync(process.argv[1])).digest("base64"))' "$tarball")
if [ "$actual" != "$integrity" ]; then
  echo "fetch-sherpa-onnx: $package-$version.tgz does not match the integrity pinned in third_party/sherpa-onnx.pin (got $actual)." >&2
  exit 1
fi

mkdir "$work/lib"
members=()
for library in "${libraries[@]}"; do members+=("package/$library"); done
tar -xzf "$tarball" -C "$work/lib" --strip-components=1 "${members[@]}" ||
  { echo "fetch-sherpa-onnx: $package-$version.tgz lacks one of ${libraries[*]}." >&2; exit 1; }

# Replace the entry in one step so an interrupted fetch never leaves a
# half-unpacked folder behind a valid stamp.
rm -rf "$dest"
mkdir "$dest"
mv "$work/lib" "$dest/lib"
printf '%s\n' "$integrity" >"$dest/integrity.tmp"
mv "$dest/integrity.tmp" "$dest/integrity"
echo "fetch-sherpa-onnx: sherpa-onnx $version is in $dest/lib" >&2
