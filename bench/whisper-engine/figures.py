"""Live latency and backlog of whisper captioning on a random-weight model of Whisper Base's size."""
import importlib.util
import pathlib

_bridge = importlib.util.spec_from_file_location(
    "bridge_figures", pathlib.Path(__file__).resolve().parents[1] / "whisper" / "figures.py")
_module = importlib.util.module_from_spec(_bridge)
_bridge.loader.exec_module(_module)
prepare = _module.prepare  # the same generated model
find = _module.find

# About three tokens per second of speech, plus the end-of-text token.
TOKENS_PER_SECOND = 3.0
# Audio the segmenter needs: the first partial clip of a balanced-mode phrase
# is cut at 12800 samples; a phrase ends after 7680 samples of quiet.
FIRST_PARTIAL_AUDIO_MS = 800.0
END_OF_PHRASE_MS = 480.0


def estimated_first_partial(r):
    steps = find(r, "BM_StepCosts")
    tokens = TOKENS_PER_SECOND * FIRST_PARTIAL_AUDIO_MS / 1000 + 1
    decode = steps["mel_ms_256"] + steps["encode_ms_256"] + steps["prompt_ms_256"] + tokens * steps["token_ms_256"]
    return FIRST_PARTIAL_AUDIO_MS + decode


def estimated_final(r):
    steps = find(r, "BM_StepCosts")
    seconds = find(r, "BM_PausedSpeechLatency")["median_phrase_s"]
    tokens = TOKENS_PER_SECOND * seconds + 1
    decode = steps["mel_ms_1500"] + steps["encode_ms_1500"] + steps["prompt_ms_1500"] + tokens * steps["token_ms_1500"]
    return END_OF_PHRASE_MS + decode


FIGURES = [
    # Measured on the random model: its partials are never confident, so the
    # first caption of a phrase is its final one (see the benchmark's comment).
    ("engine.first_partial_latency_ms", "ms", lambda r: find(r, "BM_PausedSpeechLatency")["first_caption_latency_ms"]),
    ("engine.final_latency_ms", "ms", lambda r: find(r, "BM_PausedSpeechLatency")["final_latency_ms"]),
    ("engine.backlog_alerts_60s", "count", lambda r: find(r, "BM_ContinuousSpeechBacklog")["backlog_alerts"]),
    # The same latencies for speech-like token counts, from the measured step costs.
    ("engine.first_partial_latency_estimate_ms", "ms", estimated_first_partial),
    ("engine.final_latency_estimate_ms", "ms", estimated_final),
    ("engine.encode_ms_full_context", "ms", lambda r: find(r, "BM_StepCosts")["encode_ms_1500"]),
    ("engine.token_ms_full_context", "ms", lambda r: find(r, "BM_StepCosts")["token_ms_1500"]),
    ("engine.encode_ms_partial_context", "ms", lambda r: find(r, "BM_StepCosts")["encode_ms_256"]),
    ("engine.token_ms_partial_context", "ms", lambda r: find(r, "BM_StepCosts")["token_ms_256"]),
]
