#include <string>

#include "Arguments.h"
#include "Command.h"
#include "Console.h"
#include "ExitStatus.h"
#include "NamedValues.h"
#include "UsageError.h"
#include "ledger/TranscriptFormat.h"
#include "session/SessionRecording.h"

namespace ondine::cli {

namespace {

int run(const std::vector<std::string>& words) {
    const Arguments arguments(words, {{"save", '\0', true}, {"transcript", '\0', true}, {"format", 'f', true}});
    const std::string& input = arguments.onePositional("the recording");
    const auto transcript = arguments.value("transcript");
    const auto formatName = arguments.value("format");
    if (formatName && !transcript) throw UsageError("--format applies to --transcript FILE.");
    const TranscriptFormat format = formatName ? transcriptFormatNamed(*formatName) : TranscriptFormat::bilingualText;

    ConversationFile conversation;
    try {
        conversation = replaySession(input);
    } catch (const SessionRecordingError& error) {
        return report(kBadInput, error.what());
    }
    if (const auto save = arguments.value("save")) {
        if (const auto failure = conversation.write(*save)) return report(kFailure, *failure);
    }
    if (transcript) {
        if (const auto failure = saveTranscript(format, conversation.lines, true, *transcript))
            return report(kFailure, *failure);
    }
    if (arguments.value("save") || transcript) return kSuccess;
    return writeStandardOutput(render(TranscriptFormat::bilingualText, conversation.lines, true));
}

}  // namespace

extern const Command replayCommand{
    "replay",
    "RECORDING [--save FILE] [--transcript FILE [--format FORMAT]]",
    "rebuild the conversation of a recorded listen run",
    R"(Plays a recording made with "ondine-cli listen --record" back through the
session controller, in virtual time and without audio, engines or
translation, and rebuilds the conversation the recorded run produced.

Options:
      --save FILE        write the conversation file
      --transcript FILE  write a transcript, as --format (text, srt,
                         bilingual-text (default) or bilingual-srt)

Without --save or --transcript the conversation is printed as bilingual
text. A recording that cannot be read, is not a recording or is cut short
gives one sentence and status 2.
)",
    run,
};

}  // namespace ondine::cli
