"""Figures of the system speech back end (PocketSphinx) on the LibriVox recordings."""

to_s = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def find(results, prefix):
    for name, run in results.items():
        if name == prefix or name.startswith(prefix + "/"):
            return run
    raise KeyError(prefix)


def realtime_factor(results):
    run = find(results, "BM_ContinuousMinute")
    return run["cpu_time"] * to_s[run["time_unit"]] / run["audio_seconds"]


FIGURES = [
    # Processing time (process CPU) per second of continuous speech across a
    # request rotation. Goal: at most 0.5, so live audio never backs up.
    ("speech.realtime_factor", "ratio", realtime_factor),
    # Word error rate over the five LibriVox recordings (report; no goal yet).
    ("speech.librivox_wer", "ratio", lambda r: find(r, "BM_LibriVoxWordErrorRate")["wer"]),
]
