#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/CaptionLedger.h"
#include "ledger/ParticipantColor.h"
#include "platform/PreferencesStore.h"
#include "platform/Uuid.h"
#include "platform/Published.h"
#include "voices/FileStamp.h"
#include "voices/SavedVoiceProfile.h"
#include "voices/SavedVoicesFile.h"
#include "voices/SpeakerEvidence.h"

namespace ondine {

// Named voices remembered across conversations. During a conversation it
// collects the speaker evidence of finished captions; the user saves the
// captions of one speaker as a new voice or adds them to one; and with
// matching on, a caption whose evidence clearly matches one saved voice gets
// that voice as its speaker. The voices live in a file that other processes
// may change: every change is made on a fresh reading under the file's lock,
// and changes made elsewhere are noticed by the file's stamp.
//
// Main queue only. Operations that change the file throw VoiceProfileError
// with one sentence for the user.
class SavedVoices {
public:
    using Vector = SpeakerEvidence::Vector;

    static constexpr std::size_t kEvidenceLimit = 256;  // captions of one conversation
    static constexpr double kMatchSeconds = 3.0;
    static constexpr double kSampleSeconds = 6.0;

    // Reads the matching switch from `defaults` and the voices from
    // `directory` (default: the user's saved voices folder).
    explicit SavedVoices(PreferencesStore& defaults, std::optional<std::filesystem::path> directory = std::nullopt);

    // The saved voices, in file order.
    const Published<std::vector<SavedVoiceProfile>>& profiles() const { return profiles_; }
    // Whether new captions are matched against the saved voices.
    const Published<bool>& matching() const { return matching_; }
    // Evidence of this conversation's final captions, by caption line id.
    const Published<std::map<Uuid, SpeakerEvidence>>& evidence() const { return evidence_; }
    // Why the file could not be read the last time, if it could not.
    const Published<std::optional<std::string>>& fileError() const { return fileError_; }
    const std::filesystem::path& directory() const { return file_.directory(); }

    // Starts collecting evidence for a conversation (nothing changes when it
    // is the current one).
    void beginSession(const Uuid& conversation);
    // Keeps a final caption's evidence and, with matching on, names the
    // caption's speaker after the saved voice it clearly matches.
    void receive(const SpeakerEvidence& evidence, const Uuid& lineID, CaptionLedger& ledger);
    // Picks up a change of the switch or of the file made elsewhere.
    void refresh(CaptionLedger& ledger);
    void setMatching(bool on, CaptionLedger& ledger);

    // Voiced seconds in the evidence of these captions.
    double acceptedSeconds(const std::set<Uuid>& lines) const;
    // Saves the selected captions as a new voice, or adds them to the voice
    // `addingTo`; returns the voice's id.
    Uuid remember(const std::set<Uuid>& selected, std::string_view name, ParticipantColor color,
                  const std::optional<Uuid>& addingTo);
    void edit(const Uuid& voice, std::string_view name, ParticipantColor color, CaptionLedger& ledger);
    void forget(const Uuid& voice, CaptionLedger& ledger);

    // The saved voice that every signature of `evidence` clearly chooses.
    std::optional<SavedVoiceProfile> winner(const SpeakerEvidence& evidence) const;

    // The name as it is stored: single spaces, 1 to 80 characters.
    static std::string checkedName(std::string_view name);
    // The one reference the selected captions make, for a new voice or for
    // `addingTo`.
    std::vector<Vector> references(const std::set<Uuid>& selected, const SavedVoiceProfile* addingTo) const;

private:
    void setProfiles(std::vector<SavedVoiceProfile> profiles);
    void updated(SavedVoicesFile::Written written);

    SavedVoicesFile file_;
    PreferencesStore& defaults_;
    Published<std::vector<SavedVoiceProfile>> profiles_;
    Published<bool> matching_{false};
    Published<std::map<Uuid, SpeakerEvidence>> evidence_;
    Published<std::optional<std::string>> fileError_;
    std::optional<Uuid> session_;
    std::vector<Uuid> order_;                // evidence by arrival, oldest first
    std::map<Uuid, std::set<Uuid>> used_;    // voice → captions added to it in this conversation
    std::optional<FileStamp> loadedStamp_;
    // The centroid of each profile's references, in profile order, kept with
    // the profiles so matching does not recompute them per caption.
    std::vector<std::optional<Vector>> centroids_;
};

}  // namespace ondine
