# Seconds of 48 kHz stereo float audio converted to 16 kHz mono per second of
# processing (recorded, no goal).
FIGURES = [
    ("audio.convert_48k_stereo_realtime_factor", "x",
     lambda r: r["convert48kStereo"]["audio_seconds"] / (r["convert48kStereo"]["real_ns"] / 1e9)),
]
