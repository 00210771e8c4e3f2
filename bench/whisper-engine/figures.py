"""Live latency and backlog of whisper captioning on a random-weight model of Whisper Base's size."""
import importlib.util
import pathlib

_bridge = importlib.util.spec_from_file_location(
    "bridge_figures", pathlib.Path(__file__).resolve().parents[1] / "whisper" / "figures.py")
_module = importlib.util.module_from_spec(_bridge)
_bridge.loader.exec_module(_module)
prepare = _module.prepare  # the same generated model
find = _module.find

def paused(r):
    return find(r, "BM_PausedSpeechLatency")


def steps(r):
    return find(r, "BM_StepCosts")


FIGURES = [
    # With the random model no partial caption is shown, so the first caption
    # of a phrase is its final one; the first partial clip's decode is timed
    # apart, whether or not its text would be shown, over the phrases whose
    # partial was decoded before their final replaced it (how many is the
    # next figure). A run that lost a phrase or its final fails the latencies.
    #
    # Each latency's *_model_share is the part of it spent inside whisper.cpp
    # (the median over the phrases of the model's work in the latency's
    # window, over the median latency); the rest is Ondine's own.
    ("engine.first_partial_ready_ms", "ms", lambda r: paused(r)["first_partial_ready_ms"]),
    ("engine.first_partial_ready_model_share", "ratio",
     lambda r: paused(r)["first_partial_ready_model_ms"] / paused(r)["first_partial_ready_ms"]),
    ("engine.phrases_with_partial_ready", "count", lambda r: paused(r)["phrases_with_partial_ready"]),
    ("engine.first_caption_latency_ms", "ms", lambda r: paused(r)["first_caption_latency_ms"]),
    ("engine.first_caption_latency_model_share", "ratio",
     lambda r: paused(r)["first_caption_latency_model_ms"] / paused(r)["first_caption_latency_ms"]),
    ("engine.final_latency_ms", "ms", lambda r: paused(r)["final_latency_ms"]),
    ("engine.final_latency_model_share", "ratio",
     lambda r: paused(r)["final_latency_model_ms"] / paused(r)["final_latency_ms"]),
    # Ondine's own time from the segmenter closing a phrase to its final
    # caption: that span less the model's work inside it (median). Goal <= 15 ms.
    ("engine.overhead_ms_per_final", "ms", lambda r: paused(r)["overhead_ms_per_final"]),
    ("engine.closed_to_final_ms", "ms", lambda r: paused(r)["closed_to_final_ms"]),
    ("engine.backlog_alerts_60s", "count", lambda r: find(r, "BM_ContinuousSpeechBacklog")["backlog_alerts"]),
    # Of that minute (up to the drained end), the share the inference thread spent inside whisper.cpp.
    ("engine.backlog_run_model_share", "ratio", lambda r: find(r, "BM_ContinuousSpeechBacklog")["model_share"]),
    # A 3 s final that loops, through the bridge; its goal is whisper.cpp's
    # own warm cost of a full-context encoder run, the prompt and 55 tokens.
    ("engine.final_decode_worst_ms", "ms", lambda r: find(r, "BM_FinalDecodeWorst")["final_decode_ms"]),
    ("engine.final_decode_worst_passes", "count", lambda r: find(r, "BM_FinalDecodeWorst")["decoder_passes"]),
    ("engine.final_decode_goal_ms", "ms",
     lambda r: steps(r)["spectrogram_ms"] + steps(r)["encode_ms_1500"] + steps(r)["batchd_ms_1500"] * 4
     + 55 * (steps(r)["token_ms_1500"] + steps(r)["sample_ms_1500"])),
    # Warm full-context encoder of the engine over whisper.cpp's whisper_encode, same run. Goal <= 1.05.
    ("engine.encoder_vs_whispercpp", "ratio", lambda r: find(r, "BM_EncoderParity")["encoder_ratio"]),
    ("engine.encoder_engine_ms", "ms", lambda r: find(r, "BM_EncoderParity")["engine_encode_ms"]),
    ("engine.encoder_whispercpp_ms", "ms", lambda r: find(r, "BM_EncoderParity")["whispercpp_encode_ms"]),
    ("engine.spectrogram_ms_3s", "ms", lambda r: steps(r)["spectrogram_ms"]),
    ("engine.encode_ms_full_context", "ms", lambda r: steps(r)["encode_ms_1500"]),
    ("engine.token_ms_full_context", "ms", lambda r: steps(r)["token_ms_1500"]),
    ("engine.encode_ms_partial_context", "ms", lambda r: steps(r)["encode_ms_256"]),
    ("engine.token_ms_partial_context", "ms", lambda r: steps(r)["token_ms_256"]),
]
