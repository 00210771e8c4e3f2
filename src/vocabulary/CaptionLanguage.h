#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/LocaleServices.h"

namespace ondine {

// One of the 100 caption languages. The raw value (a language tag) is what is
// persisted and compared; the declaration order is the order of every list.
class CaptionLanguage {
public:
    enum Case : std::uint8_t {
        spanish, english, french, german, italian, portuguese, japanese, korean, chinese, vietnamese,
        russian, afrikaans, albanian, amharic, arabic, armenian, assamese, azerbaijani, bashkir, basque,
        belarusian, bengali, bosnian, breton, bulgarian, burmese, cantonese, catalan, croatian, czech,
        danish, dutch, estonian, faroese, finnish, galician, georgian, greek, gujarati, haitianCreole,
        hausa, hawaiian, hebrew, hindi, hungarian, icelandic, indonesian, javanese, kannada, kazakh,
        khmer, lao, latin, latvian, lingala, lithuanian, luxembourgish, macedonian, malagasy, malay,
        malayalam, maltese, maori, marathi, mongolian, nepali, norwegian, norwegianNynorsk, occitan, pashto,
        persian, polish, punjabi, romanian, sanskrit, serbian, shona, sindhi, sinhala, slovak,
        slovenian, somali, sundanese, swahili, swedish, tagalog, tajik, tamil, tatar, telugu,
        thai, tibetan, turkish, turkmen, ukrainian, urdu, uzbek, welsh, yiddish, yoruba,
    };

    constexpr CaptionLanguage(Case value) : value_(value) {}  // NOLINT: cases convert implicitly
    constexpr Case value() const { return value_; }

    static std::optional<CaptionLanguage> fromRawValue(std::string_view raw);
    std::string_view rawValue() const;
    // English display name ("Chinese (Simplified)", "Russian", …).
    std::string title() const;
    // Language code handed to the whisper recogniser.
    std::string_view whisperCode() const;
    // Locale identifier for the system speech recogniser ("en-US", or the maximal form).
    std::string speechLocale() const;
    // Whether a language value reported by a platform service denotes this language.
    bool matches(const LocaleLanguage& language) const;

    static const std::vector<CaptionLanguage>& allCases();
    static std::vector<CaptionLanguage> primaryChoices();
    static std::optional<CaptionLanguage> languageForSpokenLabel(std::string_view label);
    static std::vector<CaptionLanguage> whisperSources(bool includesCantonese);
    static std::vector<CaptionLanguage> targets(std::optional<CaptionLanguage> spoken,
                                                const std::set<CaptionLanguage>& nativePairs, bool whisperEnglish);

    friend constexpr bool operator==(CaptionLanguage, CaptionLanguage) = default;
    friend constexpr auto operator<=>(CaptionLanguage, CaptionLanguage) = default;

private:
    Case value_;
};

}  // namespace ondine

template <>
struct std::hash<ondine::CaptionLanguage> {
    std::size_t operator()(ondine::CaptionLanguage language) const noexcept { return language.value(); }
};
