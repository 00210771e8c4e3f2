/*
 * Turns the saved-voice sheets into plain state plus calls into SavedVoices. Each save or forget
 * wraps one store call and catches VoiceProfileError. On failure, the error's sentence goes into
 * `notice` or `issue`; on success that field is cleared. The sample selection keeps the chosen
 * caption ids and the cluster they share, so captions of other clusters are refused until the
 * selection empties again.
 */
#include "ui/SavedVoicesViews.h"

#include <cstdio>

#include "voices/SavedVoicesFile.h"
#include "voices/VoiceProfileError.h"

namespace ondine {

namespace {

// "%.1f" rounds to one decimal place, e.g. 6.48 gives "6.5".
std::string oneDecimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Whether `text` has anything besides white space and line breaks.
bool hasVisibleText(std::string_view text) {
    // Only the six ASCII white-space bytes count as blank; any other byte, including one of a
    // multi-byte character, counts as visible.
    for (unsigned char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') return true;
    }
    return false;
}

}  // namespace

// Strictly below the maximum, so remembering is disabled once the file is full.
bool SavedVoicesList::rememberEnabled(std::size_t voices) { return voices < SavedVoicesFile::kMaximumVoices; }

bool SavedVoicesList::addSampleEnabled(const SavedVoiceProfile& voice) {
    return voice.references.size() < SavedVoicesFile::kMaximumReferences;
}

std::string SavedVoicesList::editHelp(const SavedVoiceProfile& voice) { return "Edit " + voice.name; }

std::string SavedVoicesList::forgetHelp(const SavedVoiceProfile& voice) { return "Forget " + voice.name; }

std::optional<std::string> SavedVoicesList::message(const std::optional<std::string>& fileError) const {
    // A failed forget's notice outranks the file's own error.
    return notice ? notice : fileError;
}

std::string SavedVoicesList::forgetTitle() const {
    // An empty name falls back to "Forget this voice?".
    const bool named = removal && !removal->name.empty();
    return "Forget " + (named ? removal->name : std::string("this voice")) + "?";
}

void SavedVoicesList::askForget(const SavedVoiceProfile& voice) { removal = voice; }

void SavedVoicesList::confirmForget(SavedVoices& store, CaptionLedger& ledger) {
    if (!removal) return;
    // The id is copied and the confirmation cleared before the store call, so the dialog closes
    // whether the forget succeeds or throws.
    const Uuid voice = removal->id;
    removal.reset();
    try {
        store.forget(voice, ledger);
        // Clearing the notice lets message() fall back to the file's error.
        notice.reset();
    } catch (const VoiceProfileError& error) {
        notice = error.errorDescription();
    }
}

void SavedVoicesList::dismissForget() { removal.reset(); }

VoiceSampleSelection::VoiceSampleSelection(std::optional<SavedVoiceProfile> voice) : voice_(std::move(voice)) {}

std::string VoiceSampleSelection::heading() const {
    return voice_ ? "Add a sample for " + voice_->name : std::string("Remember a voice");
}

std::string_view VoiceSampleSelection::saveTitle() const { return voice_ ? "Save sample" : "Save voice"; }

std::vector<VoiceSampleSelection::Candidate> VoiceSampleSelection::candidates(
    CaptionRows rows, const std::map<Uuid, SpeakerEvidence>& evidence) {
    std::vector<Candidate> result;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const CaptionLine& line = rows[i];
        const auto found = evidence.find(line.id);
        // Captions without evidence for their id are skipped.
        if (found == evidence.end()) continue;
        const SpeakerEvidence& heard = found->second;
        // An unassigned caption in cluster 2 with 6.48 accepted seconds reads "Speaker 2 · 6.5 s".
        const std::string speaker = line.speaker ? line.speaker->name : "Speaker " + std::to_string(heard.cluster);
        result.push_back({line.id, line.original, speaker + " · " + oneDecimal(heard.acceptedSeconds) + " s",
                          heard.cluster});
    }
    return result;
}

bool VoiceSampleSelection::selectable(const Candidate& candidate) const {
    // A checked candidate stays usable so it can be unchecked, even when it belongs to another
    // cluster.
    return !cluster_ || selected.empty() || checked(candidate) || *cluster_ == candidate.cluster;
}

void VoiceSampleSelection::setChecked(const Candidate& candidate, bool on) {
    if (!on) {
        selected.erase(candidate.line);
        // Unchecking the last caption releases the cluster, so any cluster can be chosen next.
        if (selected.empty()) cluster_.reset();
        return;
    }
    if (!selectable(candidate)) return;
    selected.insert(candidate.line);
    cluster_ = candidate.cluster;
}

std::string VoiceSampleSelection::secondsText(double seconds) { return oneDecimal(seconds) + " seconds selected"; }

bool VoiceSampleSelection::canSave(double acceptedSeconds) const {
    // Adding samples to a saved voice needs no name, since that voice keeps its own.
    if (acceptedSeconds < SavedVoices::kSampleSeconds) return false;
    return !creating() || hasVisibleText(name);
}

bool VoiceSampleSelection::save(SavedVoices& store) {
    try {
        if (voice_) {
            // The saved voice's own name, colour and id are passed; the sheet's `name` and `color`
            // fields are not used here.
            store.remember(selected, voice_->name, voice_->color, voice_->id);
        } else {
            store.remember(selected, name, color, std::nullopt);
        }
        issue.reset();
        return true;
    } catch (const VoiceProfileError& error) {
        issue = error.errorDescription();
        return false;
    }
}

VoiceProfileEditor::VoiceProfileEditor(const SavedVoiceProfile& voice)
    : name(voice.name), color(voice.color), voice_(voice) {}

bool VoiceProfileEditor::save(SavedVoices& store, CaptionLedger& ledger) {
    try {
        // The ledger goes along so the store can carry a rename or recolour into this
        // conversation.
        store.edit(voice_.id, name, color, ledger);
        issue.reset();
        return true;
    } catch (const VoiceProfileError& error) {
        issue = error.errorDescription();
        return false;
    }
}

}  // namespace ondine
