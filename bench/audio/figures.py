# Seconds of stereo float audio converted to 16 kHz mono per second of
# processing (recorded, no goal): 48 kHz through the whole-factor decimator,
# 44.1 kHz through the general resampler.
FIGURES = [
    ("audio.convert_48k_stereo_realtime_factor", "x",
     lambda r: r["convert48kStereo"]["audio_seconds"] / (r["convert48kStereo"]["real_ns"] / 1e9)),
    ("audio.convert_44k1_stereo_realtime_factor", "x",
     lambda r: r["convert44k1Stereo"]["audio_seconds"] / (r["convert44k1Stereo"]["real_ns"] / 1e9)),
]
