/*
 * Implements the summary command. It reads a saved conversation file, builds a ConversationSummary
 * from its lines, and then either saves the summary to the --output file or prints its plain text.
 * An unreadable file gives kBadInput. An empty summary or a failed save gives kFailure, and each
 * of these is said through report.
 */
#include <string>

#include "Arguments.h"
#include "Command.h"
#include "Console.h"
#include "ExitStatus.h"
#include "ledger/ConversationFile.h"
#include "ledger/ConversationSummary.h"

namespace ondine::cli {

namespace {

int run(const std::vector<std::string>& words) {
    const Arguments arguments(words, {{"output", 'o', true}});
    const std::string& input = arguments.onePositional("the conversation file");

    ConversationFile conversation;
    try {
        // Only ConversationFileError is turned into an exit status here; usage mistakes raised by
        // Arguments above are not caught in this function.
        conversation = ConversationFile::read(input);
    } catch (const ConversationFileError& error) {
        return report(kBadInput, error.what());
    }

    const ConversationSummary summary(conversation.lines);
    // Like the transcript, an empty result is said, never written as an empty file.
    if (summary.empty()) return report(kFailure, ConversationSummary::kEmptyMessage);
    if (const auto output = arguments.value("output")) {
        // save returns an error text when it fails and nothing when it succeeds, so an empty
        // optional means the file was written.
        if (const auto failure = summary.save(*output))
            return report(kFailure, "Couldn\u2019t save the summary: " + *failure);
        return kSuccess;
    }
    // The summary text has no final line end; a terminal wants one.
    return writeStandardOutput(summary.plainText() + "\n");
}

}  // namespace

extern const Command summaryCommand{
    "summary",
    "CONVERSATION.json [-o FILE]",
    "condense a saved conversation into highlights, action items and questions",
    R"(Picks up to six whole lines of an Ondine conversation file: a few informative
statements spread over the conversation, the two latest action items and the
two latest questions. Only finished lines count. Each is shown in the subtitle
language, with the spoken words beneath when they differ.

Options:
  -o, --output FILE  save to FILE (UTF-8, replaced atomically) instead of printing

When no line qualifies, nothing is written and the exit status is 1. An
unreadable conversation file or a usage mistake gives exit status 2.
)",
    run};

}  // namespace ondine::cli
