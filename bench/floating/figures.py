# Figures of ondine-bench-floating (see bench/run).
#
# BM_RowsQt rebuilds the floating flow of 13 lines of about 150 characters
# and breaks both lanes into rows with Qt's text layout and the panel's
# fonts, as on every caption update, and reports its CPU time.
# BM_GrowingCaptionCpu opens the panel offscreen (software rendering) over a
# running controller and lets a caption grow by one word every 150 ms for
# six seconds, with its English, the word reveals and the walking cat; it
# reports the process's CPU time per second of that.

_MICROSECONDS = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}

FIGURES = [
    # Goal: at most 500 µs.
    ("floating.rows_qt_us", "us",
     lambda r: r["BM_RowsQt"]["cpu_time"] * _MICROSECONDS[r["BM_RowsQt"].get("time_unit", "ns")]),
    # Goal: at most 50 ms per second.
    ("floating.update_cpu_ms_per_s", "ms",
     lambda r: r["BM_GrowingCaptionCpu/iterations:1/manual_time"]["cpu_ms_per_s"]),
]
