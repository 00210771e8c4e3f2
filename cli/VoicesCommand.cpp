/*
 * Implements the voices command over the SavedVoices store, read through JsonFilePreferences. With
 * no arguments it prints a table of the saved voices. With forget NAME it deletes the voice whose
 * name matches, ignoring letter case. Both actions first check the store for a file error and
 * report it with kFailure if there is one.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "Arguments.h"
#include "Command.h"
#include "Console.h"
#include "ExitStatus.h"
#include "UsageError.h"
#include "ledger/CaptionLedger.h"
#include "platform/JsonFilePreferences.h"
#include "platform/Text.h"
#include "voices/SavedVoices.h"
#include "voices/VoiceProfileError.h"

namespace ondine::cli {

namespace {

// Pads by grapheme count rather than by bytes so non-ASCII names still line up; for example, "é"
// is two bytes but one grapheme, so padding it to width 4 adds 3 spaces. Text already as wide as
// the width gets no padding.
std::string padded(const std::string& text, std::size_t width) {
    const std::size_t length = text::graphemeCount(text);
    return text + std::string(width > length ? width - length : 0, ' ');
}

int list(const SavedVoices& voices) {
    // A stored file error is reported in place of the list.
    if (const auto& error = voices.fileError().value()) return report(kFailure, *error);
    const auto& profiles = voices.profiles().value();
    if (profiles.empty()) return writeStandardOutput("No saved voices.\n");
    std::size_t nameWidth = 0;
    // The widest name sets the first column; for example, names "Ana" and "Bartholomew" give a
    // width of 11, so "Ana" gets 8 spaces. The colour column is padded to 6.
    for (const auto& profile : profiles) nameWidth = std::max(nameWidth, text::graphemeCount(profile.name));
    std::string out;
    for (const auto& profile : profiles) {
        const std::size_t samples = profile.references.size();
        out += padded(profile.name, nameWidth) + "  " + padded(std::string(rawValue(profile.color)), 6) + "  " +
               std::to_string(samples) + (samples == 1 ? " sample\n" : " samples\n");
    }
    return writeStandardOutput(out);
}

int forget(SavedVoices& voices, const std::string& name) {
    if (const auto& error = voices.fileError().value()) return report(kFailure, *error);
    const auto& profiles = voices.profiles().value();
    // Names are unique ignoring case, so the user need not match the letters.
    const auto voice = std::find_if(profiles.begin(), profiles.end(),
                                    [&](const auto& profile) { return text::equalsIgnoringCase(profile.name, name); });
    if (voice == profiles.end()) return report(kFailure, "No saved voice is named \u201c" + name + "\u201d.");
    // The name is copied before forget runs, since voice points into the profile list that forget
    // may change.
    const std::string forgotten = voice->name;
    CaptionLedger noConversation;
    try {
        voices.forget(voice->id, noConversation);
    } catch (const VoiceProfileError& error) {
        // A VoiceProfileError from forget is reported with its description and exit status
        // kFailure, and the success message is not printed.
        return report(kFailure, error.errorDescription());
    }
    return writeStandardOutput("Forgot the saved voice \u201c" + forgotten + "\u201d.\n");
}

int run(const std::vector<std::string>& words) {
    const Arguments arguments(words, {});
    const auto& positionals = arguments.positionals();
    JsonFilePreferences settings;
    SavedVoices voices(settings);
    if (positionals.empty()) return list(voices);
    if (positionals[0] == "forget") {
        // forget needs exactly one name after it; a name with spaces reaches here as one word only
        // when it is quoted.
        if (positionals.size() != 2) throw UsageError("forget takes one NAME (quote a name with spaces).");
        return forget(voices, positionals[1]);
    }
    // Any first word other than forget is a usage mistake.
    throw UsageError("unknown action \"" + positionals[0] + "\"; use forget NAME, or nothing to list the saved voices.");
}

}  // namespace

extern const Command voicesCommand{
    "voices",
    "[forget NAME]",
    "list or forget the saved voices",
    R"(Without arguments, lists the saved voices: name, colour and how many samples
each holds. Voices are saved from the captions of a conversation in the
application; they live in $XDG_DATA_HOME/Ondine/SavedVoices/voices.json.

  forget NAME   deletes the saved voice NAME (letter case does not matter)

A saved voices file that cannot be read, an unknown NAME or a failed change
prints the reason and exits with status 1; a usage mistake gives status 2.
)",
    run};

}  // namespace ondine::cli
