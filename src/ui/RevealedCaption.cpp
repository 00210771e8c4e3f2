/*
 * Keeps three strings in step: the target text, the prefix the reveal has shown so far, and the
 * string to draw. update() and the reveal's callback both recompute the drawn string and call the
 * change handler only when it actually differs. A reveal run restarts only when the text or the
 * effective animation changes, so repeating the same inputs leaves a run going.
 */
#include "ui/RevealedCaption.h"

#include <utility>

namespace ondine {

RevealedCaption::RevealedCaption(MainQueue& queue, std::string text, bool animated, bool reduceMotion)
    : queue_(queue), text_(std::move(text)), animated_(animated), reduceMotion_(reduceMotion) {
    recomputeShown();
    start();
}

void RevealedCaption::setChangeHandler(std::function<void()> changed) { changed_ = std::move(changed); }

void RevealedCaption::update(std::string text, bool animated, bool reduceMotion) {
    assertOnMainQueue(queue_);
    text_ = std::move(text);
    animated_ = animated;
    reduceMotion_ = reduceMotion;
    const std::string before = shown_;
    recomputeShown();
    // Compares effective animation, so toggling `animated` while reduced motion stays on keeps the
    // same identity and restarts nothing.
    if (identity() != running_) start();
    if (shown_ != before && changed_) changed_();
}

void RevealedCaption::start() {
    running_ = identity();
    playback_.cancel();
    if (running_.animated && !running_.text.empty()) {
        // The reveal continues from what is visible now, so a revised text
        // keeps as many words on screen as before.
        playback_ = CaptionWordReveal::play(queue_, visible_, running_.text,
                                            [this](const std::string& shown) { setVisible(shown); });
    } else {
        // Without a run, the visible prefix jumps straight to the whole text.
        visible_ = running_.text;
        recomputeShown();
    }
}

void RevealedCaption::setVisible(std::string visible) {
    visible_ = std::move(visible);
    const std::string before = shown_;
    recomputeShown();
    if (shown_ != before && changed_) changed_();
}

void RevealedCaption::recomputeShown() {
    shown_ = animated_ && !reduceMotion_ ? CaptionWordReveal::startingText(visible_, text_) : text_;
}

}  // namespace ondine
