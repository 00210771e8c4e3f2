#pragma once

#include <string>
#include <vector>

#include "ledger/ParticipantColor.h"
#include "platform/Uuid.h"

namespace ondine {

// One saved voice: a name and colour for its participant, and up to twelve
// reference signatures of the speaker model `signature`. A value.
struct SavedVoiceProfile {
    Uuid id;                // also the participant id it gets in a conversation
    std::string name;       // 1 to 80 characters, single spaces
    ParticipantColor color = ParticipantColor::violet;
    std::string signature;  // always SpeakerEvidence::modelSignature
    std::vector<std::vector<float>> references;  // 1 to 12 unit vectors

    friend bool operator==(const SavedVoiceProfile&, const SavedVoiceProfile&) = default;
};

}  // namespace ondine
