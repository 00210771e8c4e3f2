#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks that the result is a
# working Ondine: exactly the files of the installed layout, a valid desktop
# entry and metainfo, no run-time search path into the build tree, and both
# programs finding their resources and private libraries from the prefix.
#
# check-install.sh BUILD SOURCE APPSTREAM_ID VERSION WHISPER_MODEL SPEAKER_MODEL
set -euo pipefail

build=$(realpath "$1")
source=$(realpath "$2")
app_id=$3
version=$4
whisper_model=$5
speaker_model=$6

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Outside the build tree: a program below a CMakeCache.txt takes the source
# tree's resources instead of its prefix's.
work=$(realpath "$(mktemp -d)")
running=()
cleanup() {
  for pid in "${running[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
prefix=$work/prefix
folder=$prefix
while [ "$folder" != / ]; do
  [ ! -e "$folder/CMakeCache.txt" ] || fail "the temporary folder $work lies in a build tree; set TMPDIR elsewhere"
  folder=$(dirname "$folder")
done

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "cmake --install failed (is everything built?)"; }

# --- The layout, and nothing else -------------------------------------------
expected=(
  bin/ondine bin/ondine-cli
  lib/ondine/libOndineVoice.so lib/ondine/libsherpa-onnx-c-api.so lib/ondine/libonnxruntime.so
  lib/ondine/libOndineTranslate.so
  share/ondine/SampleSpanish.wav share/ondine/SampleSpanish.txt share/ondine/ReadingCat.png
  share/applications/ondine.desktop
  share/icons/hicolor/scalable/apps/ondine.svg
  "share/metainfo/$app_id.metainfo.xml"
)
for svg in "$source"/resources/icons/*.svg; do expected+=("share/ondine/icons/$(basename "$svg")"); done
icon_sizes=(16 24 32 48 64 128 256 512)
for size in "${icon_sizes[@]}"; do expected+=("share/icons/hicolor/${size}x${size}/apps/ondine.png"); done

installed=$(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
if [ "$installed" != "$wanted" ]; then
  diff <(echo "$wanted") <(echo "$installed") | sed -n 's/^> /  unexpected: /p; s/^< /  missing: /p' >&2 || true
  fail "the prefix does not hold exactly Ondine's installed layout"
fi
empty=$(cd "$prefix" && find . -mindepth 1 -type d -empty)
[ -z "$empty" ] || fail "empty folders were installed: $empty"

for size in "${icon_sizes[@]}"; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/ondine.png
  grep -q "^PNG image data, $size x $size," <<<"$(file -b "$png")" || fail "$png is not a $size x $size PNG: $(file -b "$png")"
done
cmp -s "$source/resources/icons/ondine.svg" "$prefix/share/icons/hicolor/scalable/apps/ondine.svg" ||
  fail "the scalable icon is not resources/icons/ondine.svg"

# --- Run-time search paths -------------------------------------------------
for program in bin/ondine bin/ondine-cli; do
  path=$(readelf -d "$prefix/$program" | grep -E 'RPATH|RUNPATH' || true)
  [ -z "$path" ] || fail "$program has a run-time search path it does not need: $path"
done
path=$(readelf -d "$prefix/lib/ondine/libOndineVoice.so" | grep -E 'RPATH|RUNPATH' || true)
grep -q 'RUNPATH.*\[\$ORIGIN\]$' <<<"$path" ||
  fail "libOndineVoice.so should find its runtime beside it through RUNPATH \$ORIGIN alone, has: $path"
for elf in bin/ondine bin/ondine-cli lib/ondine/*.so; do
  # shellcheck disable=SC2086 # the glob is meant
  missing=$(cd "$prefix" && env -u LD_LIBRARY_PATH ldd $elf | grep 'not found' || true)
  [ -z "$missing" ] || fail "$elf needs libraries that cannot be found: $missing"
done

# --- Desktop entry and metainfo --------------------------------------------
desktop=$prefix/share/applications/ondine.desktop
report=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate rejects ondine.desktop: $report"
[ -z "$report" ] || fail "desktop-file-validate has remarks on ondine.desktop: $report"
exec_line=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ -x "$prefix/bin/$exec_line" ] || fail "the desktop entry runs \"$exec_line\", which is not an installed program"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "the desktop entry's icon \"$icon\" is not installed"

metainfo=$prefix/share/metainfo/$app_id.metainfo.xml
report=$(appstreamcli validate --no-net "$metainfo" 2>&1) || fail "appstreamcli rejects the metainfo: $report"
grep -q "<id>$app_id</id>" "$metainfo" || fail "the metainfo's id is not $app_id, the name of its file"
grep -q '<launchable type="desktop-id">ondine.desktop</launchable>' "$metainfo" ||
  fail "the metainfo does not launch ondine.desktop"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo does not name the release $version"

# --- The programs, run from the prefix -------------------------------------
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
export XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset LD_LIBRARY_PATH QML_IMPORT_PATH QML2_IMPORT_PATH
cd "$work"

# Files of the prefix that a process has mapped, and any from the build or
# source tree, which an installed program must never use.
mapped() { grep -o '/.*' "/proc/$1/maps" 2>/dev/null | sort -u || true; }
assert_nothing_from_trees() {
  local stray
  stray=$(grep -F -e "$build/" -e "$source/" <<<"$(mapped "$1")" || true)
  [ -z "$stray" ] || fail "$2 uses files of the build or source tree: $stray"
}

# ondine-cli captions the built-in sample (share/ondine) with voices on, which
# loads the voice library and its runtime (lib/ondine) with dlopen. Small
# generated networks stand in for the real whisper and speaker models.
cp "$speaker_model" "$prefix/share/ondine/campplus.onnx"
cp "$whisper_model" "$work/whisper.bin"
"$prefix/bin/ondine-cli" listen --sample --mute --voices --model-file "$work/whisper.bin" --json \
  >"$work/cli.out" 2>"$work/cli.err" &
cli=$!
running+=("$cli")
for library in libOndineVoice.so libsherpa-onnx-c-api.so libonnxruntime.so; do
  for _ in $(seq 600); do
    grep -qx "$prefix/lib/ondine/$library" <<<"$(mapped "$cli")" && continue 2
    kill -0 "$cli" 2>/dev/null || break
    sleep 0.1
  done
  cat "$work/cli.out" "$work/cli.err" >&2
  fail "ondine-cli listen --voices did not load $prefix/lib/ondine/$library"
done
for _ in $(seq 600); do
  grep -q 'Captioning sample' "$work/cli.out" && break
  grep -q '"notice"' "$work/cli.out" && break
  sleep 0.1
done
assert_nothing_from_trees "$cli" "ondine-cli"
# Ctrl-C stops the run; a second one discards the phrase still being finished.
kill -INT "$cli" 2>/dev/null || true
for _ in $(seq 100); do
  grep -q 'Stopping' "$work/cli.out" && break
  sleep 0.1
done
kill -INT "$cli" 2>/dev/null || true
status=0
wait "$cli" || status=$?
if [ "$status" -ne 0 ] || ! grep -q 'Captioning sample' "$work/cli.out" || grep -q '"notice"' "$work/cli.out"; then
  cat "$work/cli.out" "$work/cli.err" >&2
  fail "ondine-cli did not caption the installed sample (exit status $status)"
fi

# ondine starts from the prefix and stays up until it is ended.
QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software "$prefix/bin/ondine" >"$work/app.out" 2>"$work/app.err" &
app=$!
running+=("$app")
for _ in $(seq 20); do
  kill -0 "$app" 2>/dev/null || { cat "$work/app.out" "$work/app.err" >&2; fail "ondine ended by itself at start"; }
  sleep 0.1
done
assert_nothing_from_trees "$app" "ondine"
kill -TERM "$app"
wait "$app" || true
if grep -E 'is not installed|Cannot open|failed to load|No such file' "$work/app.err" >&2; then
  fail "ondine could not load all its modules or resources"
fi

echo "The installed Ondine in $prefix is complete and runs."
