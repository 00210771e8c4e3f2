/*
 * Implements the transcript command. It requires --format, reads a conversation file, and renders
 * its lines in that format, either saving them with saveTranscript to the --output file or
 * printing the rendered text. In both paths an empty transcript is reported with
 * kEmptyTranscriptMessage and kFailure.
 */
#include <array>
#include <string>

#include "Arguments.h"
#include "Command.h"
#include "Console.h"
#include "ExitStatus.h"
#include "NamedValues.h"
#include "UsageError.h"
#include "ledger/ConversationFile.h"
#include "ledger/TranscriptFormat.h"

namespace ondine::cli {

namespace {

int run(const std::vector<std::string>& words) {
    const Arguments arguments(words, {{"format", 'f', true}, {"speakers", '\0', false}, {"output", 'o', true}});
    const auto formatName = arguments.value("format");
    if (!formatName) throw UsageError("--format is required.");
    // The format is resolved before the positional argument is taken or the file is read.
    const TranscriptFormat format = transcriptFormatNamed(*formatName);
    const std::string& input = arguments.onePositional("the conversation file");
    const bool includeSpeakers = arguments.has("speakers");

    ConversationFile conversation;
    try {
        // An unreadable or malformed conversation file is a bad-input error with exit status
        // kBadInput, not a general failure.
        conversation = ConversationFile::read(input);
    } catch (const ConversationFileError& error) {
        return report(kBadInput, error.what());
    }

    if (const auto output = arguments.value("output")) {
        const auto failure = saveTranscript(format, conversation.lines, includeSpeakers, *output);
        if (!failure) return kSuccess;
        // saveTranscript returns kEmptyTranscriptMessage itself when there is nothing to save, so
        // that message is reported on its own rather than as a save failure.
        if (*failure == kEmptyTranscriptMessage) return report(kFailure, *failure);
        return report(kFailure, "Couldn\u2019t save the transcript: " + *failure);
    }
    const std::string text = render(format, conversation.lines, includeSpeakers);
    // When printing, emptiness is judged from the rendered text, so the user gets the same message
    // as on the save path.
    if (text.empty()) return report(kFailure, kEmptyTranscriptMessage);
    return writeStandardOutput(text);
}

}  // namespace

extern const Command transcriptCommand{
    "transcript",
    "--format text|srt|bilingual-text|bilingual-srt [--speakers] CONVERSATION.json [-o FILE]",
    "render a saved conversation as a transcript or subtitle file",
    R"(Renders the lines of an Ondine conversation file in one of four formats, with
CR LF line ends:

  text            the translation of every finished line, one line each
  srt             the same as SRT subtitles
  bilingual-text  both languages of every line, drafts included
  bilingual-srt   both languages as SRT subtitles, drafts included

Options:
  -f, --format FORMAT  the format (required)
      --speakers       put each line's speaker name in front of its text
  -o, --output FILE    save to FILE (replaced atomically) instead of printing

When a format has nothing to show (text and srt need finished translations),
nothing is written and the exit status is 1. An unreadable conversation file
or a usage mistake gives exit status 2.
)",
    run};

}  // namespace ondine::cli
