# Median time for a 12-word caption through a warm Apertium pipeline, and that
# latency divided by running a fresh `apertium` process per caption in the
# same run (goal: at most 0.1). Median time for a 12-word French caption
# translated into English through Spanish by two warm pipelines, timed the
# same way, and that latency divided by the direct pipeline's in the same run
# (goal: at most 2.5); and the pivoted caption through a session, with its
# worker thread and the main queue (recorded, no goal).
FIGURES = [
    ("translation.caption_latency_ms", "ms",
     lambda r: r["warmPipelineCaption/iterations:200"]["median_ms"]),
    ("translation.persistent_vs_spawn_ratio", "ratio",
     lambda r: r["warmPipelineCaption/iterations:200"]["median_ms"] / r["freshProcessCaption/iterations:15"]["median_ms"]),
    ("translation.pivot_caption_latency_ms", "ms",
     lambda r: r["pivotPipelinesCaption/iterations:200"]["median_ms"]),
    ("translation.pivot_vs_direct_ratio", "ratio",
     lambda r: r["pivotPipelinesCaption/iterations:200"]["median_ms"] / r["warmPipelineCaption/iterations:200"]["median_ms"]),
    ("translation.pivot_session_caption_latency_ms", "ms",
     lambda r: r["pivotSessionCaption/iterations:200"]["median_ms"]),
]
