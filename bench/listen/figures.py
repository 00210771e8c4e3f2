"""Figures of live captioning over a private PulseAudio server (see bench/run)."""
import importlib.util
import pathlib

_bridge = importlib.util.spec_from_file_location(
    "bridge_figures", pathlib.Path(__file__).resolve().parents[1] / "whisper" / "figures.py")
_module = importlib.util.module_from_spec(_bridge)
_bridge.loader.exec_module(_module)
find = _module.find


def prepare(build):
    """The language switch runs on the generated tiny model of the tests."""
    return {"ONDINE_TINY_MODEL": str(build / "tools" / "whisper-model" / "ggml-tiny-random.bin")}


FIGURES = [
    # From the first speech sample played into the server to the first caption
    # in the conversation, median over the LibriVox phrases. Goal: at most 700 ms.
    ("listen.first_caption_ms", "ms", lambda r: find(r, "BM_FirstCaption")["median_ms"]),
    # Captured frames that never reached an engine across a language switch. Goal: 0.
    ("listen.switch_lost_frames", "frames", lambda r: find(r, "BM_SwitchLostFrames")["lost_frames"]),
]
