/*
 * Turns a CaptionLedger into the caption server's JSON messages. Each line becomes an object, and
 * update() compares the newest kWatchedLines rows with the copies kept in sent_ from its previous
 * call. When a watched line differs, or the ledger has emptied, it raises sequence_ and builds two
 * messages with the same seq and current caption. The change message carries only the differing
 * lines; the state message carries every watched line. Messages are compact JSON held in shared
 * strings.
 */
#include "serve/CaptionFeed.h"

#include <vector>

#include <nlohmann/json.hpp>

namespace ondine {

namespace {

using Json = nlohmann::ordered_json;

// A missing speaker or translationIssue becomes JSON null rather than an absent key, so every line
// object has the same keys.
Json lineObject(const CaptionLine& line) {
    Json speaker = nullptr;
    if (line.speaker) speaker = Json{{"name", line.speaker->name}, {"color", rawValue(line.speaker->displayColor)}};
    return Json{
        {"id", line.id.toString()},
        {"original", line.original},
        // The preview stands in for the translation until it arrives, as in the app.
        {"translation", line.displayTranslation()},
        {"final", line.isFinal},
        {"translationFinal", line.translationFinal},
        {"sameLanguage", line.sourceMatchesTarget},
        {"spokenLabel", line.spokenLabel},
        {"targetLabel", line.targetLabel},
        {"translationIssue", line.translationIssue ? Json(*line.translationIssue) : Json(nullptr)},
        {"speaker", std::move(speaker)},
        {"shown", line.showsInFloatingCaptions()},
        {"start", line.startMilliseconds},
        {"end", line.endMilliseconds},
    };
}

// An indent of -1 gives one compact line, and ensure_ascii false keeps non-ASCII text as raw UTF-8
// instead of escapes.
std::shared_ptr<const std::string> message(Json json) {
    // A caption may hold bytes that are not UTF-8 (a recogniser's broken
    // output): they are replaced rather than failing the whole message.
    return std::make_shared<const std::string>(json.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Json shownJson(const CaptionLedger& ledger) {
    const CaptionLine* shown = CaptionFeed::shownCaption(ledger);
    return shown ? lineObject(*shown) : Json(nullptr);
}

}  // namespace

// The line still being recognised wins; without one, the last history line; nullptr only when both
// are empty.
const CaptionLine* CaptionFeed::shownCaption(const CaptionLedger& ledger) {
    if (ledger.current()) return &*ledger.current();
    const auto history = ledger.history();
    return history.empty() ? nullptr : &history.back();
}

std::string CaptionFeed::lineJson(const CaptionLine& line) {
    return lineObject(line).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::shared_ptr<const std::string> CaptionFeed::emptyState() {
    return message(Json{{"type", "state"}, {"seq", 0}, {"current", nullptr}, {"lines", Json::array()}});
}

std::optional<CaptionFeed::Update> CaptionFeed::update(const CaptionLedger& ledger) {
    const CaptionRows rows = ledger.rows();
    // With 10 rows, first is 2 and rows 2 to 9 are watched; with 5 rows, first is 0 and all five
    // are watched.
    const std::size_t first = rows.size() > kWatchedLines ? rows.size() - kWatchedLines : 0;
    Json changed = Json::array();
    Json recent = Json::array();
    std::map<Uuid, CaptionLine> watched;
    for (std::size_t i = first; i < rows.size(); ++i) {
        const CaptionLine& line = rows[i];
        Json object = lineObject(line);
        const auto before = sent_.find(line.id);
        // A line counts as changed when sent_ lacks it or holds a different copy; lines that
        // scrolled out of the window are never reported.
        if (before == sent_.end() || before->second != line) changed.push_back(object);
        recent.push_back(std::move(object));
        watched.insert_or_assign(line.id, line);
    }
    // An emptied ledger yields no changed lines, so cleared alone is what produces a message
    // telling clients to drop what they show.
    const bool cleared = rows.empty() && !sent_.empty();
    // When nothing is sent, sequence_ stays put, so successive messages always differ by exactly
    // one.
    if (changed.empty() && !cleared) return std::nullopt;
    sent_ = std::move(watched);
    ++sequence_;
    Json current = shownJson(ledger);
    Update update;
    update.sequence = sequence_;
    update.change = message(Json{{"type", "change"},
                                 {"seq", sequence_},
                                 {"cleared", cleared},
                                 {"current", current},
                                 {"lines", std::move(changed)}});
    update.state = message(
        Json{{"type", "state"}, {"seq", sequence_}, {"current", std::move(current)}, {"lines", std::move(recent)}});
    return update;
}

}  // namespace ondine
