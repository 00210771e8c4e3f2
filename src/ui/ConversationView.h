#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vocabulary/CaptionLanguage.h"
#include "vocabulary/CapturePhase.h"
#include "vocabulary/RecognitionBackend.h"

namespace ondine {

// The rules of the conversation area's header and of what its body shows,
// without any toolkit. The view model copies the controller's state into
// the fields and binds the header and the body to the results.
struct ConversationView {
    static constexpr std::string_view kTitle = "Conversation";
    static constexpr std::string_view kSetUpWhisper = "Set up Whisper";
    static constexpr std::string_view kChooseLanguages = "Choose languages, then Start";
    // The language of the built-in sample recording.
    static constexpr CaptionLanguage kSampleLanguage = CaptionLanguage::spanish;

    // --- The controller's state --------------------------------------------
    CapturePhase phase = CapturePhase::idle;
    RecognitionBackend engine = RecognitionBackend::whisper;
    bool isModelReady = false;
    bool hasLines = false;  // a current line or any history
    CaptionLanguage spoken = CaptionLanguage::spanish;
    CaptionLanguage target = CaptionLanguage::english;
    bool autoDetectActive = false;
    // The subtitle language of the sample run under way, if one is.
    std::optional<CaptionLanguage> activeSampleTarget;
    bool showOverlay = false;

    // The language pair under the title: "Spanish → " and the sample's
    // subtitle language during a sample run (whatever was chosen), otherwise
    // "Auto-detect" or the spoken language, " → ", the subtitle language.
    std::string languagePair() const;

    // "Summary" and "Save transcript": not while the conversation is empty.
    bool summaryEnabled() const;
    bool saveTranscriptEnabled() const;
    // "Clear conversation": not while empty, and only between runs.
    bool clearEnabled() const;

    // The floating captions button: selected while the panel is shown, read
    // aloud as "On" or "Off", and pressing it asks for the opposite.
    std::string floatingCaptionsValue() const;
    bool floatingCaptionsRequest() const;

    // What the body shows.
    enum class Body {
        transcript,         // the cards
        setUpWhisper,       // the "Set up Whisper" card with the model picker and actions
        chooseLanguages,    // "Choose languages, then Start"
        waitingForCaption,  // a run without captions yet: the resting cat and the run's status
    };
    Body body() const;
};

}  // namespace ondine
