#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace ondine {

// What is captured. The raw value is persisted and is also the text the
// source picker shows.
enum class AudioSource { system, application, microphone };

inline constexpr std::array<AudioSource, 3> kAllAudioSources{AudioSource::system, AudioSource::application,
                                                            AudioSource::microphone};

std::string_view rawValue(AudioSource source);  // "System audio", "Application audio", "Microphone"
std::optional<AudioSource> audioSourceFromRawValue(std::string_view raw);

}  // namespace ondine
