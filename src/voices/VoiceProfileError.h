/*
 * An exception that carries one sentence for the user about saved voices; the fixed sentences that
 * the saved-voice code throws are kept here as constants.
 */
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace ondine {

// Why a saved voice could not be saved, changed, forgotten or read: one
// sentence for the user.
class VoiceProfileError : public std::exception {
public:
    // Any text is accepted, not only the constants below.
    explicit VoiceProfileError(std::string message) : message_(std::move(message)) {}

    const std::string& errorDescription() const { return message_; }
    // The pointer points into message_, so it is valid only while this error object lives.
    const char* what() const noexcept override { return message_.c_str(); }

    // The sentences of the saved voices.
    static constexpr std::string_view fileTooLarge = "The saved voice file is too large to read.";
    static constexpr std::string_view incompatibleFile = "The saved voice file is incompatible with this speaker model.";
    // The limits in this sentence and the next two match SavedVoicesFile's kLongestName,
    // kMaximumVoices and kMaximumReferences, so changing a limit means changing its sentence.
    static constexpr std::string_view badName = "Enter a name of up to 80 characters.";
    static constexpr std::string_view tooManyVoices = "You can save up to 64 voices.";
    static constexpr std::string_view duplicateName = "A saved voice already has this name.";
    static constexpr std::string_view nameNotUnique = "Choose a unique name for this saved voice.";
    static constexpr std::string_view voiceGone = "This saved voice no longer exists.";
    static constexpr std::string_view voiceFull = "This voice already has twelve saved samples.";
    static constexpr std::string_view notOneVoice = "Select completed captions from one voice.";
    static constexpr std::string_view alreadyAdded = "One of these captions has already been added to this voice.";
    static constexpr std::string_view tooLittleSpeech = "Select at least six seconds of clear speech from this speaker.";
    static constexpr std::string_view inconsistentSelection =
        "The selected captions lack consistent single-speaker evidence.";
    static constexpr std::string_view doesNotMatchVoice =
        "This sample does not consistently match the selected saved voice.";

private:
    std::string message_;
};

}  // namespace ondine
