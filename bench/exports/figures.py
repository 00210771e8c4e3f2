# Figures of ondine-bench-exports (see bench/run): exporting a long,
# realistic conversation of 10,000 lines; goal for each: at most 50 ms.
FIGURES = [
    ("transcript.srt_10000_lines_ms", "ms", lambda r: r["BM_SrtTranscript/10000"]["real_ns"] / 1e6),
    ("summary.10000_lines_ms", "ms", lambda r: r["BM_Summary/10000"]["real_ns"] / 1e6),
]
