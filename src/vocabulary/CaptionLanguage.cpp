#include "vocabulary/CaptionLanguage.h"

#include <array>
#include <unordered_map>

namespace ondine {

namespace {

constexpr std::size_t kLanguageCount = 100;

// Raw values in declaration order; a case's value is its index.
constexpr std::array<std::string_view, kLanguageCount> kRawValues{
    "es", "en", "fr", "de", "it", "pt", "ja", "ko", "zh-Hans", "vi",
    "ru", "af", "sq", "am", "ar", "hy", "as", "az", "ba", "eu",
    "be", "bn", "bs", "br", "bg", "my", "yue", "ca", "hr", "cs",
    "da", "nl", "et", "fo", "fi", "gl", "ka", "el", "gu", "ht",
    "ha", "haw", "he", "hi", "hu", "is", "id", "jv", "kn", "kk",
    "km", "lo", "la", "lv", "ln", "lt", "lb", "mk", "mg", "ms",
    "ml", "mt", "mi", "mr", "mn", "ne", "no", "nn", "oc", "ps",
    "fa", "pl", "pa", "ro", "sa", "sr", "sn", "sd", "si", "sk",
    "sl", "so", "su", "sw", "sv", "tl", "tg", "ta", "tt", "te",
    "th", "bo", "tr", "tk", "uk", "ur", "uz", "cy", "yi", "yo",
};

// The speech recogniser wants a region for the featured languages, and the
// region users of each expect rather than what likely subtags would pick.
constexpr std::array<std::string_view, 11> kFixedSpeechLocales{
    "es-ES", "en-US", "fr-FR", "de-DE", "it-IT", "pt-BR", "ja-JP", "ko-KR", "zh-CN", "vi-VN", "ru-RU",
};

std::vector<CaptionLanguage> makeAllCases() {
    std::vector<CaptionLanguage> cases;
    cases.reserve(kLanguageCount);
    for (std::size_t i = 0; i < kLanguageCount; ++i) cases.emplace_back(static_cast<CaptionLanguage::Case>(i));
    return cases;
}

std::string computeTitle(CaptionLanguage language) {
    switch (language.value()) {
        // Fixed titles: Chinese names its script (the language is Simplified
        // Chinese only), and the other two have been named differently by
        // different releases of locale databases.
        case CaptionLanguage::chinese: return "Chinese (Simplified)";
        case CaptionLanguage::russian: return "Russian";
        case CaptionLanguage::tagalog: return "Tagalog";
        default: break;
    }
    const std::string_view raw = language.rawValue();
    return locale::englishDisplayName(raw).value_or(std::string(raw));
}

// Titles go through ICU, and views ask for them on every redraw; they are a
// pure function of the case, so they are worked out once.
const std::vector<std::string>& titles() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> out;
        out.reserve(kLanguageCount);
        for (CaptionLanguage language : CaptionLanguage::allCases()) out.push_back(computeTitle(language));
        return out;
    }();
    return all;
}

const std::vector<std::string>& speechLocales() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> out;
        out.reserve(kLanguageCount);
        for (std::size_t i = 0; i < kLanguageCount; ++i) {
            out.push_back(i < kFixedSpeechLocales.size() ? std::string(kFixedSpeechLocales[i])
                                                         : locale::maximalIdentifier(kRawValues[i]));
        }
        return out;
    }();
    return all;
}

// Label → language; a later language overwrites an earlier one under the same
// label, so on a collision the one further down the list wins.
const std::unordered_map<std::string, CaptionLanguage>& spokenLabels() {
    static const std::unordered_map<std::string, CaptionLanguage> labels = [] {
        std::unordered_map<std::string, CaptionLanguage> out;
        for (CaptionLanguage language : CaptionLanguage::allCases()) {
            out.insert_or_assign(language.title(), language);
            if (auto name = locale::englishDisplayName(language.whisperCode())) out.insert_or_assign(*name, language);
        }
        return out;
    }();
    return labels;
}

}  // namespace

std::optional<CaptionLanguage> CaptionLanguage::fromRawValue(std::string_view raw) {
    for (std::size_t i = 0; i < kLanguageCount; ++i)
        if (kRawValues[i] == raw) return CaptionLanguage(static_cast<Case>(i));
    return std::nullopt;
}

std::string_view CaptionLanguage::rawValue() const { return kRawValues[value_]; }

std::string CaptionLanguage::title() const { return titles()[value_]; }

std::string_view CaptionLanguage::whisperCode() const {
    switch (value_) {
        case chinese: return "zh";
        case javanese: return "jw";
        default: return rawValue();
    }
}

std::string CaptionLanguage::speechLocale() const { return speechLocales()[value_]; }

bool CaptionLanguage::matches(const LocaleLanguage& language) const {
    const std::optional<std::string> own = LocaleLanguage::fromIdentifier(rawValue()).languageCode;
    const std::optional<std::string>& other = language.languageCode;
    if (own.has_value() != other.has_value()) return false;
    if (own && *own != *other) return false;
    if (value_ != chinese) return true;
    // Only Simplified Chinese is this language: "zh" alone and "zh-CN" expand
    // to the Simplified script, "zh-TW" and "zh-Hant" to the Traditional one.
    std::string identifier = language.identifier;
    if (LocaleLanguage::fromIdentifier(identifier).languageCode != other) {
        identifier = other.value_or("und");
        if (language.script) identifier += "-" + *language.script;
    }
    const LocaleLanguage maximal = LocaleLanguage::fromIdentifier(locale::maximalIdentifier(identifier));
    return maximal.script == "Hans";
}

const std::vector<CaptionLanguage>& CaptionLanguage::allCases() {
    static const std::vector<CaptionLanguage> cases = makeAllCases();
    return cases;
}

std::vector<CaptionLanguage> CaptionLanguage::primaryChoices() {
    const auto& all = allCases();
    return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(kFixedSpeechLocales.size())};
}

std::optional<CaptionLanguage> CaptionLanguage::languageForSpokenLabel(std::string_view label) {
    const auto& labels = spokenLabels();
    const auto found = labels.find(std::string(label));
    if (found == labels.end()) return std::nullopt;
    return found->second;
}

std::vector<CaptionLanguage> CaptionLanguage::whisperSources(bool includesCantonese) {
    std::vector<CaptionLanguage> sources;
    for (CaptionLanguage language : allCases())
        if (includesCantonese || language != cantonese) sources.push_back(language);
    return sources;
}

std::vector<CaptionLanguage> CaptionLanguage::targets(std::optional<CaptionLanguage> spoken,
                                                      const std::set<CaptionLanguage>& nativePairs,
                                                      bool whisperEnglish) {
    std::vector<CaptionLanguage> offered;
    for (CaptionLanguage language : allCases()) {
        if (language == spoken || (whisperEnglish && language == english) || nativePairs.contains(language))
            offered.push_back(language);
    }
    return offered;
}

}  // namespace ondine
