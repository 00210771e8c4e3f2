#pragma once

// Hooks into an open OndWhisper for Ondine's own tests and benchmarks; the
// product never calls them.

#include "whisper/bridge/DecodeGuard.h"
#include "whisper/bridge/OndWhisper.h"

#include <chrono>
#include <functional>

namespace ondine {

// Encoder runs the model has really computed since it was opened (runs served
// from the encoder-result cache do not count).
int encoderRuns(const OndWhisper* w);

// With reuse off, every decode re-encodes its clip, as whisper.cpp would
// without the encoder-result cache; the context sizing stays the same. This is
// the baseline the cache is measured against.
void setEncoderReuse(OndWhisper* w, bool reuse);

// whisper.cpp's own account of the encoder runs computed since the model was
// opened: how many, and their time in all. The difference of two readings
// gives the runs in between.
struct EncoderTime {
    int runs = 0;
    double milliseconds = 0.0;
};
EncoderTime encoderTime(const OndWhisper* w);

// Why the object's last decode ended early, if it did.
DecodeStop lastDecodeStop(const OndWhisper* w);

// One call into whisper.cpp (a spectrogram, a language detection or a decode
// with its encoder run), on the steady clock's time since its epoch.
struct ModelWork {
    bool finalClip = false;
    std::chrono::nanoseconds start{};
    std::chrono::nanoseconds end{};
};

// Reports every later call into whisper.cpp of every open model to `observer`,
// on the thread that made the call; an empty function stops it. Untimed while
// nobody observes.
void observeModelWork(std::function<void(const ModelWork&)> observer);

}  // namespace ondine
