#pragma once

#include <cstdint>
#include <vector>

namespace ondine {

// One utterance snapshot handed from the segmenter to the decoder. All partial
// clips and the final clip of one utterance share the same id.
struct WhisperClip {
    // Half-open range of whole milliseconds from the first sample ever fed to
    // the segmenter; never empty.
    struct Range {
        std::int64_t lower = 0;
        std::int64_t upper = 0;
        friend bool operator==(const Range&, const Range&) = default;
    };

    std::uint64_t id = 0;
    // The whole utterance so far, pre-roll included, 16 kHz mono as fed.
    std::vector<float> samples;
    bool final = false;
    // Where the voiced frames lie (the pre-roll and a trailing pause are not in it).
    Range audioRange;

    friend bool operator==(const WhisperClip&, const WhisperClip&) = default;
};

}  // namespace ondine
