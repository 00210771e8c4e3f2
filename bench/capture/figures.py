# Seconds of captured 48 kHz stereo audio carried from the receiver through
# the startup buffer into the 16 kHz mono converter per second of wall time
# (goal: at least 500), and the same path with the conversion left out, which
# shows what capture itself costs.
def _factor(run):
    return run["audio_seconds"] / (run["real_ns"] / 1e9)


FIGURES = [
    ("capture.receiver_path_realtime_factor", "x", lambda r: _factor(r["receiverPath"])),
    ("capture.receiver_path_without_conversion_realtime_factor", "x",
     lambda r: _factor(r["receiverPathWithoutConversion"])),
]
