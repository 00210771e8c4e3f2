#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/MainQueue.h"
#include "ui/CaptionWordReveal.h"

namespace ondine {

// A growing caption shown word by word: when a recogniser result replaces the
// text with a longer one, the appended words appear one after another rather
// than all at once, which the eye can follow. With reduced motion, or when not
// animated, the whole text shows at once.
//
// Main queue only. The view builds its content from shownText() and redraws
// when the change handler runs.
class RevealedCaption {
public:
    // The identity of one reveal run: a new one cancels the running reveal
    // and starts another.
    struct Update {
        std::string text;
        bool animated = false;

        friend bool operator==(const Update&, const Update&) = default;
    };

    // Starts showing `text` (the first word of it when animated).
    RevealedCaption(MainQueue& queue, std::string text, bool animated, bool reduceMotion);
    // Cancels a reveal in progress; the change handler is not called again.
    ~RevealedCaption() = default;
    RevealedCaption(const RevealedCaption&) = delete;
    RevealedCaption& operator=(const RevealedCaption&) = delete;

    // Called whenever shownText() changes. It must not destroy this object.
    void setChangeHandler(std::function<void()> changed);

    // New inputs: restarts the reveal when the text or the effective
    // animation (animated and not reduced motion) changed.
    void update(std::string text, bool animated, bool reduceMotion);
    void setText(std::string text) { update(std::move(text), animated_, reduceMotion_); }
    void setAnimated(bool animated) { update(text_, animated, reduceMotion_); }
    void setReduceMotion(bool reduceMotion) { update(text_, animated_, reduceMotion); }

    const std::string& text() const { return text_; }
    bool animated() const { return animated_; }
    bool reduceMotion() const { return reduceMotion_; }
    // The prefix the reveal has shown so far; absent before the first step.
    const std::optional<std::string>& visible() const { return visible_; }
    // What to draw now: while revealing, the unchanged part of the text and
    // the words revealed so far; otherwise the whole text.
    const std::string& shownText() const { return shown_; }

private:
    Update identity() const { return {text_, animated_ && !reduceMotion_}; }
    void start();
    void setVisible(std::string visible);
    void recomputeShown();

    MainQueue& queue_;
    std::string text_;
    bool animated_;
    bool reduceMotion_;
    std::optional<std::string> visible_;
    std::string shown_;
    Update running_;
    std::function<void()> changed_;
    // Last member: destroyed first, so a reveal never outlives what it writes to.
    CaptionWordReveal::Playback playback_;
};

}  // namespace ondine
