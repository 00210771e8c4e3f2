/*
 * Implements the translate command on top of an Apertium service. run takes one of three paths. It
 * can list the installed pairs and the targets each caption language can reach. It can copy text
 * through unchanged when the languages need no translation. Otherwise it checks the pair's
 * availability and drives translateEach on a LoopQueue. translateEach prepares one session, then
 * translates each TEXT argument, or else each standard-input line, into one output line.
 */
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Arguments.h"
#include "Command.h"
#include "Console.h"
#include "ExitStatus.h"
#include "NamedValues.h"
#include "UsageError.h"
#include "platform/MainQueue.h"
#include "platform/Task.h"
#include "platform/Text.h"
#include "vocabulary/CaptionLanguage.h"
#include "translation/ApertiumCatalog.h"
#include "translation/ApertiumService.h"
#include "translation/CaptionTranslator.h"
#include "translation/TranslationError.h"
#include "translation/TranslationServices.h"

namespace ondine::cli {

namespace {

// A missing option is a usage mistake; resolving the name is left to captionLanguageNamed.
CaptionLanguage languageNamed(const std::optional<std::string>& name, std::string_view option) {
    if (!name) throw UsageError(std::string(option) + " is required.");
    return captionLanguageNamed(*name);
}

// For example, a language titled Spanish with the raw value es gives "Spanish (es)".
std::string describe(CaptionLanguage language) {
    return language.title() + " (" + std::string(language.rawValue()) + ")";
}

// Prints the installed modes, then a line for each caption language that has suggested targets.
// Languages without any targets are skipped.
int list() {
    LoopQueue queue;  // the service wants one for sessions; listing starts none
    auto service = ApertiumService::system(queue);
    if (!service) return report(kFailure, "Apertium is not installed; install the apertium package for translation.");
    const auto modes = service->installedModes();
    if (modes.empty()) return report(kFailure, "No Apertium translation pairs are installed.");

    std::string text = "Installed pairs:\n";
    for (const auto& mode : modes) text += "  " + mode.name + "\n";
    text += "\nCaption languages and what they translate to:\n";
    for (CaptionLanguage source : CaptionLanguage::allCases()) {
        const auto targets = TranslationServices::suggestedTargets(*service, source);
        if (targets.empty()) continue;
        std::string names;
        // Walking allCases and filtering by the target set keeps each line's targets in allCases
        // order rather than in the set's order.
        for (CaptionLanguage target : CaptionLanguage::allCases()) {
            if (!targets.count(target)) continue;
            names += (names.empty() ? "" : ", ") + describe(target);
            // A pair with no mode of its own is marked with its pivot.
            const auto route = service->routeFor(LocaleLanguage::fromIdentifier(source.rawValue()),
                                                 LocaleLanguage::fromIdentifier(target.rawValue()));
            // A route that cannot be found, or one that has no pivot, adds nothing after the
            // target's name.
            if (route && route->pivot) names += " through " + CaptionTranslator::englishName(*route->pivot);
        }
        text += "  " + describe(source) + ": " + names + "\n";
    }
    return writeStandardOutput(text);
}

// Translates each text in turn through the one pipeline of `session`,
// printing each translation as soon as it is there. A caption that fails is
// said on standard error and the rest still go through.
Task<int> translateEach(std::shared_ptr<TranslationSession> session, std::vector<std::string> texts,
                        bool fromStandardInput) {
    try {
        // The session is prepared once, before any text is translated; a failure to prepare ends
        // the whole run with kFailure.
        co_await session->prepare();
    } catch (const TranslationError& error) {
        co_return report(kFailure, error.what());
    }
    int status = kSuccess;
    std::size_t next = 0;
    for (;;) {
        std::string text;
        if (fromStandardInput) {
            // Standard input is read one line at a time, so each translation is printed before the
            // next line is read.
            if (!std::getline(std::cin, text)) break;
        } else {
            if (next == texts.size()) break;
            text = texts[next++];
        }
        std::string translation;
        try {
            // An empty line stays an empty line, so outputs line up with inputs.
            if (!text::trimmed(text).empty()) translation = co_await session->translate(text);
        } catch (const TranslationError& error) {
            // The failing text gets no output line, and the returned status stays kFailure for the
            // rest of the run even if later texts succeed.
            status = report(kFailure, error.what());
            continue;
        }
        // A failed write stops the loop at once with kFailure.
        if (writeStandardOutput(translation + "\n") != kSuccess) co_return kFailure;
    }
    co_return status;
}

int run(const std::vector<std::string>& words) {
    const Arguments arguments(words, {{"from", 'f', true}, {"to", 't', true}, {"list", 'l', false}});
    if (arguments.has("list")) {
        // --list rejects --from, --to and any TEXT argument.
        if (arguments.value("from") || arguments.value("to") || !arguments.positionals().empty())
            throw UsageError("--list takes no other arguments.");
        return list();
    }
    const CaptionLanguage from = languageNamed(arguments.value("from"), "--from");
    const CaptionLanguage to = languageNamed(arguments.value("to"), "--to");
    // With no TEXT arguments, the input is read from standard input instead.
    const bool fromStandardInput = arguments.positionals().empty();

    if (CaptionTranslator::isPassthrough(from.rawValue(), to.rawValue())) {
        // Nothing to translate: the text is already in the target language.
        std::string line;
        if (fromStandardInput) {
            while (std::getline(std::cin, line))
                if (writeStandardOutput(line + "\n") != kSuccess) return kFailure;
            return kSuccess;
        }
        for (const auto& text : arguments.positionals())
            if (writeStandardOutput(text + "\n") != kSuccess) return kFailure;
        return kSuccess;
    }

    LoopQueue queue;
    auto service = ApertiumService::system(queue);
    if (!service) return report(kFailure, "Apertium is not installed; install the apertium package for translation.");
    const auto source = LocaleLanguage::fromIdentifier(from.rawValue());
    const auto target = LocaleLanguage::fromIdentifier(to.rawValue());
    // Only an installed pair goes ahead; a supported pair names the packages to install, and an
    // unsupported pair says translation is impossible.
    switch (service->availability(source, target)) {
        case TranslationAvailability::installed:
            break;
        case TranslationAvailability::supported:
            return report(kFailure, "Install the " + from.title() + "\u2013" + to.title() + " " +
                                        CaptionTranslator::packagesPhrase(service->packagesToInstall(source, target)) +
                                        ", then try again.");
        case TranslationAvailability::unsupported:
            return report(kFailure, "On-device translation cannot translate from " + from.title() + " to " +
                                        to.title() + " on this computer.");
    }

    // Starts as kFailure and is overwritten with translateEach's result when the wrapper coroutine
    // finishes.
    int status = kFailure;
    // The lambda captures nothing; the task, status and queue are passed as its parameters, and
    // the referenced status and queue outlive it because queue.run blocks until the lambda calls
    // quit.
    spawn([](Task<int> work, int& result, LoopQueue& loop) -> Task<void> {
        result = co_await std::move(work);
        loop.quit();
    }(translateEach(service->session(source, target), arguments.positionals(), fromStandardInput), status, queue));
    queue.run();
    return status;
}

}  // namespace

extern const Command translateCommand{
    "translate",
    "--from LANG --to LANG [TEXT...] | --list",
    "translate text on this computer with Apertium",
    R"(Translates each TEXT argument, or else each line of standard input, from one
caption language into another, printing one line per input line. All of it
goes through one Apertium pipeline, started once; a pair with no Apertium pair
of its own goes through two, chained through English, Spanish or Catalan.
LANG is a caption language code (en, es, pt, zh-Hans, ...) or its English
name.

Options:
  -f, --from LANG  the language of the text
  -t, --to LANG    the language to translate into
  -l, --list       list the installed Apertium pairs and, for each caption
                   language, the languages it can be translated to ("through
                   Spanish" marks a pair chained through two installed pairs)

A text that cannot be translated is reported on standard error and gives exit
status 1; the other texts are still translated. A pair that is not installed,
or Apertium itself missing, gives exit status 1; a usage mistake 2.
)",
    run};

}  // namespace ondine::cli
