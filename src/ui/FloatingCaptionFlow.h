#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/CaptionLine.h"
#include "platform/Uuid.h"
#include "ui/Typesetter.h"

namespace ondine {

// The model behind the floating captions panel: the most recent stretch of
// uninterrupted speech as two lanes of joined text (spoken language above,
// translation below), and each lane broken into rows with identities that
// survive the text growing. Computed from the conversation on every redraw.
class FloatingCaptionFlow {
public:
    // Limits that keep one rebuild cheap enough for every caption update.
    static constexpr std::size_t kHistoryLines = 12;
    static constexpr std::size_t kLaneUnits = 1800;            // UTF-16 units per lane, tested before adding
    static constexpr std::int64_t kPauseMilliseconds = 6000;  // a pause this long ends the flow

    // One caption line's contribution to a lane.
    struct Piece {
        Uuid id;  // the caption line's id
        std::string text;
        std::optional<Uuid> speakerID;

        friend bool operator==(const Piece&, const Piece&) = default;
    };

    // One display row of a lane.
    struct Row {
        // Where the row starts: in which piece, and how far into it (UTF-16
        // units). It stays the same while text after the row is appended.
        struct ID {
            Uuid phrase;
            std::size_t offset = 0;

            friend bool operator==(const ID&, const ID&) = default;
        };

        ID id;
        std::string text;          // trimmed of white space at both ends
        std::string dimmedPrefix;  // the part of `text` from pieces older than the newest

        friend bool operator==(const Row&, const Row&) = default;
    };

    // The joined text of one lane. `starts[k]` is where `pieces[k].text`
    // begins in `text`, in UTF-16 units; pieces with empty text are dropped.
    class Lane {
    public:
        Lane() = default;
        Lane(std::string language, const std::vector<Piece>& pieces);

        const std::string& language() const { return language_; }
        const std::vector<Piece>& pieces() const { return pieces_; }
        const std::vector<std::size_t>& starts() const { return starts_; }
        const std::string& text() const { return text_; }

        // Breaks `text` (this lane's text or a prefix of it, as revealed so far)
        // into rows `width` points wide, less the room kept for the reading
        // marker. Row identities and dimming refer to this lane's pieces.
        std::vector<Row> rows(std::string_view text, const Typesetter& typesetter, double width,
                              double markerWidth) const;

    private:
        std::string language_;
        std::vector<Piece> pieces_;
        std::vector<std::size_t> starts_;
        std::string text_;
    };

    // The line the panel follows and the history before it.
    struct VisibleTail {
        std::optional<CaptionLine> line;
        std::span<const CaptionLine> history;  // a part of the history passed in
    };

    FloatingCaptionFlow() = default;
    // `history` is oldest first. The flow never reaches back to or past the
    // line whose id is `after`.
    FloatingCaptionFlow(std::span<const CaptionLine> history, const std::optional<CaptionLine>& current,
                        const std::optional<Uuid>& after = std::nullopt);

    // When the current line's speaker is hidden from the panel, the panel
    // follows the most recent visible line instead, if it ended less than a
    // pause before the current line began.
    static VisibleTail visibleTail(std::span<const CaptionLine> history, const std::optional<CaptionLine>& current);

    const Lane& source() const { return source_; }
    const Lane& translation() const { return translation_; }

private:
    Lane source_;
    Lane translation_;
};

}  // namespace ondine

template <>
struct std::hash<ondine::FloatingCaptionFlow::Row::ID> {
    std::size_t operator()(const ondine::FloatingCaptionFlow::Row::ID& id) const noexcept {
        return std::hash<ondine::Uuid>()(id.phrase) ^ (std::hash<std::size_t>()(id.offset) * 0x9E3779B97F4A7C15ull);
    }
};
