#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/CaptionLedger.h"
#include "ledger/CaptionLine.h"
#include "ledger/ConversationParticipant.h"
#include "ledger/ParticipantColor.h"
#include "platform/Uuid.h"

namespace ondine {

// "Violet", "Blue", …: a colour as menus and pickers name it.
std::string colorDisplayName(ParticipantColor color);

// The conversation header's "Voices" switch and the button that opens the
// participants roster.
struct ParticipantsControl {
    static constexpr std::string_view kVoices = "Voices";
    static constexpr std::string_view kParticipants = "Participants";
    static constexpr std::string_view kParticipantsTooltip = "Manage conversation participants";

    // The switch's tooltip, which says what Voices does with the engine at hand.
    static std::string_view voicesTooltip(bool supportsAutomatic);
};

// The participants roster, without any toolkit: its texts, its list's
// height and the flows of adding, renaming and removing a participant. The
// fields are the view's own state; every change to the conversation is one
// ledger operation on the ledger passed in.
class ParticipantRoster {
public:
    static constexpr std::string_view kTitle = "Participants";
    static constexpr std::string_view kSavedVoices = "Saved voices…";
    static constexpr std::string_view kNamePlaceholder = "Participant name";
    static constexpr std::string_view kAdd = "Add";
    static constexpr std::string_view kSaveName = "Save name";
    static constexpr std::string_view kCancelRename = "Cancel rename";
    static constexpr std::string_view kColorTooltip = "Change participant color";
    static constexpr std::string_view kRemovalMessage = "Their name will be removed from captions in this conversation.";
    static constexpr std::string_view kRemoveParticipant = "Remove participant";
    static constexpr std::string_view kCancel = "Cancel";
    static constexpr int kRowHeight = 25;
    static constexpr int kRowSpacing = 7;

    static std::string_view explanation(bool supportsAutomatic);
    // The list's height: 32 points a participant up to 155, then it scrolls;
    // none without participants, when no list is shown.
    static std::optional<int> listHeight(std::size_t participants);

    // What each row's controls are read aloud as, and their tooltips.
    static std::string colorMenuName(const ConversationParticipant& participant);
    static std::string floatingName(const ConversationParticipant& participant);
    static std::string_view floatingValue(const ConversationParticipant& participant);
    static std::string_view floatingTooltip(const ConversationParticipant& participant);
    static std::string renameName(const ConversationParticipant& participant);
    static std::string removeName(const ConversationParticipant& participant);

    // --- View state ------------------------------------------------------------
    std::string proposed;                            // the add field
    std::optional<Uuid> editing;                     // the row being renamed
    std::string replacement;                         // its name field
    std::optional<ConversationParticipant> removal;  // awaiting confirmation

    // "Add" (and Return in its field): only a name the ledger accepts; the
    // field empties once it is added and keeps a refused name.
    bool canAdd(const CaptionLedger& ledger) const;
    bool add(CaptionLedger& ledger);

    // Renaming one row at a time: starting another row's rename leaves the first.
    void beginRename(const ConversationParticipant& participant);
    void cancelRename();
    bool canSaveName(const CaptionLedger& ledger) const;
    // Renames and leaves renaming, or does nothing for a refused name.
    bool saveName(CaptionLedger& ledger);

    // The confirmation's title: "Remove " + name + "?".
    std::string removalTitle() const;
    void askRemoval(const ConversationParticipant& participant);
    // "Remove participant": removes it; the confirmation closes either way.
    void confirmRemoval(CaptionLedger& ledger);
    void dismissRemoval();
};

// The speaker menu of one caption card.
struct CaptionSpeakerMenu {
    static constexpr std::string_view kName = "Assign speaker";
    static constexpr std::string_view kTooltip = "Manually assign a participant to this caption";
    static constexpr std::string_view kUnassigned = "Unassigned";
    static constexpr std::string_view kAddName = "Add a name in Participants";
    static constexpr std::string_view kWrongMatch = "Wrong match";
    static constexpr std::string_view kUnassign = "Unassign speaker";

    struct Entry {
        enum class Kind { note, participant, separator, wrongMatch, unassign };
        Kind kind = Kind::note;
        std::string title;
        std::optional<Uuid> participant;  // for a participant entry
        bool checked = false;             // the line's speaker

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // The entries for `line`, given the conversation's participants in order.
    static std::vector<Entry> entries(const CaptionLine& line, std::span<const ConversationParticipant> participants);
    // The value read aloud: the speaker's name, or "Unassigned".
    static std::string accessibleValue(const CaptionLine& line);
    // Carries out a chosen entry on the line with id `line`.
    static void choose(const Entry& entry, const Uuid& line, CaptionLedger& ledger);
};

}  // namespace ondine
