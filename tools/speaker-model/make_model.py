#!/usr/bin/python3
"""Writes a small speaker-embedding network in ONNX for Ondine's tests.

No trained speaker model can be downloaded on the project's machines, so the
voice embedding library and speaker identification are tested on networks
made here. The network takes sherpa-onnx's input, 80-bin log-mel features
shaped [1, frames, 80], averages them over the frames, removes a fixed level
and projects the result onto `--dim` values with weights from a fixed seed
(the same file every time). Different sounds give different directions, and
stretches of one recording give nearly the same one, which is all the tests
need from a voice signature.

Variants for the library's refusals and failures:
  --dim N            another output size (the metadata says the same)
  --claimed-dim N    metadata that claims N outputs while the network gives --dim
  --no-metadata      none of the metadata sherpa-onnx requires
  --drop-key KEY     the required metadata without KEY
  --set KEY=VALUE    one metadata entry changed or added
  --zero             all weights zero, so every embedding is all zeros

--test-set DIR writes the tests' whole set at once (TEST_SET below).
"""
import argparse
import os
import pathlib
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

FEATURES = 80
IR_VERSION = 8
OPSET = 13
# Typical log-mel energy of speech in sherpa-onnx's features; removing it
# leaves the spectral shape, which is what tells two sounds apart.
LEVEL = 4.0


def metadata(args):
    entries = {
        "framework": "3d-speaker",
        "language": "en",
        "output_dim": str(args.claimed_dim if args.claimed_dim is not None else args.dim),
        "sample_rate": "16000",
        "normalize_samples": "1",
        "comment": "Ondine test network: mean log-mel features projected with seeded random weights",
    }
    if args.no_metadata:
        return {}
    for key in args.drop_key:
        entries.pop(key, None)
    for assignment in args.set:
        key, _, value = assignment.partition("=")
        entries[key] = value
    return entries


def build(args):
    rng = np.random.default_rng(20240611)
    weights = rng.standard_normal((FEATURES, args.dim)).astype(np.float32) / np.sqrt(FEATURES)
    if args.zero:
        weights[:] = 0.0
    nodes = [
        helper.make_node("ReduceMean", ["features"], ["mean"], axes=[1], keepdims=0),
        helper.make_node("Sub", ["mean", "level"], ["centred"]),
        helper.make_node("MatMul", ["centred", "weights"], ["embedding"]),
    ]
    graph = helper.make_graph(
        nodes,
        "ondine-test-speaker",
        [helper.make_tensor_value_info("features", TensorProto.FLOAT, [1, "frames", FEATURES])],
        [helper.make_tensor_value_info("embedding", TensorProto.FLOAT, [1, args.dim])],
        initializer=[
            numpy_helper.from_array(weights, "weights"),
            numpy_helper.from_array(np.full((1, FEATURES), LEVEL, dtype=np.float32), "level"),
        ],
    )
    model = helper.make_model(graph, producer_name="ondine-tools",
                              opset_imports=[helper.make_opsetid("", OPSET)])
    model.ir_version = IR_VERSION
    helper.set_model_props(model, metadata(args))
    onnx.checker.check_model(model)
    return model


# The networks the tests use: file name and the options that make it.
TEST_SET = {
    "speaker-192.onnx": [],
    "speaker-zero.onnx": ["--zero"],
    "speaker-no-metadata.onnx": ["--no-metadata"],
    "speaker-no-language.onnx": ["--drop-key", "language"],
    "speaker-other-framework.onnx": ["--set", "framework=kaldi"],
    "speaker-unknown-normalisation.onnx": ["--set", "feature_normalize_type=utterance"],
    "speaker-8khz.onnx": ["--set", "sample_rate=8000"],
    "speaker-128.onnx": ["--dim", "128"],
    "speaker-claims-192.onnx": ["--dim", "128", "--claimed-dim", "192"],
}


def write(path, model):
    data = model.SerializeToString()
    path.parent.mkdir(parents=True, exist_ok=True)
    temporary = path.with_name(path.name + ".tmp")
    temporary.write_bytes(data)
    os.replace(temporary, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    target = parser.add_mutually_exclusive_group(required=True)
    target.add_argument("--out", type=pathlib.Path)
    target.add_argument("--test-set", type=pathlib.Path, metavar="DIR")
    parser.add_argument("--dim", type=int, default=192)
    parser.add_argument("--claimed-dim", type=int)
    parser.add_argument("--no-metadata", action="store_true")
    parser.add_argument("--drop-key", action="append", default=[])
    parser.add_argument("--set", action="append", default=[], metavar="KEY=VALUE")
    parser.add_argument("--zero", action="store_true")
    args = parser.parse_args()
    if args.test_set:
        for name, options in TEST_SET.items():
            write(args.test_set / name, build(parser.parse_args(["--out", name] + options)))
        return 0
    if args.dim < 1:
        parser.error("--dim must be at least 1")
    write(args.out, build(args))
    return 0


if __name__ == "__main__":
    sys.exit(main())
