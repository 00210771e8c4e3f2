#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "speech/SpeechRecognizer.h"

namespace ondine {

// A caption of a file run and where in the audio it came.
struct SpeechFileCaption {
    std::string text;
    bool isFinal = false;
    double seconds = 0;  // audio fed when it was delivered
};

// Runs the system speech back end over an audio file as if it were heard
// live, on the audio's own clock: the file is fed in 1024-frame buffers, the
// engine's clock moves with the audio, and each buffer waits until the
// recogniser has caught up (as it does live, where it is faster than real
// time). So the request rotation, its seams and its timers fall where a live
// run would have them, but the run takes only the recognition time. After
// the last buffer the clock runs on until the last request has finished.
//
// Throws AudioFileError for a file that cannot be read, SpeechIssue when
// recognition cannot start or fails on the way.
void recognizeFile(const std::filesystem::path& file, const std::string& locale,
                   std::shared_ptr<SpeechRecognitionPlatform> platform,
                   const std::function<void(const SpeechFileCaption&)>& onCaption);

}  // namespace ondine
