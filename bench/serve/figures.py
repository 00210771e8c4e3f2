"""Figures of the caption server (see bench/run)."""

FIGURES = [
    # Main-queue CPU time to hand one caption change to 100 WebSocket clients.
    # Goal: at most 200 µs.
    ("serve.broadcast_us_100_clients", "us", lambda r: r["BM_BroadcastTo100Clients/iterations:1000/manual_time"]["real_ns"] / 1e3),
    # From a ledger change to its arrival at a local WebSocket client, median. Goal: at most 5 ms.
    ("serve.update_latency_ms", "ms", lambda r: r["BM_UpdateLatency/iterations:1"]["median_ms"]),
]
