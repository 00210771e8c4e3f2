#!/usr/bin/env bash
# Fetches the pinned npm package that carries sherpa-onnx's C API libraries,
# checks it against the integrity in third_party/sherpa-onnx.pin and unpacks
# only those libraries into the cache (.cache/<package>-<version>/lib).
# Idempotent: a cache entry stamped with the pinned integrity is kept.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib/npm-artefact.sh"

artefact_read_pin sherpa-onnx sherpa-onnx "$(cd "${1:-$here/..}" && pwd)"
read -r -a libraries <<<"$(artefact_pin_value libraries)"
[ ${#libraries[@]} -gt 0 ] || artefact_fail "$pin lacks libraries."
artefact_is_fetched "${libraries[@]/#/lib/}" && exit 0

artefact_download
mkdir "$work/lib"
tar -xzf "$tarball" -C "$work/lib" --strip-components=1 "${libraries[@]/#/package/}" ||
  artefact_fail "$package-$version.tgz lacks one of ${libraries[*]}."
artefact_install lib "sherpa-onnx $version"
