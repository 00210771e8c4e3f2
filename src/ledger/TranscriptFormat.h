#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ledger/CaptionLine.h"

namespace ondine {

// The four documents a conversation can be saved as. The single-language
// formats carry finished translations only; the bilingual ones carry whatever
// text exists, drafts included, so an unfinished conversation can always be
// saved.
enum class TranscriptFormat { plainText, srt, bilingualText, bilingualSRT };

inline constexpr std::array<TranscriptFormat, 4> kAllTranscriptFormats{
    TranscriptFormat::plainText, TranscriptFormat::srt, TranscriptFormat::bilingualText,
    TranscriptFormat::bilingualSRT};

// Shown instead of saving when a format has nothing to write; never an empty file.
inline constexpr std::string_view kEmptyTranscriptMessage =
    "A completed translation is needed for this format. Choose bilingual text to save the current draft.";

// "txt" or "srt", without the dot.
std::string_view fileExtension(TranscriptFormat format);
// The export menu's entry for the format.
std::string_view menuTitle(TranscriptFormat format);
// The file name the save dialog proposes: "Ondine transcript." and the extension.
std::string proposedFileName(TranscriptFormat format);

// The complete file text for `lines` in the order given, with CR LF line ends;
// the empty string when no line qualifies for the format. `includeSpeakers`
// puts each line's speaker name in front of its text.
std::string render(TranscriptFormat format, std::span<const CaptionLine> lines, bool includeSpeakers);

// Renders and writes the transcript to `path` in UTF-8 without a byte-order
// mark, replacing any file there atomically. Returns the sentence to show on
// failure: kEmptyTranscriptMessage when the rendering is empty (nothing is
// written then), or the system's description of a failed write (the old file,
// if any, is left as it was).
std::optional<std::string> saveTranscript(TranscriptFormat format, std::span<const CaptionLine> lines,
                                          bool includeSpeakers, const std::filesystem::path& path);

// WebVTT, for players and caption tools that read it: the header, then one
// bilingual cue per line that has text (original above translation, drafts
// included, the speaker as a voice span when `includeSpeakers`). Cue texts
// are escaped, so a caption can never end a cue or start a tag.
std::string renderWebVTT(std::span<const CaptionLine> lines, bool includeSpeakers);
// The header every WebVTT file starts with, ending in its blank line.
std::string_view webVTTHeader();
// One cue of renderWebVTT, ending in its blank line; empty when the line has
// no text. Appending cues to the header keeps a file valid WebVTT.
std::string webVTTCue(const CaptionLine& line, bool includeSpeakers);

}  // namespace ondine
