/*
 * Keeps the saved voices in memory, mirrored from a SavedVoicesFile, together with this
 * conversation's caption evidence and the matching switch from the preferences store. receive
 * stores each final caption's evidence in arrival order and, with matching on, asks winner for a
 * voice to name in the CaptionLedger. remember, edit and forget change the file through its
 * update, which re-reads under a lock, and updated installs the list and stamp it wrote. refresh
 * compares the file's stamp with loadedStamp_ to pick up changes made elsewhere. profiles_ and
 * centroids_ are only replaced together, in setProfiles.
 */
#include "voices/SavedVoices.h"

#include <algorithm>

#include "platform/Paths.h"
#include "platform/PreferenceKeys.h"
#include "platform/Text.h"
#include "voices/VoiceProfileError.h"

namespace ondine {

namespace {

// A saved voice matches a signature that resembles it this much, and clearly
// more than any other saved voice.
constexpr float kMatchScore = 0.7f;
// The margin is the gap between the best and the second-best voice score: 0.82 against 0.65 passes
// (0.17), while 0.78 against 0.70 does not (0.08).
constexpr float kMatchMargin = 0.12f;
// Every signature of a new sample must resemble the sample as a whole, and
// the voice it is added to, this much.
constexpr float kSampleAgreement = 0.7f;

[[noreturn]] void fail(std::string_view sentence) { throw VoiceProfileError(std::string(sentence)); }

std::filesystem::path folderOrDefault(std::optional<std::filesystem::path> directory) {
    return directory ? std::move(*directory) : Paths::current().savedVoicesFolder;
}

}  // namespace

SavedVoices::SavedVoices(PreferencesStore& defaults, std::optional<std::filesystem::path> directory)
    : file_(folderOrDefault(std::move(directory))), defaults_(defaults) {
    matching_.set(defaults_.getBool(PreferenceKeys::matchExplicitSavedVoices)
                      .value_or(PreferenceKeys::defaultMatchExplicitSavedVoices));
    // A file that cannot be read leaves no voices and records its sentence in fileError_, so
    // construction itself does not throw.
    try {
        setProfiles(file_.read());
    } catch (const VoiceProfileError& error) {
        fileError_.set(error.errorDescription());
    }
    loadedStamp_ = file_.stamp();
}

// Each profile gets one optional centroid at the same index, so winner can use one index for both
// lists.
void SavedVoices::setProfiles(std::vector<SavedVoiceProfile> profiles) {
    centroids_.clear();
    for (const auto& profile : profiles) centroids_.push_back(SpeakerEvidence::centroid(profile.references));
    profiles_.set(std::move(profiles));
}

// Taking the written stamp as loadedStamp_ keeps refresh from re-reading this object's own change.
void SavedVoices::updated(SavedVoicesFile::Written written) {
    setProfiles(std::move(written.profiles));
    loadedStamp_ = written.stamp;
    fileError_.set(std::nullopt);
}

// Collapses every run of whitespace into one space and drops leading and trailing whitespace, so "
// Ana   Lee  " becomes "Ana Lee". An empty result, or one longer than kLongestName graphemes,
// throws badName.
std::string SavedVoices::checkedName(std::string_view name) {
    std::u32string joined;
    bool pendingSpace = false;
    for (const char32_t c : text::decodeUtf8(name)) {
        if (text::isWhitespace(c)) {
            pendingSpace = !joined.empty();
            continue;
        }
        if (pendingSpace) joined += U' ';
        pendingSpace = false;
        joined += c;
    }
    std::string checked = text::encodeUtf8(joined);
    if (checked.empty() || text::graphemeCount(checked) > SavedVoicesFile::kLongestName) fail(VoiceProfileError::badName);
    return checked;
}

// Evidence, its order and the captions used per voice belong to one conversation. A new
// conversation clears all three, while a repeated call for the current one keeps them.
void SavedVoices::beginSession(const Uuid& conversation) {
    if (session_ == conversation) return;
    session_ = conversation;
    evidence_.set({});
    order_.clear();
    used_.clear();
}

void SavedVoices::receive(const SpeakerEvidence& evidence, const Uuid& lineID, CaptionLedger& ledger) {
    if (!evidence.usable()) return;
    const auto line = ledger.caption(lineID);
    // Only final captions are kept, and none whose spoken label is "unknown" in any letter case.
    if (!line || !line->isFinal || text::lowercased(line->spokenLabel) == "unknown") return;

    auto collected = evidence_.value();
    if (!collected.contains(lineID)) order_.push_back(lineID);
    collected[lineID] = evidence;
    // At most kEvidenceLimit captions are held, so the 257th new caption evicts the oldest one
    // from both the map and order_.
    if (order_.size() > kEvidenceLimit) {
        collected.erase(order_.front());
        order_.erase(order_.begin());
    }
    evidence_.set(std::move(collected));

    refresh(ledger);
    if (!matching_.value()) return;
    if (const auto voice = winner(evidence))
        ledger.assignSavedVoice(voice->id, voice->name, voice->color, evidence.cluster, lineID);
}

void SavedVoices::refresh(CaptionLedger& ledger) {
    const bool on = defaults_.getBool(PreferenceKeys::matchExplicitSavedVoices)
                        .value_or(PreferenceKeys::defaultMatchExplicitSavedVoices);
    // The stored preference may differ from matching_. Turning the switch off revokes every
    // saved-voice speaker in the ledger.
    if (on != matching_.value()) {
        matching_.set(on);
        if (!on) ledger.revokeSavedVoices(std::nullopt);
    }

    const auto stamp = file_.stamp();
    if (stamp == loadedStamp_) return;
    try {
        auto fresh = file_.read();
        // Before the list is replaced, each old voice that vanished is revoked in the ledger, and
        // each one whose name or colour changed is updated there.
        for (const auto& old : profiles_.value()) {
            const auto now = std::find_if(fresh.begin(), fresh.end(), [&](const auto& p) { return p.id == old.id; });
            if (now == fresh.end()) {
                ledger.revokeSavedVoices(old.id);
            } else if (now->name != old.name || now->color != old.color) {
                ledger.updateSavedVoice(old.id, now->name, now->color);
            }
        }
        setProfiles(std::move(fresh));
        fileError_.set(std::nullopt);
    } catch (const VoiceProfileError& error) {
        ledger.revokeSavedVoices(std::nullopt);
        setProfiles({});
        fileError_.set(error.errorDescription());
    }
    // The stamp taken before the read is stored even after a failure, so a bad file is not read
    // again until it changes.
    loadedStamp_ = stamp;
}

void SavedVoices::setMatching(bool on, CaptionLedger& ledger) {
    matching_.set(on);
    defaults_.setBool(PreferenceKeys::matchExplicitSavedVoices, on);
    if (!on) ledger.revokeSavedVoices(std::nullopt);
}

double SavedVoices::acceptedSeconds(const std::set<Uuid>& lines) const {
    double total = 0.0;
    const auto& collected = evidence_.value();
    for (const auto& line : lines) {
        if (const auto found = collected.find(line); found != collected.end()) total += found->second.acceptedSeconds;
    }
    return total;
}

// Throws VoiceProfileError at the first failed check. It needs at least kSampleSeconds of speech
// in total, every window within kSampleAgreement of the overall centroid, and every pair of
// caption centroids within that same agreement. When adding, every window must also be within that
// agreement of the voice's centroid.
std::vector<SavedVoices::Vector> SavedVoices::references(const std::set<Uuid>& selected,
                                                         const SavedVoiceProfile* addingTo) const {
    const auto& collected = evidence_.value();
    std::vector<const SpeakerEvidence*> items;
    for (const auto& id : order_) {
        if (selected.contains(id)) items.push_back(&collected.at(id));
    }
    // A selected id with no collected evidence makes items shorter than selected, and that fails
    // as notOneVoice.
    const bool oneVoice =
        !selected.empty() && items.size() == selected.size() &&
        std::all_of(items.begin(), items.end(), [&](const SpeakerEvidence* item) {
            return item->usable() && item->cluster == items.front()->cluster;
        });
    if (!oneVoice) fail(VoiceProfileError::notOneVoice);

    if (addingTo) {
        if (const auto added = used_.find(addingTo->id); added != used_.end()) {
            for (const auto& id : selected) {
                if (added->second.contains(id)) fail(VoiceProfileError::alreadyAdded);
            }
        }
    }
    // For example, captions of 2.5 and 3.0 accepted seconds total 5.5, which is under
    // kSampleSeconds of 6, so the call throws tooLittleSpeech.
    if (acceptedSeconds(selected) < kSampleSeconds) fail(VoiceProfileError::tooLittleSpeech);

    std::vector<Vector> vectors;
    std::vector<Vector> itemCentroids;
    for (const SpeakerEvidence* item : items) {
        const auto windows = item->allWindows();
        const auto itemCentroid = SpeakerEvidence::centroid(windows);
        if (!itemCentroid) fail(VoiceProfileError::inconsistentSelection);
        itemCentroids.push_back(*itemCentroid);
        vectors.insert(vectors.end(), windows.begin(), windows.end());
    }
    const auto overall = SpeakerEvidence::centroid(vectors);
    if (!overall) fail(VoiceProfileError::inconsistentSelection);
    for (const auto& vector : vectors) {
        if (SpeakerEvidence::cosine(vector, *overall) < kSampleAgreement) fail(VoiceProfileError::inconsistentSelection);
    }
    for (std::size_t i = 0; i < itemCentroids.size(); ++i) {
        for (std::size_t j = i + 1; j < itemCentroids.size(); ++j) {
            if (SpeakerEvidence::cosine(itemCentroids[i], itemCentroids[j]) < kSampleAgreement)
                fail(VoiceProfileError::inconsistentSelection);
        }
    }

    if (addingTo) {
        const auto voice = SpeakerEvidence::centroid(addingTo->references);
        if (!voice) fail(VoiceProfileError::doesNotMatchVoice);
        for (const auto& vector : vectors) {
            if (SpeakerEvidence::cosine(vector, *voice) < kSampleAgreement) fail(VoiceProfileError::doesNotMatchVoice);
        }
    }
    return {*overall};
}

// The name is checked before the file is locked. For a new voice the id is chosen here, so used_
// can record it after the write.
Uuid SavedVoices::remember(const std::set<Uuid>& selected, std::string_view name, ParticipantColor color,
                           const std::optional<Uuid>& addingTo) {
    const std::string checked = checkedName(name);
    const Uuid voiceID = addingTo.value_or(Uuid::random());
    // The change runs on a fresh read under the lock. Any VoiceProfileError thrown inside it,
    // including from references, leaves the file as it was and skips updated and used_.
    updated(file_.update([&](std::vector<SavedVoiceProfile>& voices) {
        if (!addingTo) {
            if (voices.size() >= SavedVoicesFile::kMaximumVoices) fail(VoiceProfileError::tooManyVoices);
            for (const auto& voice : voices) {
                if (text::equalsIgnoringCase(voice.name, checked)) fail(VoiceProfileError::duplicateName);
            }
            voices.push_back({voiceID, checked, color, std::string(SpeakerEvidence::modelSignature),
                              references(selected, nullptr)});
            return;
        }
        const auto voice = std::find_if(voices.begin(), voices.end(), [&](const auto& v) { return v.id == voiceID; });
        if (voice == voices.end()) fail(VoiceProfileError::voiceGone);
        // A voice below kMaximumReferences gains exactly one reference, the single vector that
        // references returns.
        if (voice->references.size() >= SavedVoicesFile::kMaximumReferences) fail(VoiceProfileError::voiceFull);
        auto added = references(selected, &*voice);
        voice->references.insert(voice->references.end(), added.begin(), added.end());
    }));
    // Recorded only after a successful write, so these captions are refused for this voice for the
    // rest of the conversation.
    used_[voiceID].insert(selected.begin(), selected.end());
    return voiceID;
}

void SavedVoices::edit(const Uuid& voiceID, std::string_view name, ParticipantColor color, CaptionLedger& ledger) {
    const std::string checked = checkedName(name);
    updated(file_.update([&](std::vector<SavedVoiceProfile>& voices) {
        const auto voice = std::find_if(voices.begin(), voices.end(), [&](const auto& v) { return v.id == voiceID; });
        const bool nameTaken = std::any_of(voices.begin(), voices.end(), [&](const auto& v) {
            return v.id != voiceID && text::equalsIgnoringCase(v.name, checked);
        });
        // A voice removed meanwhile and a name another voice already has, compared ignoring case,
        // both fail as nameNotUnique.
        if (voice == voices.end() || nameTaken) fail(VoiceProfileError::nameNotUnique);
        voice->name = checked;
        voice->color = color;
    }));
    ledger.updateSavedVoice(voiceID, checked, color);
}

void SavedVoices::forget(const Uuid& voiceID, CaptionLedger& ledger) {
    updated(file_.update([&](std::vector<SavedVoiceProfile>& voices) {
        // Forgetting an id that is no longer in the file writes the list unchanged. A list left
        // empty deletes the file.
        std::erase_if(voices, [&](const auto& v) { return v.id == voiceID; });
    }));
    ledger.revokeSavedVoices(voiceID);
    used_.erase(voiceID);
}

std::optional<SavedVoiceProfile> SavedVoices::winner(const SpeakerEvidence& evidence) const {
    if (!evidence.usable() || evidence.acceptedSeconds < kMatchSeconds) return std::nullopt;
    const auto& voices = profiles_.value();
    std::optional<std::size_t> chosen;
    // Each signature chooses the voice it resembles most (the earlier voice
    // on a tie) when that is clear; all of them must choose the same one.
    auto choose = [&](const Vector& vector) {
        // Tracks the best and second-best scores in one pass over the voices that have a centroid.
        // A strictly higher score moves the old best into second place.
        std::optional<std::size_t> top;
        float best = 0.0f, second = 0.0f;
        bool hasSecond = false;
        for (std::size_t i = 0; i < centroids_.size(); ++i) {
            if (!centroids_[i]) continue;
            const float score = SpeakerEvidence::cosine(*centroids_[i], vector);
            if (!top || score > best) {
                if (top) {
                    second = best;
                    hasSecond = true;
                }
                top = i;
                best = score;
            } else if (!hasSecond || score > second) {
                second = score;
                hasSecond = true;
            }
        }
        // The best score must reach kMatchScore. With a single voice there is no second score, so
        // the margin is best + 1, which always clears kMatchMargin.
        if (!top || best < kMatchScore) return false;
        const float margin = hasSecond ? best - second : best + 1.0f;
        if (margin < kMatchMargin) return false;
        // A signature that clearly chooses a different voice than the earlier signatures makes the
        // whole evidence unmatched.
        if (chosen && *chosen != *top) return false;
        chosen = top;
        return true;
    };
    for (const auto& window : evidence.windows) {
        if (!choose(window)) return std::nullopt;
    }
    for (const auto& confirmation : evidence.confirmations) {
        if (!choose(confirmation)) return std::nullopt;
    }
    if (!chosen) return std::nullopt;
    return voices[*chosen];
}

}  // namespace ondine
