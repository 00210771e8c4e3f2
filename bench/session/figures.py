# Figures of ondine-bench-session (see bench/run).
#
# BM_CaptionPath feeds final whisper captions to a running controller whose
# conversation holds 9,999 history lines, each going through the ledger and
# on to the translation service, and reports the CPU time per caption.
# BM_ReplayOneHour replays a generated recording of one hour of speech
# (1,200 phrases with partials, draft and final translations, and the
# captured audio as amounts) and reports its wall time and the process's
# peak resident memory.
FIGURES = [
    # Goal: at most 50 µs.
    ("session.caption_path_us", "us", lambda r: r["BM_CaptionPath/iterations:20000"]["cpu_time"] / 1000.0),
    # Goals: at most 10 s and 150 MB.
    ("session.replay_1h_s", "s", lambda r: r["BM_ReplayOneHour/iterations:1"]["replay_s"]),
    ("session.replay_1h_peak_rss_mb", "MB", lambda r: r["BM_ReplayOneHour/iterations:1"]["peak_rss_mb"]),
]
