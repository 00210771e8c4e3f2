# Figures of ondine-bench-ledger (see bench/run).
#
# BM_ReceiveFinal alternates batches of final results on a conversation of
# 100 history lines and on one of 9,999 (where every call also drops the
# oldest line) and reports the CPU time per call of each: single-threaded
# main-thread work, which a loaded shared machine does not inflate.
_RUN = "BM_ReceiveFinal/repeats:5"  # the mean over the repetitions

FIGURES = [
    # Goal: at most 1.5, as no per-call work may grow with the history.
    ("ledger.receive_cost_ratio_9999_vs_100", "ratio",
     lambda r: r[_RUN]["receive_ns_9999"] / r[_RUN]["receive_ns_100"]),
    # The two costs themselves (recorded, no goal).
    ("ledger.receive_ns_100", "ns", lambda r: r[_RUN]["receive_ns_100"]),
    ("ledger.receive_ns_9999", "ns", lambda r: r[_RUN]["receive_ns_9999"]),
]
