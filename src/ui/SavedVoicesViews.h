#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/CaptionLedger.h"
#include "ledger/CaptionRows.h"
#include "ledger/ParticipantColor.h"
#include "platform/Uuid.h"
#include "voices/SavedVoiceProfile.h"
#include "voices/SavedVoices.h"
#include "voices/SpeakerEvidence.h"

namespace ondine {

// The saved voices list, without any toolkit: its texts, enablement and the
// forget flow. The store does the work; the view shows its errors as worded.
class SavedVoicesList {
public:
    static constexpr std::string_view kTitle = "Saved voices";
    static constexpr std::string_view kDone = "Done";
    static constexpr std::string_view kMatching = "Match saved voices";
    static constexpr std::string_view kExplanation =
        "With Voices on, clear speech can be labeled with a saved name in future conversations.";
    static constexpr std::string_view kNoVoices = "No saved voices";
    static constexpr std::string_view kAddSample = "Add sample";
    static constexpr std::string_view kRemember = "Remember a voice…";
    static constexpr std::string_view kForgetMessage = "This removes the saved voice signature from this computer.";
    static constexpr std::string_view kForgetVoice = "Forget voice";
    static constexpr std::string_view kCancel = "Cancel";

    // "Remember a voice…": not once the file holds as many voices as it can.
    static bool rememberEnabled(std::size_t voices);
    // "Add sample": not for a voice that holds as many samples as it can.
    static bool addSampleEnabled(const SavedVoiceProfile& voice);
    static std::string editHelp(const SavedVoiceProfile& voice);
    static std::string forgetHelp(const SavedVoiceProfile& voice);

    // --- View state ------------------------------------------------------------
    std::optional<SavedVoiceProfile> removal;  // awaiting confirmation
    std::optional<std::string> notice;         // why the last forget failed

    // The orange line: the last forget's failure, else the file's.
    std::optional<std::string> message(const std::optional<std::string>& fileError) const;
    // "Forget " + name + "?".
    std::string forgetTitle() const;
    void askForget(const SavedVoiceProfile& voice);
    // "Forget voice": forgets it, or keeps the store's sentence in `notice`.
    void confirmForget(SavedVoices& store, CaptionLedger& ledger);
    void dismissForget();
};

// The sheet that saves a new voice from this conversation's captions, or
// adds samples to a saved one. A selection always belongs to one speaker
// cluster: once a caption is checked, captions of other clusters cannot be.
class VoiceSampleSelection {
public:
    static constexpr std::string_view kExplanation =
        "Choose at least six seconds of clear speech from one person. Saving stores a numerical voice signature on "
        "this computer.";
    static constexpr std::string_view kNoCandidates =
        "Turn on Voices before a conversation. Completed captions with consistent speech appear here.";
    static constexpr std::string_view kCancel = "Cancel";

    // A caption that can be chosen: one with evidence.
    struct Candidate {
        Uuid line;
        std::string text;    // the caption's original text
        std::string detail;  // the speaker, " · ", the voiced seconds
        int cluster = 0;

        friend bool operator==(const Candidate&, const Candidate&) = default;
    };

    // `voice`: the saved voice to add samples to; none to remember a new one.
    explicit VoiceSampleSelection(std::optional<SavedVoiceProfile> voice = std::nullopt);

    bool creating() const { return !voice_; }
    const std::optional<SavedVoiceProfile>& voice() const { return voice_; }
    std::string heading() const;
    std::string_view saveTitle() const;

    // The conversation's captions (history, then the current line) that have evidence.
    static std::vector<Candidate> candidates(CaptionRows rows, const std::map<Uuid, SpeakerEvidence>& evidence);
    // Whether a candidate's checkbox can be used with the selection as it is.
    bool selectable(const Candidate& candidate) const;
    bool checked(const Candidate& candidate) const { return selected.contains(candidate.line); }
    // Checks or unchecks a candidate; a candidate of another cluster is refused.
    void setChecked(const Candidate& candidate, bool on);

    // "%.1f seconds selected".
    static std::string secondsText(double seconds);
    // At least six voiced seconds and, for a new voice, a name.
    bool canSave(double acceptedSeconds) const;
    // Saves through the store; false with `issue` set to the store's sentence.
    bool save(SavedVoices& store);

    // --- View state ------------------------------------------------------------
    std::string name;
    ParticipantColor color = ParticipantColor::violet;
    std::set<Uuid> selected;
    std::optional<std::string> issue;

private:
    std::optional<SavedVoiceProfile> voice_;
    // The cluster the selection belongs to, while anything is selected.
    std::optional<int> cluster_;
};

// The sheet that renames or recolours a saved voice.
class VoiceProfileEditor {
public:
    static constexpr std::string_view kHeading = "Edit saved voice";
    static constexpr std::string_view kSave = "Save";
    static constexpr std::string_view kCancel = "Cancel";

    explicit VoiceProfileEditor(const SavedVoiceProfile& voice);

    const SavedVoiceProfile& voice() const { return voice_; }
    // Saves through the store; false with `issue` set to the store's sentence.
    bool save(SavedVoices& store, CaptionLedger& ledger);

    std::string name;
    ParticipantColor color;
    std::optional<std::string> issue;

private:
    SavedVoiceProfile voice_;
};

// The name and colour fields that both sheets show.
struct VoiceProfileFields {
    static constexpr std::string_view kNamePlaceholder = "Voice name";
    static constexpr std::string_view kColor = "Color";
};

}  // namespace ondine
