#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/MainQueue.h"
#include "ui/Rect.h"

namespace ondine {

// The toolkit-free part of the tracked caption view: a caption text with an
// optional dimmed prefix and the reading marker (a small walking cat) right
// behind its newest word, so the reader's eye finds where the speech is.
struct TrackedCaptionText {
    // Shown while a line has no words yet; a marker behind it would point at nothing.
    static constexpr std::string_view kPlaceholder = "\u2026";

    // Width in points of the marker cell behind a text of point size
    // `fontSize`: the cat (at least 15 points wide) and a gap before it.
    static double markerWidth(double fontSize);

    // Whether the shown text `shown` gets the marker: the view tracks the
    // latest word, and there is a word to track.
    static bool showsMarker(bool tracksLatestWord, std::string_view shown);

    // A text split into its dimmed beginning (the part from older captions)
    // and the rest in the normal colour; `dimmed` + `normal` is the text.
    struct DimmedSplit {
        std::string dimmed;
        std::string normal;

        friend bool operator==(const DimmedSplit&, const DimmedSplit&) = default;
    };
    // How `text` is coloured: dimmed up to `dimmedPrefix` when there is a
    // dimmed colour and `text` still begins with the prefix (all of it when
    // the prefix covers the text), otherwise not dimmed at all.
    static DimmedSplit dimmedSplit(std::string_view text, std::string_view dimmedPrefix, bool hasDimmedColor);

    // The key of a prepared marker image: the font size in its shortest
    // decimal form with at least one fractional digit, "-", the pose
    // (19 and 2 → "19.0-2", 21.5 and 3 → "21.5-3").
    static std::string markerCacheKey(double fontSize, int pose);

    // Where the cat is drawn in a prepared marker image for a font size and a
    // sprite frame of `frameSize` pixels.
    struct MarkerGeometry {
        double catWidth = 0;     // at least 15 points, growing with the font
        double cellWidth = 0;    // = markerWidth(fontSize): the cat and the gap before it
        double catHeight = 0;    // keeps the frame's aspect ratio
        int pixelWidth = 0;      // of the bitmap, drawn at twice the point size
        int pixelHeight = 0;
        Rect catRect;            // in points within the bitmap (y downwards): at its right end, on its bottom

        friend bool operator==(const MarkerGeometry&, const MarkerGeometry&) = default;
    };
    // Nothing for an empty or malformed frame size (the view then draws the
    // plain sprite).
    static std::optional<MarkerGeometry> markerGeometry(double fontSize, Size frameSize);

    // The marker's walking run: each time another word is shown, the cat
    // takes five steps, then rests (pose 0). Poses 1–4 are the walking cycle;
    // a run cut short by the next word leaves the pose where it was and the
    // next run continues the cycle from there. With reduced motion it rests.
    // Main queue only.
    class Walk {
    public:
        static constexpr int kSteps = 5;
        static constexpr std::chrono::milliseconds kStepInterval{65};
        static constexpr int kWalkingPoses = 4;

        explicit Walk(MainQueue& queue);
        // Cancels the run; the change handler is not called again.
        ~Walk();
        Walk(const Walk&) = delete;
        Walk& operator=(const Walk&) = delete;

        // Called whenever pose() changes. It must not destroy this object.
        void setChangeHandler(std::function<void()> changed);

        // The view shows `shown` (the revealed prefix): a run starts when it
        // differs from the last one while the marker shows; when the marker
        // does not show, a running run stops.
        void follow(std::string_view shown, bool tracksLatestWord, bool reduceMotion);
        // The reduced-motion setting changed: the cat rests from now on.
        void setReduceMotion(bool reduceMotion);

        // The pose to draw: 0 resting (always while motion is reduced), 1–4 walking.
        int pose() const;

        struct State;

    private:
        std::shared_ptr<State> state_;
    };
};

}  // namespace ondine
