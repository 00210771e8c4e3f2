#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace ondine {

// The six colours a participant can be shown in, in the order new
// participants are given them.
enum class ParticipantColor { violet, blue, teal, amber, rose, green };

inline constexpr std::array<ParticipantColor, 6> kAllParticipantColors{
    ParticipantColor::violet, ParticipantColor::blue, ParticipantColor::teal,
    ParticipantColor::amber,  ParticipantColor::rose, ParticipantColor::green};

// Stored files (conversations, saved voices) hold a colour as this string.
std::string_view rawValue(ParticipantColor color);
std::optional<ParticipantColor> participantColorFromRawValue(std::string_view raw);

}  // namespace ondine
