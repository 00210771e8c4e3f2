/*
 * Derives the conversation header's texts and button states, and chooses the body to show, purely
 * from the fields copied into ConversationView.
 */
#include "ui/ConversationView.h"

namespace ondine {

std::string ConversationView::languagePair() const {
    // U+2192 between spaces.
    static constexpr std::string_view kArrow = " \u2192 ";
    // During a sample run, the pair starts from the sample's language whatever spoken or
    // auto-detect says.
    if (activeSampleTarget) return kSampleLanguage.title() + std::string(kArrow) + activeSampleTarget->title();
    std::string pair = autoDetectActive ? "Auto-detect" : spoken.title();
    pair += kArrow;
    pair += target.title();
    return pair;
}

bool ConversationView::summaryEnabled() const { return hasLines; }

bool ConversationView::saveTranscriptEnabled() const { return hasLines; }

bool ConversationView::clearEnabled() const { return hasLines && phase == CapturePhase::idle; }

std::string ConversationView::floatingCaptionsValue() const { return showOverlay ? "On" : "Off"; }

bool ConversationView::floatingCaptionsRequest() const { return !showOverlay; }

// The checks run in order, so existing lines always show the transcript even without a ready
// whisper model. Only an empty conversation shows the setup card, and that check comes before the
// idle check.
ConversationView::Body ConversationView::body() const {
    if (hasLines) return Body::transcript;
    if (engine == RecognitionBackend::whisper && !isModelReady) return Body::setUpWhisper;
    if (phase == CapturePhase::idle) return Body::chooseLanguages;
    return Body::waitingForCaption;
}

}  // namespace ondine
