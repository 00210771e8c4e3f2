# Figures of ondine-bench-ui (see bench/run).

_MICROSECONDS = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}


def cpu_us(run):
    # The rebuild is single-threaded work on the main thread, so its CPU time
    # is what it costs; on a shared, loaded machine the wall time mostly
    # counts other processes' turns on the cores.
    return run["cpu_time"] * _MICROSECONDS[run.get("time_unit", "ns")]


FIGURES = [
    # Rebuilding the floating flow and breaking both lanes into rows, as on
    # every caption update; goal: at most 300 µs.
    ("flow.rebuild_us", "us", lambda r: cpu_us(r["BM_FlowRebuild"])),
]
