#!/usr/bin/python3
"""Writes a whisper model with random weights in whisper.cpp's file format.

No real model can be downloaded on the project's machines, so tests and
benchmarks run whisper.cpp on models made here: the right shapes, a vocabulary
of made-up words, and random weights from a fixed seed (the same file every
time). Such a model transcribes any audio into random words.

Presets:
  tiny       multilingual, 2+2 layers of width 64: the tests' model
  tiny-en    the same with the English-only vocabulary size
  base       multilingual, Whisper Base's dimensions (6+6 layers, width 512):
             the benchmarks' model, about 148 MB
"""
import argparse
import os
import pathlib
import struct
import sys

import numpy as np

MAGIC = 0x67676D6C
SAMPLE_RATE = 16000
N_FFT = 400

# n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer,
# n_text_ctx, n_text_state, n_text_head, n_text_layer, n_mels
PRESETS = {
    "tiny": (51865, 1500, 64, 2, 2, 448, 64, 2, 2, 80),
    "tiny-en": (51864, 1500, 64, 2, 2, 448, 64, 2, 2, 80),
    "base": (51865, 1500, 512, 8, 6, 448, 512, 8, 6, 80),
}
FTYPE_F16 = 1
GGML_F32, GGML_F16 = 0, 1

# Spread of the output logits. A trained model is sure of most of its tokens;
# logits this wide make the random one sure of its (random) choices too, so
# confidence-gated paths such as streamed English prefixes are exercised.
LOGIT_SPREAD = 25.0
FIRST_LANGUAGE_TOKEN = 50259  # multilingual: end-of-text, start-of-transcript, then the languages
LANGUAGE_EMBEDDING_SCALE = 0.1


def mel_filters(n_mels):
    """Slaney-style mel filter bank, as whisper's own files carry (n_mels x 201)."""

    def hz_to_mel(f):
        f = np.asarray(f, dtype=np.float64)
        linear = f / (200.0 / 3)
        log_start = 1000.0 / (200.0 / 3)
        return np.where(f >= 1000.0, log_start + np.log(np.maximum(f, 1e-10) / 1000.0) / (np.log(6.4) / 27.0), linear)

    def mel_to_hz(m):
        m = np.asarray(m, dtype=np.float64)
        log_start = 1000.0 / (200.0 / 3)
        return np.where(m >= log_start, 1000.0 * np.exp((np.log(6.4) / 27.0) * (m - log_start)), m * (200.0 / 3))

    bins = N_FFT // 2 + 1
    fft_freqs = np.linspace(0, SAMPLE_RATE / 2, bins)
    mel_points = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(SAMPLE_RATE / 2), n_mels + 2))
    widths = np.diff(mel_points)
    ramps = mel_points[:, None] - fft_freqs[None, :]
    lower = -ramps[:-2] / widths[:-1, None]
    upper = ramps[2:] / widths[1:, None]
    weights = np.maximum(0, np.minimum(lower, upper))
    weights *= (2.0 / (mel_points[2:] - mel_points[:-2]))[:, None]
    return weights.astype(np.float32)


def vocabulary(count, rng):
    """count distinct byte strings: the tokens whisper.cpp looks up by text,
    punctuation, then made-up words; most start a word (leading space), the
    rest continue one, as in a real byte-pair vocabulary."""
    tokens = [b" ", b" -", b" '", b".", b",", b"?", b"!", b" the", b" and"]
    seen = set(tokens)
    onsets = [b"b", b"d", b"f", b"g", b"k", b"l", b"m", b"n", b"p", b"r", b"s", b"t", b"v", b"z", b"ch", b"st", b"tr"]
    vowels = [b"a", b"e", b"i", b"o", b"u", b"ai", b"ou"]
    codas = [b"", b"n", b"r", b"s", b"l", b"m"]
    while len(tokens) < count:
        syllables = int(rng.integers(1, 4))
        word = b"".join(
            onsets[rng.integers(len(onsets))] + vowels[rng.integers(len(vowels))] + codas[rng.integers(len(codas))]
            for _ in range(syllables)
        )
        if rng.random() < 0.75:
            word = b" " + word
        if word not in seen:
            seen.add(word)
            tokens.append(word)
    return tokens


class Writer:
    def __init__(self, out, rng):
        self.out = out
        self.rng = rng

    def ints(self, *values):
        self.out.write(struct.pack("<" + "i" * len(values), *values))

    def tensor(self, name, shape, scale, f16=False, fill=None):
        if fill is not None:
            data = np.full(shape, fill, dtype=np.float32)
        else:
            data = self.rng.standard_normal(shape, dtype=np.float32) * np.float32(scale)
        self.array(name, data, f16)

    def array(self, name, data, f16=False):
        """data in PyTorch order; whisper.cpp stores the dimensions reversed."""
        shape = data.shape
        kind = GGML_F16 if f16 else GGML_F32
        encoded = name.encode()
        self.ints(len(shape), len(encoded), kind)
        self.ints(*reversed(shape))
        self.out.write(encoded)
        self.out.write(data.astype("<f2" if f16 else "<f4").tobytes())


def attention(w, prefix, width):
    scale = 1.0 / np.sqrt(width)
    w.tensor(f"{prefix}.query.weight", (width, width), scale, f16=True)
    w.tensor(f"{prefix}.query.bias", (width,), 0.02)
    w.tensor(f"{prefix}.key.weight", (width, width), scale, f16=True)
    w.tensor(f"{prefix}.value.weight", (width, width), scale, f16=True)
    w.tensor(f"{prefix}.value.bias", (width,), 0.02)
    w.tensor(f"{prefix}.out.weight", (width, width), scale, f16=True)
    w.tensor(f"{prefix}.out.bias", (width,), 0.02)


def layer_norm(w, prefix, width, gain=1.0):
    w.tensor(f"{prefix}.weight", (width,), 0, fill=gain)
    w.tensor(f"{prefix}.bias", (width,), 0, fill=0.0)


def mlp(w, prefix, width):
    w.tensor(f"{prefix}.0.weight", (4 * width, width), 1.0 / np.sqrt(width), f16=True)
    w.tensor(f"{prefix}.0.bias", (4 * width,), 0.02)
    w.tensor(f"{prefix}.2.weight", (width, 4 * width), 1.0 / np.sqrt(4 * width), f16=True)
    w.tensor(f"{prefix}.2.bias", (width,), 0.02)


def write_model(out, preset, seed):
    n_vocab, a_ctx, a_state, a_head, a_layer, t_ctx, t_state, t_head, t_layer, n_mels = PRESETS[preset]
    rng = np.random.default_rng(seed)
    w = Writer(out, rng)

    w.ints(MAGIC, n_vocab, a_ctx, a_state, a_head, a_layer, t_ctx, t_state, t_head, t_layer, n_mels, FTYPE_F16)
    filters = mel_filters(n_mels)
    w.ints(*filters.shape)
    out.write(filters.astype("<f4").tobytes())

    # Text tokens only (ids below end-of-text); whisper.cpp names the special
    # tokens after them itself. End-of-text is 50257 in multilingual models.
    text_tokens = 50257 if n_vocab > 51864 else 50256
    tokens = vocabulary(text_tokens, rng)
    w.ints(len(tokens))
    for token in tokens:
        w.ints(len(token))
        out.write(token)

    w.tensor("encoder.positional_embedding", (a_ctx, a_state), 0.02)
    w.tensor("encoder.conv1.weight", (a_state, n_mels, 3), 1.0 / np.sqrt(3 * n_mels), f16=True)
    w.tensor("encoder.conv1.bias", (a_state, 1), 0.02)
    w.tensor("encoder.conv2.weight", (a_state, a_state, 3), 1.0 / np.sqrt(3 * a_state), f16=True)
    w.tensor("encoder.conv2.bias", (a_state, 1), 0.02)
    for i in range(a_layer):
        block = f"encoder.blocks.{i}"
        layer_norm(w, f"{block}.attn_ln", a_state)
        attention(w, f"{block}.attn", a_state)
        layer_norm(w, f"{block}.mlp_ln", a_state)
        mlp(w, f"{block}.mlp", a_state)
    layer_norm(w, "encoder.ln_post", a_state)

    w.tensor("decoder.positional_embedding", (t_ctx, t_state), 0.02)
    embedding = rng.standard_normal((n_vocab, t_state), dtype=np.float32)
    # Small language-token embeddings leave the random model unsure of the
    # language, as a real one is on short or mixed speech, so that language
    # detection gives probabilities across the whole range.
    if n_vocab > 51864:
        languages = n_vocab - 51765 - 1
        embedding[FIRST_LANGUAGE_TOKEN:FIRST_LANGUAGE_TOKEN + languages] *= np.float32(LANGUAGE_EMBEDDING_SCALE)
    w.array("decoder.token_embedding.weight", embedding, f16=True)
    for i in range(t_layer):
        block = f"decoder.blocks.{i}"
        layer_norm(w, f"{block}.attn_ln", t_state)
        attention(w, f"{block}.attn", t_state)
        layer_norm(w, f"{block}.cross_attn_ln", t_state)
        attention(w, f"{block}.cross_attn", t_state)
        layer_norm(w, f"{block}.mlp_ln", t_state)
        mlp(w, f"{block}.mlp", t_state)
    # The output logits are the final norm times the (unit-variance) token
    # embedding, so their spread is gain * sqrt(width).
    layer_norm(w, "decoder.ln", t_state, gain=LOGIT_SPREAD / np.sqrt(t_state))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--preset", choices=sorted(PRESETS), required=True)
    parser.add_argument("--seed", type=int, default=20240611)
    parser.add_argument("--out", required=True, help="model file to write")
    args = parser.parse_args()

    target = pathlib.Path(args.out)
    target.parent.mkdir(parents=True, exist_ok=True)
    partial = target.with_name(target.name + f".{os.getpid()}.partial")
    try:
        with open(partial, "wb") as out:
            write_model(out, args.preset, args.seed)
        os.replace(partial, target)
    except BaseException:
        partial.unlink(missing_ok=True)
        raise
    return 0


if __name__ == "__main__":
    sys.exit(main())
