# Figures of ondine-bench-app (see bench/run).
#
# BM_Startup starts the ondine program five times under Qt's offscreen
# platform with empty settings and reports the median time from starting the
# process to its main window's first frame. BM_IdleCpu starts it, lets it
# settle for three seconds, and reports the CPU it uses over the next ten
# seconds with the window shown and no run. BM_TranscriptUpdate grows the
# current caption of a conversation with 9,999 lines of history and reports
# the CPU time per update, from the ledger's change until the transcript list
# has announced its changed row.

_MICROSECONDS = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}

FIGURES = [
    # Goal: at most 800 ms.
    ("app.startup_ms", "ms", lambda r: r["BM_Startup/iterations:1/manual_time"]["median_ms"]),
    # Goal: at most 0.5 %.
    ("app.idle_cpu_percent", "%", lambda r: r["BM_IdleCpu/iterations:1/manual_time"]["cpu_percent"]),
    # Goal: at most 100 µs.
    ("app.transcript_update_us", "us",
     lambda r: r["BM_TranscriptUpdate"]["cpu_time"] * _MICROSECONDS[r["BM_TranscriptUpdate"].get("time_unit", "ns")]),
]
