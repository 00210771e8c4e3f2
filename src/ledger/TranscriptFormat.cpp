/*
 * Turns caption lines into transcript files in four formats and into WebVTT, and saves them.
 * render walks the lines once, drops those the format does not take, and writes each kept line's
 * time, optional speaker and texts with CR LF ends; every text first passes through singleLine.
 * The WebVTT functions build cues one at a time, escaping markup, so cues can be appended to a
 * header as captions arrive.
 */
#include "ledger/TranscriptFormat.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "platform/AtomicFile.h"
#include "platform/Text.h"

namespace ondine {

namespace {

// Captions may hold line breaks and ragged spacing from the recogniser; every
// format writes one caption text as one line, so pieces between line breaks
// are trimmed and joined with single spaces (spaces inside a piece stay).
std::string singleLine(std::string_view text) {
    // Most captions are already one clean line; keep those as they are.
    const auto isPlain = [](char c) {
        // Printable ASCII only; tabs, control characters and every multi-byte UTF-8 sequence send
        // the text down the slower path.
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x7F;
    };
    const bool untrimmed = !text.empty() && (text.front() == ' ' || text.back() == ' ');
    if (!untrimmed && std::all_of(text.begin(), text.end(), isPlain)) return std::string(text);
    const std::u32string scalars = text::decodeUtf8(text);
    std::u32string joined;
    joined.reserve(scalars.size());
    std::size_t pieceStart = 0;
    // i runs one past the end so the last piece is closed too; example: "a \n\n b" gives the
    // pieces "a ", "" and " b", the empty one adds nothing, and the result is "a b".
    for (std::size_t i = 0; i <= scalars.size(); ++i) {
        if (i < scalars.size() && !text::isNewline(scalars[i])) continue;
        std::size_t begin = pieceStart;
        std::size_t end = i;
        while (begin < end && text::isHorizontalWhitespace(scalars[begin])) ++begin;
        while (end > begin && text::isHorizontalWhitespace(scalars[end - 1])) --end;
        if (begin < end) {
            if (!joined.empty()) joined.push_back(U' ');
            joined.append(scalars, begin, end - begin);
        }
        pieceStart = i + 1;
    }
    return text::encodeUtf8(joined);
}

// Hours are not wrapped at 24: a long recording reads 100:00:00 and on.
std::string clock(std::int64_t milliseconds) {
    // Negative times are clamped to zero; example: 3,723,004 ms gives hours 1, minutes 2 and
    // seconds 3, so "01:02:03".
    const long long ms = std::max<std::int64_t>(milliseconds, 0);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld", ms / 3'600'000, (ms / 60'000) % 60, (ms / 1'000) % 60);
    return buffer;
}

// The clock, then `separator` and three-digit milliseconds: SRT passes "," and the other formats
// ".", so 3,723,004 ms becomes "01:02:03,004" or "01:02:03.004".
std::string timestamp(std::int64_t milliseconds, std::string_view separator) {
    const long long ms = std::max<std::int64_t>(milliseconds, 0);
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%03lld", ms % 1'000);
    std::string text = clock(ms);
    text += separator;
    text += buffer;
    return text;
}

bool isBilingual(TranscriptFormat format) {
    return format == TranscriptFormat::bilingualText || format == TranscriptFormat::bilingualSRT;
}

bool isSubtitles(TranscriptFormat format) {
    return format == TranscriptFormat::srt || format == TranscriptFormat::bilingualSRT;
}

// Cue text may hold neither markup nor the "-->" that would end a cue.
std::string escapedCueText(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

}  // namespace

std::string_view fileExtension(TranscriptFormat format) { return isSubtitles(format) ? "srt" : "txt"; }

std::string_view menuTitle(TranscriptFormat format) {
    switch (format) {
        case TranscriptFormat::plainText: return "Save as text\u2026";
        case TranscriptFormat::srt: return "Save as subtitles (.srt)\u2026";
        case TranscriptFormat::bilingualText: return "Save bilingual text\u2026";
        case TranscriptFormat::bilingualSRT: return "Save bilingual subtitles\u2026";
    }
    throw std::logic_error("unknown transcript format");
}

std::string proposedFileName(TranscriptFormat format) {
    return "Ondine transcript." + std::string(fileExtension(format));
}

std::string render(TranscriptFormat format, std::span<const CaptionLine> lines, bool includeSpeakers) {
    static constexpr std::string_view kLineEnd = "\r\n";
    const bool bilingual = isBilingual(format);
    std::string out;
    std::size_t kept = 0;

    for (const CaptionLine& line : lines) {
        // Only the bilingual formats read the spoken text, so the others skip its cleanup.
        const std::string spoken = bilingual ? singleLine(line.original) : std::string();
        const std::string translation = singleLine(line.translated);
        // Bilingual formats skip a line only when both texts are empty. Single-language formats
        // need the line and its translation both final, and a translation that is still non-empty
        // after cleanup.
        if (bilingual) {
            if (spoken.empty() && translation.empty()) continue;
        } else if (!line.isFinal || !line.translationFinal || translation.empty()) {
            continue;
        }

        // Entries are separated here, not terminated: plain text puts one line end between them
        // and the other formats a blank line. The terminator is added after the loop.
        if (kept > 0) out += format == TranscriptFormat::plainText ? "\r\n" : "\r\n\r\n";
        const std::string* speaker = includeSpeakers && line.speaker ? &line.speaker->name : nullptr;

        switch (format) {
            case TranscriptFormat::plainText:
                out += "[" + clock(line.startMilliseconds) + "] ";
                if (speaker) out += *speaker + ": ";
                out += translation;
                break;
            case TranscriptFormat::bilingualText:
                out += "[" + timestamp(line.startMilliseconds, ".") + "]";
                if (speaker) out += " " + *speaker;
                if (!spoken.empty()) out += std::string(kLineEnd) + line.spokenLabel + ": " + spoken;
                if (!translation.empty()) out += std::string(kLineEnd) + line.targetLabel + ": " + translation;
                break;
            case TranscriptFormat::srt:
            case TranscriptFormat::bilingualSRT: {
                // Every cue lasts at least one millisecond, whatever the record says.
                const std::int64_t start = std::max<std::int64_t>(line.startMilliseconds, 0);
                // Example: a start of -40 becomes 0 and an end of 0 becomes 1, giving 00:00:00,000
                // --> 00:00:00,001.
                const std::int64_t end = std::max(line.endMilliseconds, start + 1);
                // Cue numbers count kept lines from 1, so they stay consecutive however many lines
                // were skipped.
                out += std::to_string(kept + 1);
                out += kLineEnd;
                out += timestamp(start, ",") + " --> " + timestamp(end, ",");
                bool first = true;
                auto addText = [&](const std::string& textLine) {
                    out += kLineEnd;
                    // The speaker name goes in front of the cue's first text line only.
                    if (first && speaker) out += *speaker + ": ";
                    out += textLine;
                    first = false;
                };
                if (format == TranscriptFormat::bilingualSRT && !spoken.empty()) addText(spoken);
                if (!translation.empty()) addText(translation);
                break;
            }
        }
        ++kept;
    }

    // No kept line yields the empty string, which saveTranscript treats as nothing to write.
    if (kept == 0) return {};
    // Subtitle files end with the blank line that closes the last cue; text files end with one
    // line end.
    out += isSubtitles(format) ? "\r\n\r\n" : "\r\n";
    return out;
}

std::string_view webVTTHeader() { return "WEBVTT\r\n\r\n"; }

std::string webVTTCue(const CaptionLine& line, bool includeSpeakers) {
    const std::string spoken = singleLine(line.original);
    std::string translation = singleLine(line.displayTranslation());
    // When source and target language match and the texts are equal, the translation is dropped so
    // the same words are not shown twice.
    if (line.sourceMatchesTarget && translation == spoken) translation.clear();
    // An empty cue lets renderWebVTT, and callers appending cues, pass over lines without text
    // with no special case.
    if (spoken.empty() && translation.empty()) return {};
    const std::int64_t start = std::max<std::int64_t>(line.startMilliseconds, 0);
    const std::int64_t end = std::max(line.endMilliseconds, start + 1);
    std::string cue = timestamp(start, ".") + " --> " + timestamp(end, ".") + "\r\n";
    // The voice span names the speaker for every text line of the cue.
    const std::string voice =
        includeSpeakers && line.speaker ? "<v " + escapedCueText(singleLine(line.speaker->name)) + ">" : std::string();
    if (!spoken.empty()) cue += voice + escapedCueText(spoken) + "\r\n";
    if (!translation.empty()) cue += voice + escapedCueText(translation) + "\r\n";
    cue += "\r\n";
    return cue;
}

std::string renderWebVTT(std::span<const CaptionLine> lines, bool includeSpeakers) {
    std::string out(webVTTHeader());
    for (const CaptionLine& line : lines) out += webVTTCue(line, includeSpeakers);
    return out;
}

std::optional<std::string> saveTranscript(TranscriptFormat format, std::span<const CaptionLine> lines,
                                          bool includeSpeakers, const std::filesystem::path& path) {
    const std::string text = render(format, lines, includeSpeakers);
    // Returns before any file is created, so an existing file at `path` is left untouched.
    if (text.empty()) return std::string(kEmptyTranscriptMessage);
    return writeFileAtomically(path, text);
}

}  // namespace ondine
