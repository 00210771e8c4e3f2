#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PreferencesStore.h"
#include "ui/Rect.h"

namespace ondine {

// Where the floating captions panel sits and how big it is. The panel's
// owner keeps the window and one OverlayGeometry (which remembers whether the
// panel is expanded); these rules turn the window's frame, the content's
// height and the screen's visible frame (the screen without panels and docks,
// `QScreen::availableGeometry()`) into the frame to set. All frames are in
// desktop coordinates with y growing downwards (Rect). `visible` is absent
// when no screen is known.
//
// The panel grows upwards: the caption sits on the bottom edge, near where
// people look for subtitles, and new rows push the top edge up rather than
// pushing the newest text down.
class OverlayGeometry {
public:
    static constexpr double kMinimumWidth = 350;
    static constexpr double kMinimumHeight = 88;  // the header and one row of each lane
    static constexpr double kPreferredWidth = 900;
    static constexpr double kScreenMargin = 24;  // kept free beside a panel on a narrow screen
    static constexpr double kBottomGap = 48;     // between the default panel and the screen's bottom
    static constexpr double kWidthLimitWithoutScreen = 4096;
    // Saved frames further out than this are not a real desktop; they would
    // also overflow the integer geometry of the window system.
    static constexpr double kLargestCoordinate = 1'000'000;
    // About the height of a panel with a caption in both lanes: where a new
    // panel goes is judged by the room it will take once people speak.
    static constexpr double kCaptionHeight = 200;

    // The width of a newly opened panel: 900, or less on a narrow screen.
    static double initialWidth(const std::optional<Rect>& visible);

    // A new panel's frame without a saved one: initial width, minimum height,
    // centred horizontally with its bottom 48 above the visible bottom. Without
    // a screen it sits at the origin.
    //
    // `keepClear` is what the panel should not cover (the main window's
    // Start and Stop row): when the panel at the bottom would cover it once
    // grown to kCaptionHeight and the top of the screen leaves it clear, the
    // panel starts at the top instead.
    static Rect defaultFrame(const std::optional<Rect>& visible, const std::optional<Rect>& keepClear = std::nullopt);

    // Of the screens' visible frames, the one a saved frame is on (the one it
    // overlaps most), so that a panel saved on a second monitor comes back
    // there; `fallback` (the primary screen's) when it is on none.
    static std::optional<Rect> screenFor(const std::optional<Rect>& saved, const std::vector<Rect>& screens,
                                         const std::optional<Rect>& fallback);

    // The frame `present` gives the panel: the saved frame when it is usable
    // (well-formed, at least the minimum width, and enough of it on the visible
    // frame to be seen and dragged), otherwise the default frame; then fitted
    // to the minimum height as `resized` would (the content reports its real
    // height once it is laid out).
    static Rect presentedFrame(const std::optional<Rect>& saved, const std::optional<Rect>& visible,
                               const std::optional<Rect>& keepClear = std::nullopt);

    // Whether a saved frame may be restored on this screen: finite, positive,
    // within kLargestCoordinate, and overlapping the visible frame by at least
    // 48 × 24 points (a grabbable part of the panel).
    static bool isUsableSavedFrame(const Rect& saved, const std::optional<Rect>& visible);

    // The frame for a content height: at least the minimum height, whole
    // points; nothing when the change is below one point. The bottom edge
    // stays, the panel grows upwards; if the top would pass the visible top,
    // the panel moves down to it, but its bottom never goes below the visible
    // bottom.
    static std::optional<Rect> resized(const Rect& frame, double contentHeight, const std::optional<Rect>& visible);
    // The same for the content's reports: nothing while expanded, where the
    // panel fills the screen whatever its content.
    std::optional<Rect> resize(const Rect& frame, double contentHeight, const std::optional<Rect>& visible) const;

    // What the user may do by resizing the window with the window system:
    // change the width, not below the minimum; the height stays.
    static Size userResize(const Rect& current, Size proposed);

    // The width while the resize grip is dragged: the width at the start plus
    // the pointer's horizontal movement since, at most up to the visible
    // frame's right edge (4096 without a screen), at least the minimum width.
    static double gripWidth(const Rect& startFrame, double pointerMovement, const std::optional<Rect>& visible);

    // --- The saved frame -------------------------------------------------
    // Preferences key of the saved frame; its value is a string of four
    // numbers "x y width height".
    static constexpr std::string_view kFrameKey = "FloatingSubtitles";

    static std::string serializeFrame(const Rect& frame);
    // The frame a saved string holds; nothing for anything else than four
    // finite numbers with a positive width and height.
    static std::optional<Rect> parseFrame(std::string_view saved);
    // The stored frame, or nothing when none is stored or it is malformed.
    static std::optional<Rect> loadFrame(const PreferencesStore& preferences);
    // Stores the frame; the failure as one sentence, or nothing when stored.
    static std::optional<std::string> saveFrame(PreferencesStore& preferences, const Rect& frame);

    // --- Expanding to fill the screen -------------------------------------
    // The frame before expanding is kept so that restoring, closing and
    // dismissing give it back.
    bool isExpanded() const { return unexpandedFrame_.has_value(); }
    const std::optional<Rect>& unexpandedFrame() const { return unexpandedFrame_; }
    // The frame to set when expanding: the screen's visible frame. Nothing
    // when already expanded or no screen is known. Remembers `current`.
    std::optional<Rect> expand(const Rect& current, const std::optional<Rect>& visible);
    // The frame to set when restoring (also before closing or dismissing):
    // the one remembered. Nothing when not expanded.
    std::optional<Rect> restore();
    // The frame worth saving for the next launch: while expanded, the one to
    // restore, so that a panel never reopens filling the screen.
    Rect frameToSave(const Rect& current) const { return unexpandedFrame_.value_or(current); }

private:
    std::optional<Rect> unexpandedFrame_;
};

}  // namespace ondine
