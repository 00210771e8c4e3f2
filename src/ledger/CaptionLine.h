#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "ledger/ConversationParticipant.h"
#include "platform/Uuid.h"

namespace ondine {

// One caption: a phrase as the recogniser heard it, its translation, timing
// and speaker. Every change to a line is made by the caption ledger.
struct CaptionLine {
    Uuid id;                   // utterance identifier shared by all versions of a phrase
    std::string original;      // trimmed source text; empty only for an English-preview-only line
    std::string translated;    // empty while no translation has arrived
    std::string spokenLabel;
    std::string targetLabel;
    bool sourceMatchesTarget = false;
    bool isFinal = false;
    bool translationFinal = false;
    std::optional<std::string> translationIssue;
    std::int64_t startMilliseconds = 0;  // from the start of the conversation
    std::int64_t endMilliseconds = 0;    // always greater than startMilliseconds
    std::optional<ConversationParticipant> speaker;
    bool speakerSetManually = false;
    std::optional<Uuid> matchedVoiceID;
    std::optional<ConversationParticipant> anonymousSpeaker;
    std::set<Uuid> dismissedVoices;
    std::string previousPreview;

    // What to show as the translation: the translation, else the preview.
    const std::string& displayTranslation() const { return translated.empty() ? previousPreview : translated; }
    // The target label, marked as a draft while the shown translation may still change.
    std::string displayedTargetLabel() const;
    bool showsInFloatingCaptions() const { return !speaker || speaker->showsInFloatingCaptions; }

    friend bool operator==(const CaptionLine&, const CaptionLine&) = default;
};

}  // namespace ondine
