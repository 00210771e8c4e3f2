#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/CaptionLine.h"
#include "ledger/CaptionRows.h"
#include "ledger/ConversationParticipant.h"
#include "ledger/ParticipantColor.h"
#include "platform/Uuid.h"
#include "vocabulary/CaptionLanguage.h"

namespace ondine {

// The conversation: the line still being recognised or translated, the
// finished lines before it, and the people who spoke them. Every change goes
// through the operations below; the session controller owns it and uses it on
// the main queue only. It is a value: copying it copies the conversation.
class CaptionLedger {
public:
    // A half-open span of audio in whole milliseconds from the conversation start.
    struct AudioRange {
        std::int64_t lowerBound = 0;
        std::int64_t upperBound = 0;
        friend bool operator==(const AudioRange&, const AudioRange&) = default;
    };

    // What a recogniser may report besides its text, final flag and the run's
    // languages. Everything is optional so callers name only what they know:
    //   ledger.receive(text, true, spoken, target, {.audioRange = range, .utteranceID = id});
    struct ReceiveOptions {
        bool recognizedTarget = false;                   // the caller found the text already in the subtitle language
        std::optional<std::string> sourceLabel = std::nullopt;          // spoken-language label the recogniser reported
        std::optional<bool> sourceMatchesTarget = std::nullopt;         // the caller's own decision, overrides the two above
        std::optional<AudioRange> audioRange = std::nullopt;
        std::optional<Uuid> utteranceID = std::nullopt;
    };

    // The history keeps at most this many lines; older ones are dropped.
    static constexpr std::size_t kHistoryLimit = 9'999;
    // Dropped lines stay in the storage until this many have piled up at its
    // front, so dropping one line never moves the others.
    static constexpr std::size_t kCompactionThreshold = 1'024;

    // `now` is a clock in seconds, used for lines that arrive without audio times.
    // `newID` draws the identifiers of new lines and participants (a replay
    // draws the sequence it recorded).
    explicit CaptionLedger(std::function<double()> now = systemUptimeSeconds,
                           std::function<Uuid()> newID = Uuid::random);

    // --- State -----------------------------------------------------------
    const std::optional<CaptionLine>& current() const { return current_; }
    std::span<const CaptionLine> history() const {
        return {storage_.data() + historyStart_, storage_.size() - historyStart_};
    }
    const std::vector<ConversationParticipant>& participants() const { return participants_; }
    const std::set<int>& removedClusters() const { return removedClusters_; }
    const std::set<Uuid>& removedSavedVoices() const { return removedSavedVoices_; }
    double startTime() const { return startTime_; }
    const std::optional<std::string>& translatedSource() const { return translatedSource_; }
    const std::optional<AudioRange>& currentAudioRange() const { return currentAudioRange_; }

    // Every history line, then the current line: a copy for exports.
    std::vector<CaptionLine> lines() const;
    // The same lines without copying; valid until the ledger next changes.
    CaptionRows rows() const { return {history(), current_ ? &*current_ : nullptr}; }
    // The current line when it has this id, else the newest history line with it.
    std::optional<CaptionLine> caption(const Uuid& id) const;

    // --- Captions and translations ----------------------------------------
    // A new captioning run on a fresh conversation: everything is reset except
    // the participants added by hand or for saved voices, which are kept while
    // no line is still being built.
    void beginCapture();
    // A run has stopped: a current line that holds only an English preview is
    // discarded and the newest history line becomes current again.
    void finishCapture();

    // One recogniser result. Returns the new current line, or nothing when the
    // text is empty after trimming.
    std::optional<CaptionLine> receive(std::string_view text, bool isFinal, CaptionLanguage spoken,
                                       CaptionLanguage target, const ReceiveOptions& options);
    std::optional<CaptionLine> receive(std::string_view text, bool isFinal, CaptionLanguage spoken,
                                       CaptionLanguage target);
    // An English rendering the recogniser made itself while the source text is
    // still being recognised.
    void previewEnglish(std::string_view english, const Uuid& id, const std::string& sourceLabel,
                        AudioRange audioRange);
    // A translation of `original` for the line with utterance `id`; a draft
    // translates a partial text.
    void apply(std::string_view translation, std::string_view original, const Uuid& id, bool isDraft);
    void recordTranslationFailure(const std::string& message, std::string_view original, const Uuid& id);
    // Moves the current line into the history.
    void archiveCurrent();

    // --- Participants and speakers (CaptionLedgerParticipants.cpp) ---------
    bool acceptsParticipantName(std::string_view name, const std::optional<Uuid>& except = std::nullopt) const;
    void addParticipant(std::string_view name);
    void renameParticipant(const Uuid& participant, std::string_view name);
    void changeParticipantColor(const Uuid& participant, ParticipantColor color);
    void setFloatingVisibility(const Uuid& participant, bool shows);
    void removeParticipant(const Uuid& participant);
    // By hand: `participant` of none clears the line's speaker.
    void assignSpeaker(const std::optional<Uuid>& participant, const Uuid& line);
    void assignDetectedSpeaker(int cluster, const Uuid& line);
    void assignSavedVoice(const Uuid& voice, const std::string& name, ParticipantColor color, int cluster,
                          const Uuid& line);
    void rejectSavedVoice(const Uuid& line);
    // `voice` of none revokes every saved voice.
    void revokeSavedVoices(const std::optional<Uuid>& voice);
    void updateSavedVoice(const Uuid& voice, const std::string& name, ParticipantColor color);

    // The system's monotonic uptime in seconds, the default clock.
    static double systemUptimeSeconds();

private:
    CaptionLine* lineWithID(const Uuid& id);
    const CaptionLine* lineWithID(const Uuid& id) const;
    CaptionLine* lastHistoryLineWithID(const Uuid& id);
    std::int64_t lastHistoryEnd() const;
    void appendToHistory(CaptionLine line);

    static std::string nameText(std::string_view name);
    ParticipantColor nextParticipantColor() const;
    ConversationParticipant* participantWithID(const Uuid& id);
    void updateSpeaker(const Uuid& participant, const std::optional<ConversationParticipant>& value);

    std::optional<CaptionLine> current_;
    // The history is storage_[historyStart_ …]; lines before the start have
    // been dropped and are released by the next compaction.
    std::vector<CaptionLine> storage_;
    std::size_t historyStart_ = 0;
    std::vector<ConversationParticipant> participants_;
    std::set<int> removedClusters_;
    std::set<Uuid> removedSavedVoices_;
    std::function<double()> now_;
    std::function<Uuid()> newID_;
    double startTime_ = 0;
    std::optional<std::string> translatedSource_;
    std::optional<AudioRange> currentAudioRange_;
};

}  // namespace ondine
