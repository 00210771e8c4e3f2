#pragma once

#include <string_view>

namespace ondine {

// Whether this computer can translate a language pair.
enum class TranslationAvailability {
    installed,    // ready now
    supported,    // possible once the pair's package is installed
    unsupported,  // no known package translates the pair
};

constexpr std::string_view toString(TranslationAvailability availability) {
    switch (availability) {
        case TranslationAvailability::installed: return "installed";
        case TranslationAvailability::supported: return "supported";
        case TranslationAvailability::unsupported: return "unsupported";
    }
    return "unsupported";
}

}  // namespace ondine
