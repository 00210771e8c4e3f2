"""Live latency and backlog of whisper captioning on a random-weight model of Whisper Base's size."""
import importlib.util
import pathlib

_bridge = importlib.util.spec_from_file_location(
    "bridge_figures", pathlib.Path(__file__).resolve().parents[1] / "whisper" / "figures.py")
_module = importlib.util.module_from_spec(_bridge)
_bridge.loader.exec_module(_module)
prepare = _module.prepare  # the same generated model
find = _module.find

FIGURES = [
    # With the random model no partial caption is shown, so the first caption
    # of a phrase is its final one; the first partial clip's decode is timed
    # apart, whether or not its text would be shown, over the phrases whose
    # partial was decoded before their final replaced it (how many is the
    # next figure). A run that lost a phrase or its final fails the latencies.
    ("engine.first_partial_ready_ms", "ms", lambda r: find(r, "BM_PausedSpeechLatency")["first_partial_ready_ms"]),
    ("engine.phrases_with_partial_ready", "count",
     lambda r: find(r, "BM_PausedSpeechLatency")["phrases_with_partial_ready"]),
    ("engine.first_caption_latency_ms", "ms", lambda r: find(r, "BM_PausedSpeechLatency")["first_caption_latency_ms"]),
    ("engine.final_latency_ms", "ms", lambda r: find(r, "BM_PausedSpeechLatency")["final_latency_ms"]),
    ("engine.backlog_alerts_60s", "count", lambda r: find(r, "BM_ContinuousSpeechBacklog")["backlog_alerts"]),
    ("engine.encode_ms_full_context", "ms", lambda r: find(r, "BM_StepCosts")["encode_ms_1500"]),
    ("engine.token_ms_full_context", "ms", lambda r: find(r, "BM_StepCosts")["token_ms_1500"]),
    ("engine.encode_ms_partial_context", "ms", lambda r: find(r, "BM_StepCosts")["encode_ms_256"]),
    ("engine.token_ms_partial_context", "ms", lambda r: find(r, "BM_StepCosts")["token_ms_256"]),
]
