#pragma once

// Hooks into an open OndWhisper for Ondine's own tests and benchmarks; the
// product never calls them.

#include "whisper/bridge/OndWhisper.h"

namespace ondine {

// Encoder runs the model has really computed since it was opened (runs served
// from the encoder-result cache do not count).
int encoderRuns(const OndWhisper *w);

// With reuse off, every decode re-encodes its clip, as whisper.cpp would
// without the encoder-result cache; the context sizing stays the same. This is
// the baseline the cache is measured against.
void setEncoderReuse(OndWhisper *w, bool reuse);

} // namespace ondine
