/*
 * Builds the labels and actions of the participant views and passes edits to a CaptionLedger.
 * ParticipantRoster keeps its pending edits in fields (proposed, replacement, editing, removal);
 * each action asks the ledger whether the edit is accepted, writes it only then, and clears its
 * pending field. CaptionSpeakerMenu builds the entries for one caption line from the participant
 * list, and choose turns a picked entry into one ledger call.
 */
#include "ui/ParticipantViews.h"

#include <algorithm>

namespace ondine {

// Capitalises only the first character of the raw value, so a raw value "teal" is shown as "Teal".
std::string colorDisplayName(ParticipantColor color) {
    std::string name(rawValue(color));
    // The raw values are lower-case ASCII words.
    if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
}

std::string_view ParticipantsControl::voicesTooltip(bool supportsAutomatic) {
    return supportsAutomatic ? "Group speakers in completed captions and show assigned names. Set before starting."
                             : "Show manually assigned speaker names. Set before starting.";
}

std::string_view ParticipantRoster::explanation(bool supportsAutomatic) {
    return supportsAutomatic ? "Voices groups similar voices in this conversation. Assign names from each caption."
                             : "Assign speakers manually from each caption in this conversation.";
}

// Allows 32 points per row and caps the list at 155, so 3 participants give 96 and 5 give 155
// instead of 160; with no participants there is no list height at all.
std::optional<int> ParticipantRoster::listHeight(std::size_t participants) {
    if (participants == 0) return std::nullopt;
    return static_cast<int>(std::min<std::size_t>(32 * participants, 155));
}

std::string ParticipantRoster::colorMenuName(const ConversationParticipant& participant) {
    return "Color for " + participant.name;
}

std::string ParticipantRoster::floatingName(const ConversationParticipant& participant) {
    return "Show " + participant.name + " in floating captions";
}

std::string_view ParticipantRoster::floatingValue(const ConversationParticipant& participant) {
    return participant.showsInFloatingCaptions ? "On" : "Off";
}

std::string_view ParticipantRoster::floatingTooltip(const ConversationParticipant& participant) {
    return participant.showsInFloatingCaptions ? "Hide this participant’s floating captions"
                                               : "Show this participant’s floating captions";
}

std::string ParticipantRoster::renameName(const ConversationParticipant& participant) {
    return "Rename " + participant.name;
}

std::string ParticipantRoster::removeName(const ConversationParticipant& participant) {
    return "Remove " + participant.name;
}

bool ParticipantRoster::canAdd(const CaptionLedger& ledger) const { return ledger.acceptsParticipantName(proposed); }

// The typed name is cleared only after the ledger has taken it; a rejected name stays in the field
// so it can be corrected.
bool ParticipantRoster::add(CaptionLedger& ledger) {
    if (!canAdd(ledger)) return false;
    ledger.addParticipant(proposed);
    proposed.clear();
    return true;
}

// Starts the edit from the current name, so saving without changes submits the same name.
void ParticipantRoster::beginRename(const ConversationParticipant& participant) {
    replacement = participant.name;
    editing = participant.id;
}

void ParticipantRoster::cancelRename() { editing.reset(); }

// Also passes the id being edited, so the ledger can judge the new name against that participant;
// with no rename in progress nothing can be saved.
bool ParticipantRoster::canSaveName(const CaptionLedger& ledger) const {
    return editing && ledger.acceptsParticipantName(replacement, editing);
}

// On a rejected name the rename stays open with its text.
bool ParticipantRoster::saveName(CaptionLedger& ledger) {
    if (!canSaveName(ledger)) return false;
    ledger.renameParticipant(*editing, replacement);
    editing.reset();
    return true;
}

// With no pending removal, or an unnamed participant, the title falls back to "Remove
// participant?".
std::string ParticipantRoster::removalTitle() const {
    const bool named = removal && !removal->name.empty();
    return "Remove " + (named ? removal->name : std::string("participant")) + "?";
}

void ParticipantRoster::askRemoval(const ConversationParticipant& participant) { removal = participant; }

// The pending removal is cleared whether or not one was set, so a repeated confirm removes nothing
// twice.
void ParticipantRoster::confirmRemoval(CaptionLedger& ledger) {
    if (removal) ledger.removeParticipant(removal->id);
    removal.reset();
}

void ParticipantRoster::dismissRemoval() { removal.reset(); }

// With two participants and a line whose speaker is set but unmatched to a saved voice, this gives
// two participant rows, a separator and the unassign row; the trailing rows appear only when a
// speaker is set.
std::vector<CaptionSpeakerMenu::Entry> CaptionSpeakerMenu::entries(
    const CaptionLine& line, std::span<const ConversationParticipant> participants) {
    std::vector<Entry> result;
    if (participants.empty()) result.push_back({Entry::Kind::note, std::string(kAddName), std::nullopt, false});
    for (const ConversationParticipant& participant : participants) {
        const bool checked = line.speaker && line.speaker->id == participant.id;
        result.push_back({Entry::Kind::participant, participant.name, participant.id, checked});
    }
    if (line.speaker) {
        result.push_back({Entry::Kind::separator, {}, std::nullopt, false});
        if (line.matchedVoiceID)
            result.push_back({Entry::Kind::wrongMatch, std::string(kWrongMatch), std::nullopt, false});
        result.push_back({Entry::Kind::unassign, std::string(kUnassign), std::nullopt, false});
    }
    return result;
}

std::string CaptionSpeakerMenu::accessibleValue(const CaptionLine& line) {
    return line.speaker ? line.speaker->name : std::string(kUnassigned);
}

// Only participant, wrong-match and unassign entries reach the ledger; a participant entry without
// an id does nothing.
void CaptionSpeakerMenu::choose(const Entry& entry, const Uuid& line, CaptionLedger& ledger) {
    switch (entry.kind) {
    case Entry::Kind::participant:
        if (entry.participant) ledger.assignSpeaker(entry.participant, line);
        break;
    case Entry::Kind::wrongMatch:
        ledger.rejectSavedVoice(line);
        break;
    case Entry::Kind::unassign:
        ledger.assignSpeaker(std::nullopt, line);
        break;
    case Entry::Kind::note:
    case Entry::Kind::separator:
        break;
    }
}

}  // namespace ondine
