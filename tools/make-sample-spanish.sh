#!/usr/bin/env bash
# Regenerates resources/SampleSpanish.wav, the built-in sample that lets a
# user try captions without an audio source: the Spanish text beside it,
# spoken by espeak-ng's Spanish voice, as 16 kHz mono 16-bit PCM.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
text="$root/resources/SampleSpanish.txt"
out="$root/resources/SampleSpanish.wav"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

espeak-ng -v es -s 150 -f "$text" -w "$work/spoken.wav"
# Normalised below full scale so resampling cannot clip; no dither, so the
# same text always gives the same file.
sox -D "$work/spoken.wav" -c 1 -b 16 -e signed-integer "$out" gain -n -1 rate 16000
seconds=$(soxi -D "$out")
echo "$out: $seconds s"
# The sample is meant to be short but long enough for a few captions.
awk -v s="$seconds" 'BEGIN { exit !(s >= 10 && s <= 20) }' || { echo "the sample should last 10 to 20 seconds" >&2; exit 1; }
