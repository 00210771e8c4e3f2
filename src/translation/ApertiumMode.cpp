/*
 * Parses an Apertium mode name such as "spa-eng_US" into source and target, each a code plus an
 * optional variant. A name must contain exactly one dash. Each side splits at its first underscore
 * into a code of two or three lowercase letters and, if present, a non-empty variant of letters,
 * digits and underscores.
 */
#include "translation/ApertiumMode.h"

#include <algorithm>

namespace ondine {

namespace {

bool isCode(std::string_view code) {
    return code.size() >= 2 && code.size() <= 3 &&
           std::all_of(code.begin(), code.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

bool isVariant(std::string_view variant) {
    return !variant.empty() && std::all_of(variant.begin(), variant.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// "spa" or "eng_US" into code and variant.
bool splitSide(std::string_view side, std::string& code, std::string& variant) {
    const auto underscore = side.find('_');
    code = std::string(side.substr(0, underscore));
    // "eng_US" gives code "eng" and variant "US". "eng_" gives an empty variant, which isVariant
    // then rejects.
    variant = underscore == std::string_view::npos ? "" : std::string(side.substr(underscore + 1));
    return isCode(code) && (underscore == std::string_view::npos || isVariant(variant));
}

}  // namespace

std::optional<ApertiumMode> ApertiumMode::parse(std::string_view name, std::filesystem::path file) {
    const auto dash = name.find('-');
    // A second dash rejects the name, so "eng-spa-tagger" is not taken as a translation direction.
    if (dash == std::string_view::npos || name.find('-', dash + 1) != std::string_view::npos) return std::nullopt;
    ApertiumMode mode;
    mode.name = std::string(name);
    mode.file = std::move(file);
    if (!splitSide(name.substr(0, dash), mode.sourceCode, mode.sourceVariant)) return std::nullopt;
    if (!splitSide(name.substr(dash + 1), mode.targetCode, mode.targetVariant)) return std::nullopt;
    return mode;
}

}  // namespace ondine
