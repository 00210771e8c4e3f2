#include "platform/LocaleServices.h"

#include <unicode/locdspnm.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace ondine {

namespace {

// Services report identifiers in both the BCP 47 ("pt-BR") and the POSIX
// ("pt_BR") spelling; ICU's tag parser only takes the former.
std::optional<icu::Locale> parseTag(std::string_view identifier) {
    if (identifier.empty()) return std::nullopt;
    std::string tag(identifier);
    std::replace(tag.begin(), tag.end(), '_', '-');
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(tag, status);
    if (U_FAILURE(status) || locale.isBogus()) return std::nullopt;
    return locale;
}

std::string_view successorOfWithdrawnCode(std::string_view code) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kWithdrawn{{
        {"iw", "he"}, {"in", "id"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"},
    }};
    for (const auto& [old, successor] : kWithdrawn)
        if (old == code) return successor;
    return code;
}

// One instance per thread: ICU does not promise that a display-name object
// may be shared between threads.
const icu::LocaleDisplayNames* englishNames() {
    thread_local const std::unique_ptr<icu::LocaleDisplayNames> names = [] {
        UDisplayContext contexts[] = {UDISPCTX_STANDARD_NAMES, UDISPCTX_NO_SUBSTITUTE, UDISPCTX_LENGTH_FULL};
        return std::unique_ptr<icu::LocaleDisplayNames>(
            icu::LocaleDisplayNames::createInstance(icu::Locale("en"), contexts, 3));
    }();
    return names.get();
}

}  // namespace

LocaleLanguage LocaleLanguage::fromIdentifier(std::string_view identifier) {
    LocaleLanguage language;
    language.identifier = std::string(identifier);
    const auto locale = parseTag(identifier);
    if (!locale) return language;
    const std::string_view code = locale->getLanguage();
    if (!code.empty()) language.languageCode = std::string(successorOfWithdrawnCode(code));
    const std::string_view script = locale->getScript();
    if (!script.empty()) language.script = std::string(script);
    return language;
}

namespace locale {

std::optional<std::string> englishDisplayName(std::string_view languageTag) {
    const auto parsed = parseTag(languageTag);
    if (!parsed || std::string_view(parsed->getLanguage()).empty()) return std::nullopt;
    const icu::LocaleDisplayNames* names = englishNames();
    if (!names) return std::nullopt;
    icu::UnicodeString name;
    names->localeDisplayName(*parsed, name);
    // Without substitution ICU answers with an empty (or bogus) name when
    // CLDR has none, rather than echoing the code back.
    if (name.isBogus() || name.isEmpty()) return std::nullopt;
    std::string out;
    name.toUTF8String(out);
    return out;
}

std::string maximalIdentifier(std::string_view identifier) {
    auto parsed = parseTag(identifier);
    if (!parsed) return std::string(identifier);
    UErrorCode status = U_ZERO_ERROR;
    parsed->addLikelySubtags(status);
    if (U_FAILURE(status)) return std::string(identifier);
    std::string tag = parsed->toLanguageTag<std::string>(status);
    if (U_FAILURE(status) || tag.empty()) return std::string(identifier);
    return tag;
}

}  // namespace locale
}  // namespace ondine
