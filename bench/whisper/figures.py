"""Figures of the whisper bridge on a random-weight model of Whisper Base's size."""
import pathlib
import subprocess

GENERATOR = pathlib.Path(__file__).resolve().parents[2] / "tools" / "whisper-model" / "make_model.py"


def prepare(build):
    """Generates the benchmark model into the build tree on first use."""
    model = build / "tools" / "whisper-model" / "ggml-base-random.bin"
    if not model.exists() or model.stat().st_mtime < GENERATOR.stat().st_mtime:
        subprocess.run(["/usr/bin/python3", str(GENERATOR), "--preset", "base", "--out", str(model)], check=True)
    return {"ONDINE_WHISPER_BENCH_MODEL": str(model)}


def find(results, prefix):
    for name, run in results.items():
        if name == prefix or name.startswith(prefix + "/"):
            return run
    raise KeyError(prefix)


def ms(results, prefix):
    return find(results, prefix)["real_ns"] / 1e6


FIGURES = [
    ("bridge.cache_ratio_3s", "ratio",
     lambda r: ms(r, "BM_PartialWithCache") / ms(r, "BM_PartialWithoutCache")),
    ("bridge.cache_ratio_3s_final", "ratio",
     lambda r: ms(r, "BM_FinalWithCache") / ms(r, "BM_FinalWithoutCache")),
    ("bridge.partial_decode_3s_ms", "ms", lambda r: find(r, "BM_PartialDecode")["median_ms"]),
    ("bridge.full_context_3s_ms", "ms", lambda r: ms(r, "BM_FullContextNaive")),
]
