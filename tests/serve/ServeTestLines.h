#pragma once

// Small conversations for the caption server's tests.

#include <string>

#include "ledger/CaptionLedger.h"

namespace ondine::testing {

// A ledger on a fixed clock whose lines are Spanish translated to English.
struct SpokenLedger {
    CaptionLedger ledger{[] { return 0.0; }};

    // Says `text` (final or not) as utterance `id`, with the audio at `start`…`end` ms.
    void say(const std::string& text, bool isFinal, const Uuid& id, std::int64_t start = 0, std::int64_t end = 1'000) {
        ledger.receive(text, isFinal, CaptionLanguage::spanish, CaptionLanguage::english,
                       {.audioRange = CaptionLedger::AudioRange{start, end}, .utteranceID = id});
    }
    void translate(const Uuid& id, const std::string& original, const std::string& translation) {
        ledger.apply(translation, original, id, false);
    }
};

}  // namespace ondine::testing
