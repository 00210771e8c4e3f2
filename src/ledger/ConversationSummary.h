#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/CaptionLine.h"

namespace ondine {

// A short, rule-based digest of a conversation: a few informative statements
// spread over it, the latest action items and the latest questions. Whole
// caption lines are chosen, never reworded, and the cues work in several
// languages so a bilingual conversation is read on both sides.
class ConversationSummary {
public:
    struct Group {
        std::string_view title;
        std::vector<CaptionLine> lines;
    };

    static constexpr std::size_t kMaximumHighlights = 4;
    static constexpr std::size_t kMaximumActions = 2;
    static constexpr std::size_t kMaximumQuestions = 2;
    static constexpr std::size_t kMaximumLines = 6;

    // What the summary sheet shows when no line qualifies.
    static constexpr std::string_view kEmptyMessage = "Completed captions will appear in your summary.";
    static constexpr std::string_view kProposedFileName = "Ondine Summary.txt";

    // `lines` in conversation order: the ledger's history, then its current line.
    explicit ConversationSummary(std::span<const CaptionLine> lines);

    const std::vector<CaptionLine>& highlights() const { return highlights_; }
    const std::vector<CaptionLine>& actions() const { return actions_; }
    const std::vector<CaptionLine>& questions() const { return questions_; }
    bool empty() const { return highlights_.empty() && actions_.empty() && questions_.empty(); }

    // The non-empty lists with their titles: highlights, action items, questions.
    std::vector<Group> groups() const;
    // The summary as text with LF line ends and no final line end; what Copy
    // and Save hand out. Empty for an empty summary.
    std::string plainText() const;
    // Writes plainText to `path` in UTF-8, replacing any file there atomically;
    // returns the system's description of a failure, or nothing on success.
    std::optional<std::string> save(const std::filesystem::path& path) const;

    // The text a reader of the subtitle language sees first: the finished
    // translation when there is one, else the spoken text.
    static const std::string& readingText(const CaptionLine& line);
    // The spoken text, when it differs from the finished translation shown as
    // the reading text; shown beneath it so the original words stay visible.
    static std::optional<std::string> otherLanguage(const CaptionLine& line);

private:
    std::vector<CaptionLine> highlights_;
    std::vector<CaptionLine> actions_;
    std::vector<CaptionLine> questions_;
};

}  // namespace ondine
