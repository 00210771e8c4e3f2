#!/usr/bin/python3
"""Writes random-weight Marian translation models in the OPUS-MT ONNX layout.

No translation weights can be downloaded on the project's machines, so the
neural translation runtime is tested and measured on models made here. A
model folder holds what the published exports hold, with the same names:

  onnx/encoder_model[_quantized].onnx          inputs input_ids, attention_mask;
                                               output last_hidden_state
  onnx/decoder_model_merged[_quantized].onnx   an If on use_cache_branch, inputs
                                               encoder_attention_mask, input_ids,
                                               encoder_hidden_states,
                                               past_key_values.N.{decoder,encoder}.{key,value};
                                               outputs logits, present.N.*
  source.spm, target.spm                       SentencePiece models (spm_train)
  vocab.json, config.json, generation_config.json

The network is a Marian transformer (post-norm layers, swish, sinusoidal
positions, scaled shared embeddings, tied output projection with a bias).
The int8 variant goes through the standard dynamic-quantisation operators
(DynamicQuantizeLinear, MatMulInteger), weights on seven bits so that no
integer kernel saturates, whatever the CPU.

With --test-set, the generator also decodes a few sources greedily in numpy,
step by step with the cache exactly as the graph computes, and writes the
expected target ids to reference.json in each folder. The decode follows the
runtime's rules: padding is never chosen, end-of-sentence ends it, and so do
the token budget (2 per source token plus 10) and the repetition rule. A
source is only kept when every step's best token leads the next best by a
clear margin, so float rounding between numpy and ONNX Runtime cannot change
the outcome.

Test set (--test-set DIR): marian-fp32 and marian-int8 (the same weights),
marian-eos (end-of-sentence rigged to win at step 0), marian-pad (padding
rigged to score highest: the runtime must skip it) and marian-loop (one
Chinese character rigged to win at every step: the repetition rule must end
the decode).

Benchmark (--bench DIR): one int8 model in OPUS-MT en-de's shapes (d_model
512, 6+6 layers, 8 heads, FFN 2048, vocabulary 58,101), whose decodes never
end by themselves (the benchmark gives them their length); --smoke makes a
small one instead, for a quick run. Neither has a reference.
"""
import argparse
import json
import math
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

IR_VERSION = 8
OPSET = 17
EPSILON = 1e-5
MASKED = -1e9
EOS = 0
UNK = 1
# Target-language tokens of a model with several targets.
LANGUAGE_TOKENS = [">>deu<<", ">>fra<<"]
# The runtime's default token budget and repetition rule (the whisper
# finals' rule, see src/whisper/bridge/DecodeGuard.h).
TOKENS_PER_SOURCE_TOKEN = 2
EXTRA_TOKENS = 10
LONGEST_RUN = 16
LOOP_TOKENS = 12
LOOP_OCCURRENCES = 4
# The least lead of the best token over the next, in logits.
MARGIN = 0.02

# Text the tokenisers are trained on: every script and symbol the tests
# round-trip must be in it.
CORPUS = """The black cat eats a red apple in the house.
The quick brown fox jumps over the lazy dog, and six wizards vex the jumbo quiz.
THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG.
Good morning, how are you today?
We are going to the station tomorrow morning.
Please close the door when you leave the room.
The weather is nice and the sun is shining.
I would like a cup of coffee with milk, please.
Where is the nearest train station?
My brother lives in a small town near the sea.
She reads a book every evening before sleeping.
They played football in the park all afternoon.
Can you help me translate this sentence?
The meeting starts at nine o'clock sharp.
Der schwarze Hund schläft unter dem Tisch.
Guten Morgen, wie geht es Ihnen heute?
Le chat noir mange une pomme rouge dans la maison.
Bonjour, comment allez-vous aujourd'hui ?
我们明天去北京。
今天天气很好，我们去公园吧。
こんにちは、世界。今日はいい天気ですね。
안녕하세요, 만나서 반갑습니다.
مرحبا بالعالم، كيف حالك اليوم؟
نحن نذهب إلى المدرسة كل يوم.
Привет, как дела сегодня?
Good morning 😀🎉 see you soon 👍
Party time 🎉🎂 and music 🎵
Symbols ^ $ @ * # / < > { } [ ] \\ | ~ % & + = _
A path like C:\\temp\\file and a tag <b>bold</b> with {braces} and [brackets].
Price $5 @ store #3 ^ up * 2 / 4
Numbers 0 1 2 3 4 5 6 7 8 9 and 10 20 30 100 2024.
My little brother and my sister are going with us to the station.
We will meet tomorrow morning with my family and our friends.
Are you going to the market with your little sister this morning?
I am going home now, and we will talk again tomorrow.
"""

# ---------------------------------------------------------------- tokenisers

def train_tokeniser(folder, vocab_size, model_type="unigram"):
    """Trains source.spm and target.spm (one model, two files) on CORPUS."""
    spm_train = shutil.which("spm_train")
    if not spm_train:
        sys.exit("make_model.py: spm_train is missing (Debian package sentencepiece).")
    with tempfile.TemporaryDirectory() as scratch:
        corpus = pathlib.Path(scratch) / "corpus.txt"
        corpus.write_text(CORPUS * 3, encoding="utf-8")
        prefix = pathlib.Path(scratch) / "spm"
        subprocess.run([spm_train, f"--input={corpus}", f"--model_prefix={prefix}", f"--vocab_size={vocab_size}",
                        f"--model_type={model_type}", "--character_coverage=1.0", "--hard_vocab_limit=false",
                        "--num_threads=1", "--minloglevel=2"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.copyfile(f"{prefix}.model", folder / "source.spm")
        shutil.copyfile(f"{prefix}.model", folder / "target.spm")
        pieces = []
        for line in pathlib.Path(f"{prefix}.vocab").read_text(encoding="utf-8").splitlines():
            piece = line.split("\t")[0]
            if piece not in ("<unk>", "<s>", "</s>"):
                pieces.append(piece)
    return pieces


def vocabulary(pieces, size=None):
    """Marian's joint vocabulary: </s>, <unk>, the pieces, the language tokens,
    filler pieces up to `size`, and <pad> last."""
    entries = ["</s>", "<unk>"] + pieces + LANGUAGE_TOKENS
    if size is not None:
        entries += [f"▁filler{i}" for i in range(size - len(entries) - 1)]
    entries.append("<pad>")
    return {piece: index for index, piece in enumerate(entries)}


# ------------------------------------------------------------------- weights

class Shapes:
    def __init__(self, d_model, layers, heads, ffn, vocab, max_positions):
        self.d = d_model
        self.layers = layers
        self.heads = heads
        self.head_dim = d_model // heads
        self.ffn = ffn
        self.vocab = vocab
        self.max_positions = max_positions


def random_weights(shapes, seed):
    rng = np.random.default_rng(seed)
    d, f, v = shapes.d, shapes.ffn, shapes.vocab

    def matrix(rows, columns):
        return (rng.standard_normal((rows, columns), dtype=np.float32) / np.float32(math.sqrt(rows))).astype(np.float32)

    def vector(n, scale=0.02, centre=0.0):
        return (np.float32(centre) + np.float32(scale) * rng.standard_normal(n, dtype=np.float32)).astype(np.float32)

    w = {}
    # The shared embedding, stored as the output projection wants it: [d,
    # vocab]. Its spread puts logits a few units apart, so a step's best
    # token usually leads clearly.
    w["shared"] = (rng.standard_normal((d, v), dtype=np.float32) * np.float32(3 / math.sqrt(d))).astype(np.float32)
    w["final_logits_bias"] = vector(v, 0.1)

    # Sublayers add half of a unit-scale output to the residual stream, which
    # thus carries each token through the layers as in a trained model: at
    # full scale, six random layers forget their input and every decode
    # repeats one token.
    sublayer = np.float32(0.5)

    def attention(prefix):
        for part in ("q", "k", "v", "out"):
            w[f"{prefix}.{part}.weight"] = matrix(d, d)
            w[f"{prefix}.{part}.bias"] = vector(d)
        w[f"{prefix}.out.weight"] *= sublayer

    def norm(prefix):
        # Gains of both signs: with gains near one, the tied output projection
        # would mostly return the input token, and every decode would loop.
        w[f"{prefix}.weight"] = vector(d, 1.0)
        w[f"{prefix}.bias"] = vector(d, 0.1)

    def feed_forward(prefix):
        w[f"{prefix}.fc1.weight"] = matrix(d, f)
        w[f"{prefix}.fc1.bias"] = vector(f)
        w[f"{prefix}.fc2.weight"] = matrix(f, d) * sublayer
        w[f"{prefix}.fc2.bias"] = vector(d)

    for i in range(shapes.layers):
        attention(f"encoder.{i}.self")
        norm(f"encoder.{i}.self_norm")
        feed_forward(f"encoder.{i}")
        norm(f"encoder.{i}.final_norm")
        attention(f"decoder.{i}.self")
        norm(f"decoder.{i}.self_norm")
        attention(f"decoder.{i}.cross")
        norm(f"decoder.{i}.cross_norm")
        feed_forward(f"decoder.{i}")
        norm(f"decoder.{i}.final_norm")
    return w


def sinusoidal_positions(count, d):
    """Marian's positions: sines in the first half, cosines in the second."""
    position = np.arange(count, dtype=np.float64)[:, None]
    rate = np.power(10000.0, -2.0 * np.arange(d // 2, dtype=np.float64) / d)[None, :]
    table = np.zeros((count, d), dtype=np.float32)
    table[:, : d // 2] = np.sin(position * rate)
    table[:, d // 2:] = np.cos(position * rate)
    return table


def quantize(matrix):
    """Symmetric per-tensor quantisation on seven bits."""
    scale = np.float32(np.abs(matrix).max() / 63.0)
    values = np.clip(np.rint(matrix / scale), -63, 63).astype(np.int8)
    return values, scale


def is_matrix(name):
    return name == "shared" or (name.endswith(".weight") and "norm" not in name)


def quantized_weights(w):
    q = {}
    for name, value in w.items():
        if is_matrix(name):
            q[name] = quantize(value)
    return q


# --------------------------------------------------------------------- graph

class Builder:
    """Collects the nodes of one graph; names carry the graph's prefix so the
    two branches of the decoder's If never clash."""

    def __init__(self, model, prefix):
        self.model = model
        self.prefix = prefix
        self.nodes = []
        self.count = 0

    def op(self, op_type, inputs, outputs=1, **attributes):
        names = [f"{self.prefix}{op_type}_{self.count}_{i}" for i in range(outputs)]
        self.count += 1
        self.nodes.append(helper.make_node(op_type, inputs, names, **attributes))
        return names[0] if outputs == 1 else names

    def named(self, op_type, inputs, name, **attributes):
        self.nodes.append(helper.make_node(op_type, inputs, [name], **attributes))
        return name

    def const(self, value, dtype=np.int64):
        return self.model.constant(np.array(value, dtype=dtype))

    def linear(self, x, name):
        m = self.model
        bias = m.initializer(f"{name}.bias")
        if not m.int8:
            return self.op("Add", [self.op("MatMul", [x, m.initializer(f"{name}.weight")]), bias])
        xq, xs, xz = self.op("DynamicQuantizeLinear", [x], outputs=3)
        acc = self.op("MatMulInteger", [xq, m.initializer(f"{name}.weight"), xz, m.constant(np.array(0, np.int8))])
        scale = self.op("Mul", [xs, m.weight_scale(f"{name}.weight")])
        return self.op("Add", [self.op("Mul", [self.op("Cast", [acc], to=TensorProto.FLOAT), scale]), bias])

    def embed(self, ids):
        m = self.model
        rows = self.op("Transpose", [self.op("Gather", [m.initializer("shared"), ids], axis=1)], perm=[1, 2, 0])
        if m.int8:
            rows = self.op("DequantizeLinear", [rows, m.weight_scale("shared"), m.constant(np.array(0, np.int8))])
        return self.op("Mul", [rows, self.const(math.sqrt(m.shapes.d), np.float32)])

    def positions(self, start, length):
        m = self.model
        indices = self.op("Range", [start, self.op("Add", [start, length]), self.const(1)])
        return self.op("Gather", [m.constant_named("positions", m.position_table), indices], axis=0)

    def length(self, tensor, axis):
        return self.op("Gather", [self.op("Shape", [tensor]), self.const(axis)], axis=0)

    def norm(self, x, name):
        m = self.model
        return self.op("LayerNormalization", [x, m.initializer(f"{name}.weight"), m.initializer(f"{name}.bias")],
                       axis=-1, epsilon=EPSILON)

    def heads(self, x):
        s = self.model.shapes
        return self.op("Transpose", [self.op("Reshape", [x, self.const([0, 0, s.heads, s.head_dim])])],
                       perm=[0, 2, 1, 3])

    def padding_mask(self, mask):
        """[batch, source] ones and zeros → an additive [batch, 1, 1, source] mask."""
        hidden = self.op("Sub", [self.const(1.0, np.float32), self.op("Cast", [mask], to=TensorProto.FLOAT)])
        return self.op("Unsqueeze", [self.op("Mul", [hidden, self.const(MASKED, np.float32)]), self.const([1, 2])])

    def causal_mask(self, past, length):
        """Query i (at position past + i) sees keys up to past + i."""
        rows = self.op("Unsqueeze", [self.op("Range", [past, self.op("Add", [past, length]), self.const(1)]),
                                     self.const([1])])
        columns = self.op("Unsqueeze", [self.op("Range", [self.const(0), self.op("Add", [past, length]),
                                                          self.const(1)]), self.const([0])])
        return self.op("Where", [self.op("Greater", [columns, rows]), self.const(MASKED, np.float32),
                                 self.const(0.0, np.float32)])

    def attend(self, query, keys, values, mask, name):
        s = self.model.shapes
        q = self.op("Mul", [self.linear(query, f"{name}.q"), self.const(s.head_dim ** -0.5, np.float32)])
        scores = self.op("MatMul", [self.heads(q), self.op("Transpose", [keys], perm=[0, 1, 3, 2])])
        if mask is not None:
            scores = self.op("Add", [scores, mask])
        weights = self.op("Softmax", [scores], axis=-1)
        mixed = self.op("Transpose", [self.op("MatMul", [weights, values])], perm=[0, 2, 1, 3])
        return self.linear(self.op("Reshape", [mixed, self.const([0, 0, s.d])]), f"{name}.out")

    def feed_forward(self, x, name):
        hidden = self.linear(x, f"{name}.fc1")
        return self.linear(self.op("Mul", [hidden, self.op("Sigmoid", [hidden])]), f"{name}.fc2")

    def logits(self, x):
        m = self.model
        bias = m.initializer("final_logits_bias")
        if not m.int8:
            return self.op("Add", [self.op("MatMul", [x, m.initializer("shared")]), bias])
        xq, xs, xz = self.op("DynamicQuantizeLinear", [x], outputs=3)
        acc = self.op("MatMulInteger", [xq, m.initializer("shared"), xz, m.constant(np.array(0, np.int8))])
        scale = self.op("Mul", [xs, m.weight_scale("shared")])
        return self.op("Add", [self.op("Mul", [self.op("Cast", [acc], to=TensorProto.FLOAT), scale]), bias])


class OnnxModel:
    """The initializers one ONNX file shares between its graphs."""

    def __init__(self, weights, quantized, shapes, int8):
        self.weights = weights
        self.quantized = quantized
        self.shapes = shapes
        self.int8 = int8
        self.initializers = {}
        self.position_table = sinusoidal_positions(shapes.max_positions, shapes.d)
        self.constants = 0

    def initializer(self, name):
        if name not in self.initializers:
            if self.int8 and name in self.quantized:
                value = self.quantized[name][0]
            else:
                value = self.weights[name]
            self.initializers[name] = numpy_helper.from_array(value, name)
        return name

    def weight_scale(self, name):
        scale_name = f"{name}.scale"
        if scale_name not in self.initializers:
            self.initializers[scale_name] = numpy_helper.from_array(np.array(self.quantized[name][1], np.float32),
                                                                    scale_name)
        return scale_name

    def constant(self, value):
        name = f"const_{self.constants}"
        self.constants += 1
        self.initializers[name] = numpy_helper.from_array(value, name)
        return name

    def constant_named(self, name, value):
        if name not in self.initializers:
            self.initializers[name] = numpy_helper.from_array(value, name)
        return name

    def save(self, graph, path):
        graph.initializer.extend(self.initializers.values())
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                                  producer_name="ondine-marian-generator")
        model.ir_version = IR_VERSION
        onnx.save(model, str(path))


def encoder_graph(model):
    s = model.shapes
    b = Builder(model, "")
    x = b.op("Add", [b.embed("input_ids"), b.positions(b.const(0), b.length("input_ids", 1))])
    mask = b.padding_mask("attention_mask")
    for i in range(s.layers):
        k = b.heads(b.linear(x, f"encoder.{i}.self.k"))
        v = b.heads(b.linear(x, f"encoder.{i}.self.v"))
        x = b.norm(b.op("Add", [x, b.attend(x, k, v, mask, f"encoder.{i}.self")]), f"encoder.{i}.self_norm")
        x = b.norm(b.op("Add", [x, b.feed_forward(x, f"encoder.{i}")]), f"encoder.{i}.final_norm")
    b.named("Identity", [x], "last_hidden_state")
    inputs = [helper.make_tensor_value_info("input_ids", TensorProto.INT64, ["batch_size", "encoder_sequence_length"]),
              helper.make_tensor_value_info("attention_mask", TensorProto.INT64,
                                            ["batch_size", "encoder_sequence_length"])]
    outputs = [helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT,
                                             ["batch_size", "encoder_sequence_length", s.d])]
    return helper.make_graph(b.nodes, "encoder", inputs, outputs)


def past_name(i, half, part):
    return f"past_key_values.{i}.{half}.{part}"


def present_name(i, half, part):
    return f"present.{i}.{half}.{part}"


def decoder_branch(model, cached):
    """One branch of the merged decoder: with the cache (only the new tokens
    go in, the past keys and values are extended) or without (the encoder's
    keys and values are computed here)."""
    s = model.shapes
    prefix = "cached/" if cached else "fresh/"
    b = Builder(model, prefix)
    length = b.length("input_ids", 1)
    past = b.length(past_name(0, "decoder", "key"), 2) if cached else b.const(0)
    x = b.op("Add", [b.embed("input_ids"), b.positions(past, length)])
    self_mask = b.op("Unsqueeze", [b.causal_mask(past, length), b.const([0, 1])])
    cross_mask = b.padding_mask("encoder_attention_mask")
    outputs = []
    for i in range(s.layers):
        k = b.heads(b.linear(x, f"decoder.{i}.self.k"))
        v = b.heads(b.linear(x, f"decoder.{i}.self.v"))
        if cached:
            k = b.op("Concat", [past_name(i, "decoder", "key"), k], axis=2)
            v = b.op("Concat", [past_name(i, "decoder", "value"), v], axis=2)
            cross_k = b.op("Identity", [past_name(i, "encoder", "key")])
            cross_v = b.op("Identity", [past_name(i, "encoder", "value")])
        else:
            cross_k = b.heads(b.linear("encoder_hidden_states", f"decoder.{i}.cross.k"))
            cross_v = b.heads(b.linear("encoder_hidden_states", f"decoder.{i}.cross.v"))
        x = b.norm(b.op("Add", [x, b.attend(x, k, v, self_mask, f"decoder.{i}.self")]), f"decoder.{i}.self_norm")
        x = b.norm(b.op("Add", [x, b.attend(x, cross_k, cross_v, cross_mask, f"decoder.{i}.cross")]),
                   f"decoder.{i}.cross_norm")
        x = b.norm(b.op("Add", [x, b.feed_forward(x, f"decoder.{i}")]), f"decoder.{i}.final_norm")
        outputs += [k, v, cross_k, cross_v]
    names = [b.named("Identity", [b.logits(x)], f"{prefix}logits")]
    for i in range(s.layers):
        for j, (half, part) in enumerate([("decoder", "key"), ("decoder", "value"), ("encoder", "key"),
                                          ("encoder", "value")]):
            names.append(b.named("Identity", [outputs[4 * i + j]], f"{prefix}{present_name(i, half, part)}"))
    values = [helper.make_tensor_value_info(name, TensorProto.FLOAT, None) for name in names]
    return helper.make_graph(b.nodes, prefix.rstrip("/"), [], values)


def decoder_graph(model, without_cache_inputs=False):
    s = model.shapes
    cache_dims = lambda length: ["batch_size", s.heads, length, s.head_dim]
    inputs = [helper.make_tensor_value_info("encoder_attention_mask", TensorProto.INT64,
                                            ["batch_size", "encoder_sequence_length"]),
              helper.make_tensor_value_info("input_ids", TensorProto.INT64, ["batch_size", "decoder_sequence_length"]),
              helper.make_tensor_value_info("encoder_hidden_states", TensorProto.FLOAT,
                                            ["batch_size", "encoder_sequence_length", s.d])]
    for i in range(s.layers):
        for half, length in (("decoder", "past_decoder_sequence_length"),
                             ("encoder", "encoder_sequence_length_out")):
            for part in ("key", "value"):
                inputs.append(helper.make_tensor_value_info(past_name(i, half, part), TensorProto.FLOAT,
                                                            cache_dims(length)))
    inputs.append(helper.make_tensor_value_info("use_cache_branch", TensorProto.BOOL, [1]))
    names = ["logits"] + [present_name(i, half, part) for i in range(s.layers)
                          for half, part in (("decoder", "key"), ("decoder", "value"), ("encoder", "key"),
                                             ("encoder", "value"))]
    node = helper.make_node("If", ["use_cache_branch"], names, then_branch=decoder_branch(model, True),
                            else_branch=decoder_branch(model, False))
    outputs = [helper.make_tensor_value_info("logits", TensorProto.FLOAT,
                                             ["batch_size", "decoder_sequence_length", s.vocab])]
    for name in names[1:]:
        length = "encoder_sequence_length_out" if ".encoder." in name else "past_decoder_sequence_length + 1"
        outputs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, cache_dims(length)))
    return helper.make_graph([node], "decoder_model_merged", inputs, outputs)


# ----------------------------------------------------------------- reference

def dynamic_quantize(x):
    """DynamicQuantizeLinear as ONNX defines it."""
    low = min(np.float32(0), x.min())
    high = max(np.float32(0), x.max())
    scale = np.float32((high - low) / np.float32(255))
    zero = np.float32(np.clip(np.rint(np.float32(0) - low / scale), 0, 255))
    values = np.clip(np.rint(x / scale) + zero, 0, 255)
    return values.astype(np.int32), scale, np.int32(zero)


class Reference:
    """The graphs' computation in numpy, for one sequence."""

    def __init__(self, weights, quantized, shapes, int8):
        self.w = weights
        self.q = quantized
        self.s = shapes
        self.int8 = int8
        self.positions = sinusoidal_positions(shapes.max_positions, shapes.d)

    def matmul(self, x, name):
        if not self.int8:
            return x @ self.w[name]
        values, scale = self.q[name]
        xq, xs, xz = dynamic_quantize(x)
        acc = (xq - xz) @ values.astype(np.int32)
        return acc.astype(np.float32) * np.float32(xs * scale)

    def linear(self, x, name):
        return (self.matmul(x, f"{name}.weight") + self.w[f"{name}.bias"]).astype(np.float32)

    def embed(self, ids, start):
        if self.int8:
            values, scale = self.q["shared"]
            rows = values[:, ids].T.astype(np.float32) * scale
        else:
            rows = self.w["shared"][:, ids].T
        return (rows * np.float32(math.sqrt(self.s.d)) + self.positions[start:start + len(ids)]).astype(np.float32)

    def norm(self, x, name):
        mean = x.mean(axis=-1, keepdims=True)
        variance = ((x - mean) ** 2).mean(axis=-1, keepdims=True)
        return ((x - mean) / np.sqrt(variance + np.float32(EPSILON)) * self.w[f"{name}.weight"]
                + self.w[f"{name}.bias"]).astype(np.float32)

    def heads(self, x):
        return x.reshape(x.shape[0], self.s.heads, self.s.head_dim).transpose(1, 0, 2)

    def attend(self, x, keys, values, name, causal_past=None):
        q = self.heads(self.linear(x, f"{name}.q") * np.float32(self.s.head_dim ** -0.5))
        scores = q @ keys.transpose(0, 2, 1)
        if causal_past is not None:
            rows = np.arange(x.shape[0])[:, None] + causal_past
            columns = np.arange(keys.shape[1])[None, :]
            scores = scores + np.where(columns > rows, np.float32(MASKED), np.float32(0))
        scores = scores - scores.max(axis=-1, keepdims=True)
        weights = np.exp(scores)
        weights = weights / weights.sum(axis=-1, keepdims=True)
        mixed = (weights @ values).transpose(1, 0, 2).reshape(x.shape[0], self.s.d)
        return self.linear(mixed.astype(np.float32), f"{name}.out")

    def feed_forward(self, x, name):
        hidden = self.linear(x, f"{name}.fc1")
        return self.linear((hidden / (1 + np.exp(-hidden))).astype(np.float32), f"{name}.fc2")

    def encode(self, ids):
        x = self.embed(ids, 0)
        for i in range(self.s.layers):
            k = self.heads(self.linear(x, f"encoder.{i}.self.k"))
            v = self.heads(self.linear(x, f"encoder.{i}.self.v"))
            x = self.norm(x + self.attend(x, k, v, f"encoder.{i}.self"), f"encoder.{i}.self_norm")
            x = self.norm(x + self.feed_forward(x, f"encoder.{i}"), f"encoder.{i}.final_norm")
        return x

    def step(self, token, position, cache, encoded):
        """One decoder step; `cache` holds per layer the self keys and values
        so far and the cross keys and values."""
        x = self.embed([token], position)
        for i in range(self.s.layers):
            if not cache[i]:
                cache[i] = {"k": np.zeros((self.s.heads, 0, self.s.head_dim), np.float32),
                            "v": np.zeros((self.s.heads, 0, self.s.head_dim), np.float32),
                            "ck": self.heads(self.linear(encoded, f"decoder.{i}.cross.k")),
                            "cv": self.heads(self.linear(encoded, f"decoder.{i}.cross.v"))}
            layer = cache[i]
            layer["k"] = np.concatenate([layer["k"], self.heads(self.linear(x, f"decoder.{i}.self.k"))], axis=1)
            layer["v"] = np.concatenate([layer["v"], self.heads(self.linear(x, f"decoder.{i}.self.v"))], axis=1)
            x = self.norm(x + self.attend(x, layer["k"], layer["v"], f"decoder.{i}.self", causal_past=position),
                          f"decoder.{i}.self_norm")
            x = self.norm(x + self.attend(x, layer["ck"], layer["cv"], f"decoder.{i}.cross"),
                          f"decoder.{i}.cross_norm")
            x = self.norm(x + self.feed_forward(x, f"decoder.{i}"), f"decoder.{i}.final_norm")
        logits = self.matmul(x, "shared") + self.w["final_logits_bias"]
        return logits[0]


def loop_start(tokens):
    """Where the repeats at the end of `tokens` begin, 0 for no loop."""
    n = len(tokens)
    for run in range(1, LONGEST_RUN + 1):
        if run * 2 > n:
            break
        needed = max(LOOP_OCCURRENCES, -(-LOOP_TOKENS // run))
        if run * needed > n:
            continue
        last = tokens[n - run:]
        occurrences = 1
        while occurrences < needed:
            if tokens[n - run * (occurrences + 1):n - run * occurrences] != last:
                break
            occurrences += 1
        if occurrences >= needed:
            return n - run * (needed - 1)
    return 0


def greedy(reference, source, prefix, pad, max_length):
    """The runtime's decode of `source` ids (prefix and end-of-sentence added
    here). Returns the tokens, why it ended, and the smallest lead of a
    chosen token over the next best."""
    ids = ([prefix] if prefix is not None else []) + list(source) + [EOS]
    encoded = reference.encode(ids)
    budget = min(TOKENS_PER_SOURCE_TOKEN * len(source) + EXTRA_TOKENS, max_length - 1)
    cache = [None] * reference.s.layers
    tokens, last, lead = [], pad, math.inf
    while True:
        keep = loop_start(tokens)
        if keep:
            return tokens[:keep], "repetition", lead
        if len(tokens) >= budget:
            return tokens, "budget", lead
        logits = reference.step(last, len(tokens), cache, encoded).astype(np.float64)
        logits[pad] = -np.inf
        order = np.argsort(-logits)
        lead = min(lead, logits[order[0]] - logits[order[1]])
        if order[0] == EOS:
            return tokens, "endOfSentence", lead
        tokens.append(int(order[0]))
        last = int(order[0])


# -------------------------------------------------------------------- output

def write_folder(folder, weights, quantized, shapes, int8, vocab, spm_folder):
    onnx_folder = folder / "onnx"
    onnx_folder.mkdir(parents=True, exist_ok=True)
    suffix = "_quantized" if int8 else ""
    encoder = OnnxModel(weights, quantized, shapes, int8)
    encoder.save(encoder_graph(encoder), onnx_folder / f"encoder_model{suffix}.onnx")
    decoder = OnnxModel(weights, quantized, shapes, int8)
    decoder.save(decoder_graph(decoder), onnx_folder / f"decoder_model_merged{suffix}.onnx")
    for name in ("source.spm", "target.spm"):
        if spm_folder != folder:
            shutil.copyfile(spm_folder / name, folder / name)
    pad = shapes.vocab - 1
    (folder / "vocab.json").write_text(json.dumps(vocab, ensure_ascii=False, indent=1), encoding="utf-8")
    config = {
        "model_type": "marian", "architectures": ["MarianMTModel"], "d_model": shapes.d,
        "encoder_layers": shapes.layers, "decoder_layers": shapes.layers,
        "encoder_attention_heads": shapes.heads, "decoder_attention_heads": shapes.heads,
        "encoder_ffn_dim": shapes.ffn, "decoder_ffn_dim": shapes.ffn, "activation_function": "swish",
        "vocab_size": shapes.vocab, "max_position_embeddings": shapes.max_positions, "max_length": shapes.max_positions,
        "pad_token_id": pad, "eos_token_id": EOS, "decoder_start_token_id": pad, "bad_words_ids": [[pad]],
        "scale_embedding": True, "normalize_before": False, "static_position_embeddings": True,
        "share_encoder_decoder_embeddings": True, "num_beams": 4,
    }
    (folder / "config.json").write_text(json.dumps(config, indent=2), encoding="utf-8")
    generation = {"bad_words_ids": [[pad]], "decoder_start_token_id": pad, "eos_token_id": EOS,
                  "forced_eos_token_id": EOS, "max_length": shapes.max_positions, "num_beams": 4,
                  "pad_token_id": pad}
    (folder / "generation_config.json").write_text(json.dumps(generation, indent=2), encoding="utf-8")


def reference_cases(weights, quantized, shapes, int8, vocab, rng, slots):
    """Random sources whose decodes are clear at every step, one per slot:
    (how the decode must end, the least tokens it must produce)."""
    reference = Reference(weights, quantized, shapes, int8)
    pad = shapes.vocab - 1
    ordinary = [i for piece, i in vocab.items() if i not in (EOS, UNK, pad) and piece not in LANGUAGE_TOKENS]
    cases = []
    for stop_wanted, least in slots:
        for attempt in range(300):
            source = [int(t) for t in rng.choice(ordinary, size=int(rng.integers(3, 16)))]
            prefix = vocab[LANGUAGE_TOKENS[0]] if len(cases) % 2 else None
            tokens, stop, lead = greedy(reference, source, prefix, pad, shapes.max_positions)
            if lead >= MARGIN and stop == stop_wanted and len(tokens) >= least:
                case = {"source": source, "target": tokens, "stop": stop}
                if prefix is not None:
                    case["prefix"] = LANGUAGE_TOKENS[0]
                cases.append(case)
                break
        else:
            sys.exit(f"make_model.py: no clear reference decode that ends by {stop_wanted}.")
    return cases


def test_set(out):
    out.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as scratch:
        spm_folder = pathlib.Path(scratch)
        pieces = train_tokeniser(spm_folder, 400)
        vocab = vocabulary(pieces)
        shapes = Shapes(d_model=32, layers=2, heads=4, ffn=64, vocab=len(vocab), max_positions=128)
        weights = random_weights(shapes, 2)
        pad = shapes.vocab - 1
        # Lifted so that some decodes end by themselves after a few tokens.
        weights["final_logits_bias"][EOS] += 4.0
        rng = np.random.default_rng(7)

        def make(name, w, int8, slots):
            folder = out / name
            if folder.exists():
                shutil.rmtree(folder)
            q = quantized_weights(w)
            write_folder(folder, w, q, shapes, int8, vocab, spm_folder)
            cases = reference_cases(w, q, shapes, int8, vocab, rng, slots)
            (folder / "reference.json").write_text(json.dumps({"cases": cases}, ensure_ascii=False, indent=1),
                                                   encoding="utf-8")

        every_ending = [("endOfSentence", 2), ("budget", 2), ("repetition", 2), ("endOfSentence", 4),
                        ("budget", 2), ("repetition", 2)]
        make("marian-fp32", weights, False, every_ending)
        make("marian-int8", weights, True, every_ending)

        def rigged(token):
            w = dict(weights)
            w["final_logits_bias"] = weights["final_logits_bias"].copy()
            w["final_logits_bias"][token] += 1000.0
            return w

        make("marian-eos", rigged(EOS), False, [("endOfSentence", 0)] * 2)
        make("marian-pad", rigged(pad), False, [("endOfSentence", 2), ("budget", 2), ("repetition", 2)])
        # A Chinese character, so that the sentences of a caption translate
        # to text written without spaces between sentences.
        make("marian-loop", rigged(vocab["天"]), False, [("repetition", 1)] * 2)


def bench_model(out, smoke):
    out.mkdir(parents=True, exist_ok=True)
    folder = out / ("marian-bench-smoke" if smoke else "marian-bench")
    if folder.exists():
        shutil.rmtree(folder)
    folder.mkdir(parents=True)
    # A real tokeniser holds common words whole, as the caption's source
    # length depends on; on so small a corpus, byte-pair merges keep its
    # words whole where a unigram model would not.
    pieces = train_tokeniser(folder, 1500, "bpe")
    if smoke:
        vocab = vocabulary(pieces, 2000)
        shapes = Shapes(d_model=64, layers=2, heads=4, ffn=128, vocab=len(vocab), max_positions=512)
    else:
        vocab = vocabulary(pieces, 58101)
        shapes = Shapes(d_model=512, layers=6, heads=8, ffn=2048, vocab=len(vocab), max_positions=512)
    weights = random_weights(shapes, 58101)
    # Random weights know no sentence length: the end of the sentence never
    # wins here, so the benchmark sets each decode's length with its budget.
    weights["final_logits_bias"][EOS] -= 1000.0
    quantized = quantized_weights(weights)
    write_folder(folder, weights, quantized, shapes, True, vocab, folder)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--test-set", type=pathlib.Path, help="write the tests' models into this folder")
    parser.add_argument("--bench", type=pathlib.Path, help="write the benchmark's model into this folder")
    parser.add_argument("--smoke", action="store_true", help="with --bench: a small model for a quick run")
    args = parser.parse_args()
    if args.test_set:
        test_set(args.test_set)
    if args.bench:
        bench_model(args.bench, args.smoke)
    if not args.test_set and not args.bench:
        parser.error("say --test-set DIR or --bench DIR")


if __name__ == "__main__":
    main()
