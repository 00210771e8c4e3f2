#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ledger/CaptionLedger.h"
#include "ledger/CaptionLine.h"
#include "ledger/CaptionRows.h"
#include "platform/MainQueue.h"
#include "platform/Uuid.h"
#include "ui/CaptionTrackerLane.h"
#include "ui/FloatingCaptionFlow.h"
#include "vocabulary/CapturePhase.h"

namespace ondine {

// What the idle expiry of the floating panel watches: the line the panel
// follows and the newest piece of the translation lane. Whenever it changes
// the hold starts over.
struct FloatingCueRevision {
    std::optional<CaptionLine> current;
    std::optional<FloatingCaptionFlow::Piece> visibleTranslation;

    friend bool operator==(const FloatingCueRevision&, const FloatingCueRevision&) = default;
};

// The content of the floating captions panel and its idle expiry, without
// any toolkit: which line the panel follows, whether it shows it or a status
// line, the flow of both lanes, the lane the reading marker follows, and the
// clamped appearance settings. A caption that has been on screen long enough
// to read, with nothing new arriving, is hidden so that stale text does not
// linger over the user's work; it comes back only when it changes while its
// translation was still arriving.
//
// Main queue only. The view model calls refresh() after every change of the
// conversation and the setters when the controller's phase or the appearance
// settings change; it reads content() whenever the change handler runs.
class FloatingSubtitles {
public:
    // Sizes of the panel's texts at text scale 1, in points.
    static constexpr double kSourceFontSize = 21;
    static constexpr double kTranslationFontSize = 26;
    static constexpr double kTranslationIssueFontSize = 17;
    static constexpr double kStatusFontSize = 16;
    static constexpr double kMinimumTextScale = 0.8;
    static constexpr double kMaximumTextScale = 1.25;
    // The appearance sliders move the text scale and the background opacity
    // (0 to 1) in these steps.
    static constexpr double kTextScaleStep = 0.05;
    static constexpr double kOpacityStep = 0.05;
    // A caption still being recognised or translated stays this long without a change.
    static constexpr Duration kHoldWhileInProgress = std::chrono::seconds(12);
    // A finished caption stays as long as reading it takes, within these bounds.
    static constexpr double kReadingCharactersPerSecond = 15;
    static constexpr Duration kShortestHold = std::chrono::milliseconds(3500);
    static constexpr Duration kLongestHold = std::chrono::seconds(8);

    // Shown instead of the translation lane when the line's translation failed.
    static constexpr std::string_view kTranslationUnavailable = "Translation unavailable";

    // The conversation as the controller holds it now: its history (oldest
    // first) and current line, valid until the conversation next changes.
    using Conversation = std::function<CaptionRows()>;

    // Everything the panel shows, recomputed on each refresh.
    struct Content {
        // Whether the followed line is shown (the lanes) or the status line.
        bool show = false;
        // The line the panel follows, shown or not: its speaker is named above
        // the lanes, its translation issue replaces the translation lane.
        std::optional<CaptionLine> line;
        // The lanes; both empty while the status line is shown.
        FloatingCaptionFlow flow;
        // The lane the reading marker follows; none while the cat is off or
        // both lanes are empty.
        std::optional<CaptionTrackerLane> markerLane;
        // The cat rests in the header when it is on and follows no lane.
        bool showsRestingCat = false;
        // "Subtitles stopped", "Starting subtitles…", "Listening…" or the
        // controller's stop status; shown while `show` is false.
        std::string statusText;
        double textScale = 1;          // clamped to [0.8, 1.25]
        double backgroundOpacity = 1;  // clamped to [0, 1]

        // Whether the translation lane gives way to kTranslationUnavailable.
        bool showsTranslationIssue() const { return show && line && line->translationIssue.has_value(); }
    };

    // `conversation` is read on every refresh and when a hold ends.
    // `initialIdleID` is the id of a line that must never be shown: the
    // current line of a previous run when the panel opens between runs.
    FloatingSubtitles(MainQueue& queue, Conversation conversation, std::optional<Uuid> initialIdleID);
    // The same over a ledger that outlives this object.
    FloatingSubtitles(MainQueue& queue, const CaptionLedger& ledger, std::optional<Uuid> initialIdleID);
    // Cancels the idle expiry; the change handler is not called again.
    ~FloatingSubtitles();
    FloatingSubtitles(const FloatingSubtitles&) = delete;
    FloatingSubtitles& operator=(const FloatingSubtitles&) = delete;

    // Called after every recomputation of the content: from refresh(), the
    // setters, and when idle expiry hides or brings back a line. It must not
    // destroy this object.
    void setChangeHandler(std::function<void()> changed);

    // The conversation changed: recompute, and restart the hold when the
    // followed line or the newest translation piece changed.
    void refresh();

    // The controller's state and the appearance settings, as they change.
    void setPhase(CapturePhase phase);
    void setStopStatus(std::string stopStatus);
    void setShowCat(bool showCat);
    void setTextScale(double textScale);
    void setBackgroundOpacity(double opacity);

    const Content& content() const;
    const std::optional<Uuid>& initialIdleID() const;
    // The snapshot of the line idle expiry hid, if any.
    const std::optional<CaptionLine>& expired() const;
    // The line at or before which the flow does not reach, if any.
    const std::optional<Uuid>& expiredContextID() const;

    // How long `line` stays on screen without a change: 12 s while it or its
    // translation is in progress; once both are final, the time to read the
    // longer of its original and shown translation at 15 characters a
    // second, within 3.5–8 s.
    static Duration holdTime(const CaptionLine& line);
    // Settings as drawn: out-of-range values are clamped, values that are not
    // numbers fall back to the defaults.
    static double clampedTextScale(double textScale);
    static double clampedOpacity(double opacity);
    static std::string statusText(CapturePhase phase, std::string_view stopStatus);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace ondine
