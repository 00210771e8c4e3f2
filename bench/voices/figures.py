# Figures of ondine-bench-voices (see bench/run).
#
# BM_Winner64Voices12References matches one evidence of 12 windows against 64
# saved voices of 12 references each; the figure is its CPU time per call,
# which a loaded shared machine does not inflate as much as wall time.
_RUN = "BM_Winner64Voices12References/repeats:5"  # the mean over the repetitions
_TO_US = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}

FIGURES = [
    # Goal: at most 500 µs.
    ("voices.winner_64x12_us", "us", lambda r: r[_RUN]["cpu_time"] * _TO_US[r[_RUN].get("time_unit", "ns")]),
]
