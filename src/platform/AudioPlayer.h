#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/AudioFormat.h"

namespace ondine {

class PulseClient;
class PulsePlaybackStream;

// Plays an audio file aloud through the audio server (the built-in sample
// during a sample run). The file is read whole when the player is made.
class AudioPlayer {
public:
    // Throws AudioFileError when the file cannot be read.
    explicit AudioPlayer(const std::filesystem::path& file);
    ~AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    // Plays from the start, stopping an earlier play first. Throws
    // PulseError when the audio server cannot be reached.
    void play();
    // Silences it at once. Safe when nothing plays.
    void stop();
    // True from play() until the sound has finished or stop() was called.
    bool isPlaying() const { return playing_; }

    double duration() const;

private:
    AudioFormat format_;
    std::vector<float> samples_;  // interleaved
    std::size_t position_ = 0;    // samples handed to the server (loop thread while playing)
    std::mutex lock_;
    std::shared_ptr<PulseClient> client_;
    std::unique_ptr<PulsePlaybackStream> stream_;
    std::atomic<bool> playing_{false};
};

}  // namespace ondine
