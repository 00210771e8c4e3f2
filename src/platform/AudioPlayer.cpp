/*
 * Reads a whole audio file into interleaved float samples, then plays them through a PulseClient
 * stream. play() resets position_ and opens the stream, whose pull callback copies whole frames
 * from position_ onward. playing_ is cleared by stop(), by a failed play(), or by the stream's
 * second callback. play() and stop() take lock_ around the client and stream.
 */
#include "platform/AudioPlayer.h"

#include <algorithm>
#include <cstring>

#include "platform/AudioBuffer.h"
#include "platform/AudioFileReader.h"
#include "platform/PulseClient.h"

namespace ondine {

AudioPlayer::AudioPlayer(const std::filesystem::path& file) {
    AudioFileReader reader(file);
    const AudioFormat& read = reader.processingFormat();
    format_ = AudioFormat{read.sampleRate, read.channelCount, AudioFormat::SampleType::float32, true};
    // The reader's non-interleaved format is used for reading, 16384 frames at a time.
    AudioBuffer buffer(read, 16384);
    // The loop ends when a read yields no frames, which is the end of the file.
    for (reader.read(buffer); buffer.frameLength() > 0; reader.read(buffer)) {
        const std::size_t start = samples_.size();
        samples_.resize(start + std::size_t{buffer.frameLength()} * read.channelCount);
        for (std::uint32_t channel = 0; channel < read.channelCount; ++channel) {
            const auto channelSamples = buffer.samples<float>(channel);
            for (std::size_t frame = 0; frame < channelSamples.size(); ++frame) {
                // Frame f of a channel lands at f × channelCount + channel in the interleaved
                // vector.
                samples_[start + frame * read.channelCount + channel] = channelSamples[frame];
            }
        }
    }
}

AudioPlayer::~AudioPlayer() { stop(); }

double AudioPlayer::duration() const {
    return format_.channelCount > 0 ? static_cast<double>(samples_.size() / format_.channelCount) / format_.sampleRate
                                    : 0.0;
}

void AudioPlayer::play() {
    // stop() takes and releases the lock itself, so it runs before this function locks.
    stop();
    const std::lock_guard guard(lock_);
    client_ = PulseClient::connect();
    position_ = 0;
    playing_ = true;
    const std::size_t frameBytes = format_.channelCount * sizeof(float);
    try {
        stream_ = client_->play(
            format_, "Ondine sample",
            [this, frameBytes](std::byte* data, std::size_t size) -> std::size_t {
                // Only whole frames are copied: a 4096-byte request for stereo (8-byte frames)
                // gives at most 512 frames, and 0 once every sample has been handed over.
                const std::size_t frames = std::min(size / frameBytes, (samples_.size() - position_) / format_.channelCount);
                const std::size_t count = frames * format_.channelCount;
                std::memcpy(data, samples_.data() + position_, count * sizeof(float));
                position_ += count;
                return count * sizeof(float);
            },
            [this](const std::string&) { playing_ = false; });
    } catch (...) {
        // On failure the state is put back to not playing before the exception goes on to the
        // caller.
        playing_ = false;
        client_.reset();
        throw;
    }
}

void AudioPlayer::stop() {
    const std::lock_guard guard(lock_);
    if (stream_) stream_->close();
    stream_.reset();
    client_.reset();
    playing_ = false;
}

}  // namespace ondine
