#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ondine {

// One installed Apertium translation direction: a file
// "<source>-<target>.mode" in the modes folder of Apertium's data, such as
// "eng-spa.mode" or "spa-eng_US.mode" (a variant of the target).
struct ApertiumMode {
    std::string name;           // "spa-eng_US"
    std::string sourceCode;     // "spa"
    std::string targetCode;     // "eng"
    std::string sourceVariant;  // "" when there is none
    std::string targetVariant;  // "US"
    std::filesystem::path file;

    // A mode from its name, or none for names that are not a translation
    // direction (debugging modes such as "eng-spa-tagger").
    static std::optional<ApertiumMode> parse(std::string_view name, std::filesystem::path file = {});

    friend bool operator==(const ApertiumMode&, const ApertiumMode&) = default;
};

}  // namespace ondine
