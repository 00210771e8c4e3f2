/*
 * Tests the Apertium back end: how mode file names become translation directions, and how a
 * service over a data folder judges availability. It also checks how the service picks a direct
 * mode or a two-leg route through a pivot, suggests targets and names packages to install. Caption
 * text escaping for the pipeline and unescaping of its answers is covered too. The InstalledModes
 * fixture writes a "modes" folder and builds services over it on one ManualQueue. Asynchronous
 * queries run as spawned tasks that complete only when that queue is run until idle.
 */
#include "translation/ApertiumService.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/TemporaryFolder.h"
#include "translation/ApertiumPipeline.h"
#include "translation/TranslationServices.h"

namespace ondine {
namespace {

// Lets the tables name languages by identifier string, such as "en" or "hbs", instead of building
// LocaleLanguage values by hand.
LocaleLanguage language(std::string_view identifier) { return LocaleLanguage::fromIdentifier(identifier); }

// Apertium's data folder with the given modes installed (their contents do
// not matter until a pipeline runs).
class InstalledModes {
public:
    // Each name becomes "<name>.mode" holding one line, and a README sits beside them, so each
    // service sees a folder that also holds a file without the mode extension.
    explicit InstalledModes(std::initializer_list<std::string_view> names) {
        std::filesystem::create_directories(folder_.path() / "modes");
        for (auto name : names) std::ofstream(folder_.path() / "modes" / (std::string(name) + ".mode")) << "cat\n";
        std::ofstream(folder_.path() / "modes" / "README") << "not a mode\n";
    }
    // Each call builds a fresh service over the same folder and queue, so it sees every mode
    // written by the constructor.
    ApertiumService service() { return ApertiumService(queue_, {folder_.path(), std::chrono::milliseconds(5000)}); }
    // The languages the service says the source translates into, asked as
    // the language pickers ask.
    std::optional<std::set<CaptionLanguage>> supportedTargets(CaptionLanguage source) {
        // TranslationServices::supportedTargets takes the service by shared_ptr and is awaited, so
        // the service is built on the heap and the query runs inside a spawned coroutine that
        // writes into targets.
        auto platform =
            std::make_shared<ApertiumService>(queue_, ApertiumService::Settings{folder_.path(), std::chrono::seconds(5)});
        std::optional<std::set<CaptionLanguage>> targets;
        spawn([](std::shared_ptr<ApertiumService> p, CaptionLanguage s,
                 std::optional<std::set<CaptionLanguage>>& out) -> Task<void> {
            out = co_await TranslationServices::supportedTargets(std::move(p), s);
        }(platform, source, targets));
        // The coroutine makes progress only as the queue runs; draining it here fills targets
        // before it is returned, and a query still suspended would come back as nullopt.
        queue_.runUntilIdle();
        return targets;
    }

private:
    TemporaryFolder folder_;
    ManualQueue queue_;
};

TEST(ApertiumModeTest, ReadsTranslationDirectionsFromModeNames) {
    struct Case {
        std::string_view name;
        bool valid;
        std::string_view source = "", target = "", sourceVariant = "", targetVariant = "";
    };
    // A direction is two codes joined by one hyphen, each optionally followed by an underscore and
    // a variant. For example, "spa-eng_US" gives source spa, target eng and target variant US. A
    // third part, a lone code, an uppercase code and a whole word all fail to parse.
    for (const Case& c : {Case{"eng-spa", true, "eng", "spa", "", ""}, Case{"spa-eng_US", true, "spa", "eng", "", "US"},
                          Case{"hbs_HR-eng", true, "hbs", "eng", "HR", ""}, Case{"es-pt", true, "es", "pt", "", ""},
                          Case{"eng-spa-tagger", false, "", "", "", ""}, Case{"eng", false, "", "", "", ""},
                          Case{"ENG-spa", false, "", "", "", ""}, Case{"english-spa", false, "", "", "", ""}}) {
        SCOPED_TRACE(c.name);
        const auto mode = ApertiumMode::parse(c.name);
        // ASSERT ends the case on a validity mismatch, so the field checks below never dereference
        // a missing mode.
        ASSERT_EQ(mode.has_value(), c.valid);
        if (!mode) continue;
        EXPECT_EQ(mode->sourceCode, c.source);
        EXPECT_EQ(mode->targetCode, c.target);
        EXPECT_EQ(mode->sourceVariant, c.sourceVariant);
        EXPECT_EQ(mode->targetVariant, c.targetVariant);
    }
}

TEST(ApertiumServiceTest, PairIsInstalledWithItsModeSupportedWithAKnownPackageElseUnsupported) {
    // Spanish to English is installed both plain and with a US variant, and English to hbs only
    // with the HR and SR variants, so mode choice by variant can be checked.
    InstalledModes installed{"eng-spa", "spa-eng", "spa-eng_US", "es-pt", "eng-hbs_HR", "eng-hbs_SR"};
    const auto service = installed.service();
    struct Case {
        std::string_view source, target;
        TranslationAvailability availability;
        std::string_view mode;  // the chosen mode when installed
    };
    // Each row states availability and the mode expected, which is empty unless the pair is
    // installed. For example, "en" to "sr" picks eng-hbs_SR by its variant, and "pt" to "es" is
    // only supported since just es-pt is installed.
    for (const Case& c : {Case{"en", "es", TranslationAvailability::installed, "eng-spa"},
                          Case{"es", "en", TranslationAvailability::installed, "spa-eng"},  // plain before a variant
                          Case{"es", "pt", TranslationAvailability::installed, "es-pt"},    // two-letter pair names
                          Case{"en", "sr", TranslationAvailability::installed, "eng-hbs_SR"},
                          Case{"en", "hr", TranslationAvailability::installed, "eng-hbs_HR"},
                          Case{"pt", "es", TranslationAvailability::supported, ""},  // the es-pt package has both ways
                          Case{"en", "ca", TranslationAvailability::supported, ""},
                          Case{"ca", "en", TranslationAvailability::supported, ""},
                          Case{"no", "nn", TranslationAvailability::supported, ""},
                          Case{"en", "ja", TranslationAvailability::unsupported, ""},
                          Case{"en", "en", TranslationAvailability::unsupported, ""}}) {
        SCOPED_TRACE(std::string(c.source) + " → " + std::string(c.target));
        EXPECT_EQ(service.availability(language(c.source), language(c.target)), c.availability);
        const auto mode = service.modeFor(language(c.source), language(c.target));
        EXPECT_EQ(mode ? mode->name : "", c.mode);
    }
    // Package names are "apertium-" plus the pair. The expected names use three-letter codes for
    // eng-cat but keep the two-letter es-pt package for either direction, and a name is still
    // expected for the unsupported en→ja pair.
    EXPECT_EQ(ApertiumService::packageFor(language("en"), language("ca")), "apertium-eng-cat");
    EXPECT_EQ(ApertiumService::packageFor(language("pt"), language("es")), "apertium-es-pt");
    EXPECT_EQ(ApertiumService::packageFor(language("en"), language("ja")), "apertium-eng-jpn");
}

TEST(ApertiumServiceTest, WithoutAModesFolderNothingIsInstalled) {
    TemporaryFolder empty;
    ManualQueue queue;
    // A missing modes folder yields no installed modes and no suggestions, yet a pair with a known
    // package is still reported supported.
    ApertiumService service(queue, {empty.path() / "missing", std::chrono::milliseconds(5000)});
    EXPECT_TRUE(service.installedModes().empty());
    EXPECT_EQ(service.availability(language("en"), language("es")), TranslationAvailability::supported);
    EXPECT_TRUE(TranslationServices::suggestedTargets(service, CaptionLanguage::english).empty());
}

TEST(ApertiumServiceTest, SuggestedTargetsComeFromTheInstalledDirections) {
    InstalledModes installed{"eng-spa", "spa-eng", "es-pt", "nno-nob"};
    const auto service = installed.service();
    using L = CaptionLanguage;
    // Portuguese through Spanish: eng-spa, then es-pt.
    EXPECT_EQ(TranslationServices::suggestedTargets(service, L::english), (std::set<L>{L::spanish, L::portuguese}));
    // Spanish reaches Portuguese directly through es-pt and English through spa-eng.
    EXPECT_EQ(TranslationServices::suggestedTargets(service, L::spanish), (std::set<L>{L::english, L::portuguese}));
    // nno-nob is a direction from Norwegian Nynorsk to Norwegian, so only Norwegian is suggested.
    EXPECT_EQ(TranslationServices::suggestedTargets(service, L::norwegianNynorsk), (std::set<L>{L::norwegian}));
    EXPECT_EQ(TranslationServices::suggestedTargets(service, L::welsh), (std::set<L>{}));
    // With no source, every target of every installed direction is suggested.
    EXPECT_EQ(TranslationServices::suggestedTargets(service, std::nullopt),
              (std::set<L>{L::spanish, L::english, L::portuguese, L::norwegian}));
}

TEST(ApertiumServiceTest, PivotedTargetsAreSuggestedAndSupported) {
    InstalledModes installed{"fr-es", "es-fr", "eng-spa", "spa-eng"};
    using L = CaptionLanguage;
    // French reaches Spanish directly and English through fr-es then spa-eng. The awaited
    // supportedTargets, as the language pickers use it, must give the same set as the synchronous
    // suggestions.
    EXPECT_EQ(TranslationServices::suggestedTargets(installed.service(), L::french), (std::set<L>{L::spanish, L::english}));
    EXPECT_EQ(installed.supportedTargets(L::french), (std::set<L>{L::spanish, L::english}));
    EXPECT_EQ(installed.supportedTargets(L::english), (std::set<L>{L::spanish, L::french}));
}

// Renders a route as its mode names joined by " > ", followed by the pivot identifier in
// parentheses, or "none" without a route. For example: "fr-es > spa-eng (es)". Whole routes can
// then be compared as strings.
std::string legsOf(const std::optional<ApertiumRoute>& route) {
    if (!route) return "none";
    std::string legs;
    for (const auto& mode : route->legs) legs += (legs.empty() ? "" : " > ") + mode.name;
    return legs + (route->pivot ? " (" + route->pivot->identifier + ")" : "");
}

TEST(ApertiumServiceTest, RouteIsTheDirectModeElseTwoInstalledLegsThroughTheMostWantedPivot) {
    struct Case {
        std::initializer_list<std::string_view> installed;
        std::string_view source, target;
        std::string legs;
    };
    // Both directions of English–Spanish, French–Spanish and Portuguese–Spanish, so every
    // non-direct pair among them has to chain through Spanish.
    const std::initializer_list<std::string_view> debian{"eng-spa", "spa-eng", "fr-es", "es-fr", "es-pt", "pt-es"};
    for (const Case& c : {
             Case{debian, "fr", "en", "fr-es > spa-eng (es)"},
             Case{debian, "en", "fr", "eng-spa > es-fr (es)"},
             Case{debian, "pt", "fr", "pt-es > es-fr (es)"},
             Case{debian, "fr", "es", "fr-es"},
             Case{debian, "de", "en", "none"},
             Case{debian, "fr", "fr", "none"},
             // A direct mode wins over any chain.
             Case{{"fr-es", "spa-eng", "fra-eng"}, "fr", "en", "fra-eng"},
             // English before Spanish before Catalan, and the pivot is never
             // the pair's own language.
             Case{{"fra-cat", "cat-spa", "fr-es", "es-pt", "fra-eng", "eng-por"}, "fr", "pt", "fra-eng > eng-por (en)"},
             Case{{"fra-cat", "cat-ita", "fr-es", "spa-ita"}, "fr", "it", "fr-es > spa-ita (es)"},
             Case{{"fra-cat", "cat-ita"}, "fr", "it", "fra-cat > cat-ita (ca)"},
             Case{{"eng-spa", "spa-cat"}, "en", "ca", "eng-spa > spa-cat (es)"},
             // Only one pivot: two chained pairs and no more.
             Case{{"fr-es", "spa-cat", "cat-ita"}, "fr", "it", "none"},
             // Only the installed directions count.
             Case{{"es-fr", "spa-eng"}, "fr", "en", "none"},
         }) {
        InstalledModes installed(c.installed);
        SCOPED_TRACE(std::string(c.source) + " → " + std::string(c.target));
        const auto service = installed.service();
        EXPECT_EQ(legsOf(service.routeFor(language(c.source), language(c.target))), c.legs);
        // A route exists exactly when the pair is reported installed, so availability and routeFor
        // must agree on every row.
        EXPECT_EQ(service.availability(language(c.source), language(c.target)) == TranslationAvailability::installed,
                  c.legs != "none");
    }
}

TEST(ApertiumServiceTest, PairWithoutARouteNamesTheFewestKnownPackagesThatWouldMakeOne) {
    struct Case {
        std::initializer_list<std::string_view> installed;
        std::string_view source, target;
        TranslationAvailability availability;
        std::vector<std::string> packages;
    };
    using A = TranslationAvailability;
    // Only English–Spanish is installed, so one more package can often complete a chain through
    // Spanish.
    const std::initializer_list<std::string_view> englishSpanish{"eng-spa", "spa-eng"};
    for (const Case& c : {
             // For example, French to English needs just apertium-fr-es, since spa-eng already
             // covers the second leg. An unsupported pair and an installed pair both expect an
             // empty list.
             Case{englishSpanish, "fr", "en", A::supported, {"apertium-fr-es"}},
             Case{englishSpanish, "en", "fr", A::supported, {"apertium-fr-es"}},
             Case{englishSpanish, "it", "en", A::supported, {"apertium-spa-ita"}},
             Case{englishSpanish, "ro", "en", A::supported, {"apertium-es-ro"}},
             Case{englishSpanish, "ja", "en", A::unsupported, {}},
             Case{englishSpanish, "en", "es", A::installed, {}},
             Case{{"fr-es", "es-fr", "eng-spa", "spa-eng"}, "fr", "en", A::installed, {}},
             // Nothing installed: the pair's own package, else a chain of two.
             Case{{}, "en", "ca", A::supported, {"apertium-eng-cat"}},
             Case{{}, "fr", "en", A::supported, {"apertium-fr-es", "apertium-eng-spa"}},
             Case{{}, "ro", "pt", A::supported, {"apertium-es-ro", "apertium-es-pt"}},
             // One package through Catalan beats two through Spanish.
             Case{{"fra-cat", "cat-fra"}, "fr", "en", A::supported, {"apertium-eng-cat"}},
             Case{{}, "ro", "ja", A::unsupported, {}},
         }) {
        InstalledModes installed(c.installed);
        SCOPED_TRACE(std::string(c.source) + " → " + std::string(c.target));
        const auto service = installed.service();
        EXPECT_EQ(service.availability(language(c.source), language(c.target)), c.availability);
        // Packages come in the order of the legs they would fill: for ro→pt with nothing
        // installed, the Romanian–Spanish package comes first and the Spanish–Portuguese package
        // second.
        EXPECT_EQ(service.packagesToInstall(language(c.source), language(c.target)), c.packages);
    }
}

TEST(ApertiumPipelineTest, CaptionTextIsEscapedForApertiumAndAnswersUnescaped) {
    using namespace std::string_literals;
    struct Case {
        std::string caption, escaped;
    };
    // Apertium's format characters and the backslash each get a backslash in front. A NUL byte,
    // kept in the string through the s literal, becomes a space. Non-ASCII punctuation passes
    // through unchanged.
    for (const Case& c : {Case{"The cat.", "The cat."}, Case{"a^b$c", "a\\^b\\$c"},
                          Case{"x/y @z [w] {v} <u>", "x\\/y \\@z \\[w\\] \\{v\\} \\<u\\>"},
                          Case{"\\ * # + |", "\\\\ \\* \\# \\+ \\|"}, Case{"one\0two"s, "one two"},
                          Case{"¿Qué? — “sí”", "¿Qué? — “sí”"}}) {
        EXPECT_EQ(ApertiumPipeline::escape(c.caption), c.escaped);
    }
    EXPECT_EQ(ApertiumPipeline::unescape("Hola \\^Mundial\\$ un\\/b \\\\z"), "Hola ^Mundial$ un/b \\z");
    // A backslash with nothing after it is kept as it is, not dropped.
    EXPECT_EQ(ApertiumPipeline::unescape("trailing\\"), "trailing\\");
}

}  // namespace
}  // namespace ondine
