// The participant and speaker operations of CaptionLedger. Three rules hold
// throughout: names created or changed here are unique ignoring case (only a
// saved voice's own name, checked by the saved voices store, is taken as is);
// automatic assignment never touches a line whose speaker the user chose; and
// every line holding a copy of a participant shows its current state.

#include <algorithm>
#include <string>

#include "ledger/CaptionLedger.h"
#include "platform/Text.h"

namespace ondine {

// Example: "  Ana", a newline, an empty line and "Lee  " become "Ana Lee". Each newline-separated
// piece is trimmed of horizontal whitespace, empty pieces are dropped, and the rest join with
// single spaces; spaces inside a piece stay.
std::string CaptionLedger::nameText(std::string_view name) {
    // A name pasted over several lines becomes one line of words.
    std::string joined;
    std::u32string piece;
    auto flush = [&] {
        std::size_t begin = 0;
        std::size_t end = piece.size();
        while (begin < end && text::isHorizontalWhitespace(piece[begin])) ++begin;
        while (end > begin && text::isHorizontalWhitespace(piece[end - 1])) --end;
        if (begin < end) {
            if (!joined.empty()) joined.push_back(' ');
            joined += text::encodeUtf8(std::u32string_view(piece).substr(begin, end - begin));
        }
        piece.clear();
    };
    for (char32_t c : text::decodeUtf8(name)) {
        if (text::isNewline(c))
            flush();
        else
            piece.push_back(c);
    }
    flush();
    return joined;
}

// Compares the cleaned name, ignoring case, against every participant except `except`; with no
// `except`, every participant is compared. A name that is empty after cleaning is refused.
bool CaptionLedger::acceptsParticipantName(std::string_view name, const std::optional<Uuid>& except) const {
    const std::string proposed = nameText(name);
    if (proposed.empty()) return false;
    return std::none_of(participants_.begin(), participants_.end(), [&](const ConversationParticipant& participant) {
        return participant.id != except && text::equalsIgnoringCase(participant.name, proposed);
    });
}

ParticipantColor CaptionLedger::nextParticipantColor() const {
    // Returns the first colour in kAllParticipantColors that no participant uses.
    for (ParticipantColor color : kAllParticipantColors) {
        const bool used = std::any_of(participants_.begin(), participants_.end(),
                                      [&](const ConversationParticipant& p) { return p.displayColor == color; });
        if (!used) return color;
    }
    // Once every colour is in use, colours cycle by participant count: p participants and n
    // colours give colour index p mod n.
    return kAllParticipantColors[participants_.size() % kAllParticipantColors.size()];
}

ConversationParticipant* CaptionLedger::participantWithID(const Uuid& id) {
    auto it = std::find_if(participants_.begin(), participants_.end(),
                           [&](const ConversationParticipant& p) { return p.id == id; });
    return it == participants_.end() ? nullptr : &*it;
}

// Every copy of the participant in a line's speaker or anonymousSpeaker becomes `value`, and
// nullopt clears it. Lines already dropped from the history are skipped.
void CaptionLedger::updateSpeaker(const Uuid& participant, const std::optional<ConversationParticipant>& value) {
    auto update = [&](CaptionLine& line) {
        if (line.anonymousSpeaker && line.anonymousSpeaker->id == participant) line.anonymousSpeaker = value;
        if (line.speaker && line.speaker->id == participant) line.speaker = value;
    };
    if (current_) update(*current_);
    for (std::size_t i = historyStart_; i < storage_.size(); ++i) update(storage_[i]);
}

void CaptionLedger::addParticipant(std::string_view name) {
    // A refused name adds nothing and reports nothing.
    if (!acceptsParticipantName(name)) return;
    ConversationParticipant participant;
    // No cluster is set, so beginCapture can keep this participant.
    participant.id = newID_();
    participant.name = nameText(name);
    participant.displayColor = nextParticipantColor();
    participant.showsInFloatingCaptions = true;
    participants_.push_back(std::move(participant));
}

void CaptionLedger::renameParticipant(const Uuid& participant, std::string_view name) {
    // The participant's own name is left out of the check, so a change of case alone is accepted.
    if (!acceptsParticipantName(name, participant)) return;
    ConversationParticipant* found = participantWithID(participant);
    if (!found) return;
    found->name = nameText(name);
    // manuallyNamed stops assignSavedVoice on lines that this participant speaks.
    found->manuallyNamed = true;
    updateSpeaker(participant, *found);
}

void CaptionLedger::changeParticipantColor(const Uuid& participant, ParticipantColor color) {
    ConversationParticipant* found = participantWithID(participant);
    if (!found) return;
    found->displayColor = color;
    updateSpeaker(participant, *found);
}

void CaptionLedger::setFloatingVisibility(const Uuid& participant, bool shows) {
    ConversationParticipant* found = participantWithID(participant);
    if (!found) return;
    found->showsInFloatingCaptions = shows;
    updateSpeaker(participant, *found);
}

void CaptionLedger::updateSavedVoice(const Uuid& voice, const std::string& name, ParticipantColor color) {
    // An unknown voice id changes nothing.
    ConversationParticipant* found = participantWithID(voice);
    if (!found) return;
    found->name = name;
    found->displayColor = color;
    updateSpeaker(voice, *found);
}

void CaptionLedger::removeParticipant(const Uuid& participant) {
    ConversationParticipant* found = participantWithID(participant);
    if (!found) return;
    // A participant without a cluster is treated as a saved voice only when some line matched it.
    // It is then recorded as removed, and every line matched to it returns to its detected
    // speaker.
    if (!found->cluster) {
        // A saved voice the user removed must not be matched again.
        const auto matched = [&](const CaptionLine& line) { return line.matchedVoiceID == participant; };
        const CaptionRows all = rows();
        if (std::any_of(all.begin(), all.end(), matched)) {
            removedSavedVoices_.insert(participant);
            revokeSavedVoices(participant);
        }
    } else {
        // A removed cluster is never assigned again by assignDetectedSpeaker.
        removedClusters_.insert(*found->cluster);
    }
    // The participant is erased and cleared from every line; revokeSavedVoices may already have
    // erased it.
    std::erase_if(participants_, [&](const ConversationParticipant& p) { return p.id == participant; });
    updateSpeaker(participant, std::nullopt);
}

// An unknown participant or an unknown line changes nothing.
void CaptionLedger::assignSpeaker(const std::optional<Uuid>& participant, const Uuid& line) {
    std::optional<ConversationParticipant> speaker;
    if (participant) {
        const ConversationParticipant* found = participantWithID(*participant);
        if (!found) return;
        speaker = *found;
    }
    CaptionLine* target = lineWithID(line);
    if (!target) return;
    target->speaker = std::move(speaker);
    // A manual choice blocks later automatic assignment and drops any voice match, so revoking
    // voices leaves this line alone.
    target->speakerSetManually = true;
    target->anonymousSpeaker.reset();
    target->matchedVoiceID.reset();
}

void CaptionLedger::assignDetectedSpeaker(int cluster, const Uuid& line) {
    // Clusters are numbered from 1. Removed clusters, unknown lines, and lines chosen by hand or
    // matched to a saved voice are ignored.
    if (cluster < 1 || removedClusters_.contains(cluster)) return;
    CaptionLine* target = lineWithID(line);
    if (!target || target->speakerSetManually || target->matchedVoiceID) return;

    auto it = std::find_if(participants_.begin(), participants_.end(),
                           [&](const ConversationParticipant& p) { return p.cluster == cluster; });
    if (it == participants_.end()) {
        ConversationParticipant participant;
        participant.id = newID_();
        // "Speaker 2" may already be taken by a name given by hand.
        for (long long n = cluster;; ++n) {
            std::string name = "Speaker " + std::to_string(n);
            if (acceptsParticipantName(name)) {
                participant.name = std::move(name);
                break;
            }
        }
        participant.cluster = cluster;
        participant.displayColor = nextParticipantColor();
        participant.showsInFloatingCaptions = true;
        participants_.push_back(std::move(participant));
        // Points at the participant just appended, the only one with this cluster.
        it = participants_.end() - 1;
    }
    // The line gets a copy without speakerSetManually, so a later detection can still change it.
    target->speaker = *it;
}

void CaptionLedger::assignSavedVoice(const Uuid& voice, const std::string& name, ParticipantColor color, int cluster,
                                     const Uuid& line) {
    if (removedSavedVoices_.contains(voice)) return;
    CaptionLine* target = lineWithID(line);
    // A voice is matched only on a final line whose speaker is this cluster's detected participant
    // and was not chosen or renamed by hand. The line must have no voice matched or ever
    // dismissed, and its spoken label must not be "unknown" in any case.
    if (!target || !target->isFinal || target->speakerSetManually || target->matchedVoiceID) return;
    if (!target->speaker || target->speaker->cluster != cluster || target->speaker->manuallyNamed) return;
    if (!target->dismissedVoices.empty() || text::lowercased(target->spokenLabel) == "unknown") return;

    // The participant for a saved voice uses the voice id itself, so later lookups by voice find
    // it. If its name is refused, nothing is assigned.
    const ConversationParticipant* participant = participantWithID(voice);
    if (!participant) {
        if (!acceptsParticipantName(name)) return;
        ConversationParticipant created;
        created.id = voice;
        created.name = name;
        created.displayColor = color;
        created.showsInFloatingCaptions = true;
        participants_.push_back(std::move(created));
        participant = &participants_.back();
    }
    // The detected speaker moves to anonymousSpeaker, so rejecting or revoking the match can
    // restore it.
    target->anonymousSpeaker = std::move(target->speaker);
    target->speaker = *participant;
    target->matchedVoiceID = voice;
}

void CaptionLedger::rejectSavedVoice(const Uuid& line) {
    CaptionLine* target = lineWithID(line);
    if (!target || !target->matchedVoiceID) return;
    // Any dismissed voice makes assignSavedVoice refuse every later match on this line.
    target->dismissedVoices.insert(*target->matchedVoiceID);
    target->speaker = std::move(target->anonymousSpeaker);
    target->anonymousSpeaker.reset();
    target->matchedVoiceID.reset();
}

void CaptionLedger::revokeSavedVoices(const std::optional<Uuid>& voice) {
    std::set<Uuid> revoked;
    auto revoke = [&](CaptionLine& line) {
        // With no voice given, every matched line is revoked; otherwise only the lines matched to
        // that voice.
        if (!line.matchedVoiceID || (voice && *line.matchedVoiceID != *voice)) return;
        revoked.insert(*line.matchedVoiceID);
        line.speaker = std::move(line.anonymousSpeaker);
        line.anonymousSpeaker.reset();
        line.matchedVoiceID.reset();
    };
    if (current_) revoke(*current_);
    for (std::size_t i = historyStart_; i < storage_.size(); ++i) revoke(storage_[i]);
    // The named voice counts as revoked even when no line matched it.
    if (voice) revoked.insert(*voice);

    std::set<Uuid> speaking;
    for (const CaptionLine& line : rows())
        if (line.speaker) speaking.insert(line.speaker->id);
    // Example: if voice V's participant still speaks a line through assignSpeaker, it is kept;
    // with no line left speaking it, the participant is removed.
    std::erase_if(participants_, [&](const ConversationParticipant& p) {
        return revoked.contains(p.id) && !speaking.contains(p.id);
    });
}

}  // namespace ondine
