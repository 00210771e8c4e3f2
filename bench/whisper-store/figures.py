# Figures of the utterance segmenter and the model store.

AUDIO_SECONDS = 3600.0  # the segmenter benchmark feeds one hour of audio


def realtime_factor(results):
    return AUDIO_SECONDS / (results["BM_SegmentOneHourIn10msChunks/iterations:3/real_time"]["real_ns"] / 1e9)


def verify_vs_sha256sum(results):
    ours = results["BM_ImportAndVerify1GiB/iterations:2/real_time"]["real_ns"]
    baseline = results["BM_Sha256sum1GiB/iterations:2/real_time"]["real_ns"]
    return ours / baseline


FIGURES = [
    # Seconds of audio segmented per second of wall time. Goal: at least 2000.
    ("segmenter.realtime_factor", "x", realtime_factor),
    # Importing and verifying a 1 GiB file against sha256sum on the same file. Goal: at most 1.5.
    ("model_store.verify_vs_sha256sum", "ratio", verify_vs_sha256sum),
]
