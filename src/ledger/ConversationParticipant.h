#pragma once

#include <optional>
#include <string>

#include "ledger/ParticipantColor.h"
#include "platform/Uuid.h"

namespace ondine {

// One person in the conversation. `id` and `cluster` never change once made.
struct ConversationParticipant {
    Uuid id;
    std::string name;
    std::optional<int> cluster;  // speaker cluster (>= 1) for detected speakers
    ParticipantColor displayColor = ParticipantColor::violet;
    bool showsInFloatingCaptions = true;
    bool manuallyNamed = false;

    friend bool operator==(const ConversationParticipant&, const ConversationParticipant&) = default;
};

}  // namespace ondine
