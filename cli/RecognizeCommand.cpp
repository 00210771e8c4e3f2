/*
 * Runs the recognize command. It passes one audio file through the speech back end and prints each
 * caption as a line, or with --languages it lists the languages that have an installed model. A
 * single PocketSphinxPlatform serves both the locale lookup and recognizeFile. Recognition errors
 * become exit statuses by type: AudioFileError gives kBadInput and SpeechIssue gives kFailure.
 */
#include <map>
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
#include "platform/AudioFileError.h"
#include "platform/LocaleServices.h"
#include "vocabulary/CaptionLanguage.h"
#include "speech/PocketSphinxRecognizer.h"
#include "speech/SpeechEngine.h"
#include "speech/SpeechFileRecognition.h"
#include "speech/SpeechIssue.h"

namespace ondine::cli {

namespace {

int listLanguages(const SpeechRecognitionPlatform& platform) {
    const auto supported = SpeechEngine::supportedSourceLocales(platform);
    // With no model installed there is nothing to list, so this is a failure rather than an empty
    // listing.
    if (supported.empty()) {
        return report(kFailure, "No speech model is installed; install pocketsphinx-en-us or put a model in "
                                "SpeechModels in Ondine's data folder.");
    }
    std::string text;
    for (const auto& [language, locale] : supported) {
        // Writes one tab-separated line per language: code, English title and the installed
        // model's locale identifier.
        text += std::string(language.rawValue()) + "\t" + language.title() + "\t" + locale.identifier + "\n";
    }
    return writeStandardOutput(text);
}

int run(const std::vector<std::string>& words) {
    // Only --language takes a value, and --languages has no short form.
    const Arguments arguments(words, {{"language", 'l', true}, {"partials", 'p', false}, {"languages", '\0', false}});
    auto platform = std::make_shared<PocketSphinxPlatform>();
    if (arguments.has("languages")) {
        if (!arguments.positionals().empty()) throw UsageError("--languages takes no audio file.");
        return listLanguages(*platform);
    }
    // English is used when --language is absent. An unknown name throws a UsageError here, before
    // the audio file argument is checked.
    const CaptionLanguage language = captionLanguageNamed(arguments.value("language").value_or("en"));
    const std::string& input = arguments.onePositional("the audio file");
    const bool partials = arguments.has("partials");

    // The locale the system back end would start with for this language.
    const auto supported = SpeechEngine::supportedSourceLocales(*platform);
    const auto entry = supported.find(language);
    // The installed model's locale is preferred; otherwise the language's own speech locale is
    // passed on.
    const std::string locale = entry != supported.end() ? entry->second.identifier : language.speechLocale();

    int status = kSuccess;
    try {
        recognizeFile(input, locale, platform, [&](const SpeechFileCaption& caption) {
            // Once a write has failed, every later caption is dropped, so the status returned is
            // the first failure. Partial captions are skipped unless --partials was given.
            if (status != kSuccess || (!caption.isFinal && !partials)) return;
            status = writeStandardOutput((caption.isFinal ? "" : "partial: ") + caption.text + "\n");
        });
    } catch (const AudioFileError& error) {
        return report(kBadInput, error.what());
    } catch (const SpeechIssue& issue) {
        return report(kFailure, issue.what());
    }
    return status;
}

}  // namespace

extern const Command recognizeCommand{
    "recognize",
    "[--language LANG] [--partials] AUDIO-FILE | --languages",
    "caption an audio file with the system speech recognizer (PocketSphinx)",
    R"(Runs the system speech back end over an audio file (WAV, FLAC, Ogg and the
other formats libsndfile reads, at any rate and channel count) as live
captioning would hear it, only faster, and prints each final caption as a
line. Captions are finished when the recognizer's request is renewed, every
50 seconds of audio, and at the end of the file.

Options:
  -l, --language LANG  the spoken language, as a caption language code (en,
                       es, …) or English name; English by default
  -p, --partials       also print each changing partial caption, as a line
                       starting with "partial: "
      --languages      list the languages with an installed speech model: code,
                       name and the model's locale, one per line

Speech models are PocketSphinx models: Debian's (such as pocketsphinx-en-us)
and any folder named after its locale (for example fr-fr) in SpeechModels in
Ondine's data folder ($XDG_DATA_HOME/Ondine/SpeechModels), holding the
acoustic model folder, a language model (*.lm.bin) and a dictionary (*.dict).

An unreadable audio file or a usage mistake gives exit status 2; a language
without a speech model, or a recognizer failure, exit status 1.
)",
    run};

}  // namespace ondine::cli
