/*
 * Maps each participant colour to the fixed string stored in files, and back; the reverse lookup
 * tries the six colours in order and accepts only an exact match.
 */
#include "ledger/ParticipantColor.h"

#include <stdexcept>

namespace ondine {

std::string_view rawValue(ParticipantColor color) {
    switch (color) {
        case ParticipantColor::violet: return "violet";
        case ParticipantColor::blue: return "blue";
        case ParticipantColor::teal: return "teal";
        case ParticipantColor::amber: return "amber";
        case ParticipantColor::rose: return "rose";
        case ParticipantColor::green: return "green";
    }
    // Reached only for a value outside the six enumerators, such as one cast from a stray integer.
    throw std::logic_error("unknown participant colour");
}

std::optional<ParticipantColor> participantColorFromRawValue(std::string_view raw) {
    for (auto color : kAllParticipantColors)
        if (rawValue(color) == raw) return color;
    return std::nullopt;
}

}  // namespace ondine
