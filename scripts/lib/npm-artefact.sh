# Shared by the scripts/fetch-*.sh scripts (source it; it defines functions
# only). A pinned artefact is an npm package whose tarball is checked against
# the integrity in third_party/<name>.pin and whose needed part is unpacked into
# .cache/<package>-<version>/, stamped with that integrity.
#
#   artefact_read_pin NAME PIN ROOT sets name (for messages), pin (the file
#                                   ROOT/third_party/PIN.pin), package, version,
#                                   integrity and dest (the cache entry)
#   artefact_pin_value KEY          one more value of the pin file
#   artefact_is_fetched PATH...     the stamp matches and every PATH (relative
#                                   to dest) exists
#   artefact_download               npm pack + integrity check in a scratch
#                                   folder (work, removed on exit); sets tarball
#   artefact_install PART MESSAGE   moves $work/PART into dest in one step and
#                                   stamps it

artefact_fail() { echo "fetch-$name: $*" >&2; exit 1; }

artefact_pin_value() { sed -n "s/^$1=//p" "$pin"; }

artefact_read_pin() {
  name=$1
  pin="$3/third_party/$2.pin"
  [ -f "$pin" ] || artefact_fail "$pin is missing."
  package=$(artefact_pin_value package)
  version=$(artefact_pin_value version)
  integrity=$(artefact_pin_value integrity)
  [ -n "$package" ] && [ -n "$version" ] && [ -n "$integrity" ] ||
    artefact_fail "$pin lacks package, version or integrity."
  cache="$3/.cache"
  dest="$cache/$package-$version"
}

artefact_is_fetched() {
  [ -f "$dest/integrity" ] && [ "$(cat "$dest/integrity")" = "$integrity" ] || return 1
  local path
  for path in "$@"; do [ -e "$dest/$path" ] || return 1; done
}

artefact_download() {
  command -v npm >/dev/null 2>&1 || artefact_fail "npm is not installed; run scripts/setup."
  mkdir -p "$cache"
  work=$(mktemp -d "$cache/.fetch-$name.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  echo "fetch-$name: fetching $package@$version" >&2
  (cd "$work" && npm pack --silent "$package@$version" >/dev/null) ||
    artefact_fail "npm could not fetch $package@$version from the registry."
  tarball="$work/$package-$version.tgz"
  [ -f "$tarball" ] || artefact_fail "npm produced no $package-$version.tgz."
  # Node comes with npm, so it is always there to hash the tarball the way
  # npm writes integrities (SRI: algorithm, dash, base64 digest).
  local actual
  actual=$(node -e 'const c=require("crypto"),f=require("fs");
process.stdout.write("sha512-"+c.createHash("sha512").update(f.readFileSync(process.argv[1])).digest("base64"))' "$tarball")
  [ "$actual" = "$integrity" ] ||
    artefact_fail "$package-$version.tgz does not match the integrity pinned in ${pin##*/} (got $actual)."
}

artefact_install() {
  # Replace the entry in one step so an interrupted fetch never leaves a
  # half-unpacked tree behind a valid stamp.
  rm -rf "$dest"
  mkdir "$dest"
  mv "$work/$1" "$dest/$1"
  printf '%s\n' "$integrity" >"$dest/integrity.tmp"
  mv "$dest/integrity.tmp" "$dest/integrity"
  echo "fetch-$name: $2 is in $dest/$1" >&2
}
