/*
 * Supplies the speech-recognition target format and each sample type's byte width.
 */
#include "platform/AudioFormat.h"

namespace ondine {

AudioFormat AudioFormat::mono16k() {
    return AudioFormat{16000.0, 1, SampleType::float32, false};
}

std::size_t AudioFormat::bytesPerSample() const {
    switch (sampleType) {
    case SampleType::float32: return 4;
    case SampleType::float64: return 8;
    case SampleType::int16: return 2;
    case SampleType::int32: return 4;
    }
    // Reached only for a value outside the enum.
    return 0;
}

}  // namespace ondine
