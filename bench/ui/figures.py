# Figures of ondine-bench-ui (see bench/run).
FIGURES = [
    # Rebuilding the floating flow and breaking both lanes into rows, as on
    # every caption update; goal: at most 300 µs.
    ("flow.rebuild_us", "us", lambda r: r["BM_FlowRebuild"]["real_ns"] / 1e3),
]
