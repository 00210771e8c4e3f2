#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/CaptionLine.h"
#include "ledger/ConversationFileError.h"
#include "ledger/ConversationParticipant.h"

namespace ondine {

// Ondine's own conversation document: the participants and the lines in
// ledger order (history, then the current line), as JSON. The format is
// described in docs/conversation-format.md.
struct ConversationFile {
    static constexpr std::string_view kFormat = "ondine-conversation";
    static constexpr int kVersion = 1;

    std::vector<ConversationParticipant> participants;
    std::vector<CaptionLine> lines;

    // The document's text: indented JSON, UTF-8, ending in a line feed.
    std::string toJson() const;
    // Reads a document; throws ConversationFileError naming the first problem.
    // Nothing is returned half-read.
    static ConversationFile fromJson(std::string_view json);

    // Reads the file at `path`; throws ConversationFileError with a sentence
    // that names the file and the problem.
    static ConversationFile read(const std::filesystem::path& path);
    // Writes the document to `path` atomically; returns the system's
    // description of a failure, or nothing on success.
    std::optional<std::string> write(const std::filesystem::path& path) const;

    // One line as a single-line JSON object in the document's form, for
    // streams of lines.
    static std::string compactLine(const CaptionLine& line);

    friend bool operator==(const ConversationFile&, const ConversationFile&) = default;
};

}  // namespace ondine
