"""Neural translation on a generated int8 Marian model in OPUS-MT en-de's shapes, on one thread.

The model (about 106 MB) is generated into the build tree on first use and
kept there. With ONDINE_BENCH_SMOKE set (bench/run's quick mode), a small
model of the same layout is used instead, so a run takes seconds; its
figures say nothing about the goals.
"""
import os
import pathlib
import subprocess

GENERATOR = pathlib.Path(__file__).resolve().parents[2] / "tools" / "marian" / "make_model.py"


def prepare(build):
    """Generates the benchmark model into the build tree when it is missing or older than the generator."""
    smoke = bool(os.environ.get("ONDINE_BENCH_SMOKE"))
    out = build / "tools" / "marian"
    folder = out / ("marian-bench-smoke" if smoke else "marian-bench")
    marker = folder / "generation_config.json"  # written last
    if not marker.exists() or marker.stat().st_mtime < GENERATOR.stat().st_mtime:
        command = ["/usr/bin/python3", str(GENERATOR), "--bench", str(out)] + (["--smoke"] if smoke else [])
        subprocess.run(command, check=True)
    return {"ONDINE_NEURAL_BENCH_MODEL": str(folder)}


def run(results, name):
    for key, value in results.items():
        if key == name or key.startswith(name + "/"):
            return value
    raise KeyError(name)


FIGURES = [
    # A warm 12-word caption (17 decoder steps, as its German translation
    # would take), median of 50. Goal <= 60.
    ("translation.neural_caption_ms", "ms", lambda r: run(r, "warmCaption")["median_ms"]),
    # One decoder step of that caption (the encoder left out), median. Goal <= 3.
    ("translation.neural_ms_per_step", "ms", lambda r: run(r, "warmCaption")["ms_per_step"]),
    # Opening the direction (files cached), median of 5. Goal <= 1500.
    ("translation.neural_load_ms", "ms", lambda r: run(r, "loadDirection")["median_ms"]),
    # Resident memory one loaded direction adds after a caption. Goal <= 300.
    ("translation.neural_rss_mb", "MB", lambda r: run(r, "residentMemoryOfOneDirection")["rss_increase_mb"]),
    # The neural caption over the same caption through a warm Apertium
    # pipeline (English to Spanish) in the same run. Reported, no goal.
    ("translation.neural_vs_apertium", "ratio",
     lambda r: run(r, "warmCaption")["median_ms"] / run(r, "warmApertiumCaption")["median_ms"]),
]
