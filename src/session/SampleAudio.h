#pragma once

#include <filesystem>

#include "platform/MainQueue.h"
#include "platform/Task.h"
#include "session/StartupAudioBuffer.h"

namespace ondine {

// Feeds the built-in sample (or any audio file) to a recognition input at
// real-time speed, so captions can be tried without an audio source.
namespace SampleAudio {

// Where the built-in Spanish sample lives among the resources.
std::filesystem::path builtInSample();

// Reads `file` in 100 ms chunks and passes each to `input`, never faster
// than real time on `queue`'s clock; returns when the whole file has been
// fed. Throws AudioFileError for an unreadable or damaged file and
// TaskCancelled when the task is cancelled.
Task<void> stream(MainQueue& queue, std::filesystem::path file, AudioInput input);

}  // namespace SampleAudio

}  // namespace ondine
