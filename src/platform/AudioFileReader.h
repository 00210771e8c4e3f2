#pragma once

#include "platform/AudioBuffer.h"
#include "platform/AudioFileError.h"
#include "platform/AudioFormat.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

struct sf_private_tag;

namespace ondine {

// Reads an audio file (WAV, FLAC, Ogg and the other formats libsndfile knows)
// in its processing format: 32-bit float, non-interleaved, at the file's own
// sample rate and channel count. Every failure is an AudioFileError.
class AudioFileReader {
public:
    // Sample rates outside this range are treated as a damaged header.
    static constexpr double minimumSampleRate = 1000;
    static constexpr double maximumSampleRate = 768000;

    // Opens `path`; throws AudioFileError when it is missing, not a readable
    // file, not audio, or declares no channels or an unusable sample rate.
    explicit AudioFileReader(const std::filesystem::path& path);
    AudioFileReader(AudioFileReader&&) noexcept;
    AudioFileReader& operator=(AudioFileReader&&) noexcept;
    ~AudioFileReader();

    const AudioFormat& processingFormat() const { return format_; }
    double sampleRate() const { return format_.sampleRate; }
    std::int64_t length() const { return length_; }  // frames
    std::int64_t framePosition() const { return position_; }

    // Reads the next frames into `buffer` (which must be in the processing
    // format), up to its capacity, and sets its frame length; 0 at the end of
    // the file. Throws AudioFileError when the data before the end cannot be
    // read (a truncated or damaged file): what could be read comes first.
    void read(AudioBuffer& buffer);

private:
    struct FileCloser {
        void operator()(sf_private_tag* file) const;
    };
    struct Descriptor {
        int fd = -1;
        Descriptor() = default;
        explicit Descriptor(int value) : fd(value) {}
        Descriptor(Descriptor&& other) noexcept;
        Descriptor& operator=(Descriptor&& other) noexcept;
        ~Descriptor();
    };

    std::filesystem::path path_;
    Descriptor descriptor_;  // declared before file_ so the file is closed first
    std::unique_ptr<sf_private_tag, FileCloser> file_;
    AudioFormat format_;
    std::int64_t length_ = 0;
    std::int64_t position_ = 0;
    std::vector<float> interleaved_;  // staging for files with several channels
};

}  // namespace ondine
