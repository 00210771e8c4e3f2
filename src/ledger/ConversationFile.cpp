/*
 * Converts a ConversationFile to and from JSON text, and reads and writes it on disk. Reading
 * parses with nlohmann::json, checks the format and version, then builds each participant and line
 * through Reader, whose helpers throw a Problem naming the record and key. fromJson and read turn
 * the first Problem into one ConversationFileError sentence, so no partial document is returned.
 * Writing builds ordered JSON field by field, so the keys always come out in the same order, and
 * every field is written, null when empty.
 */
#include "ledger/ConversationFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/AtomicFile.h"
#include "platform/FileDescriptor.h"

namespace ondine {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// A problem found while reading, as the part of the sentence after the colon.
struct Problem {
    std::string detail;
};

// Where in the document a record sits ("line 3", "the speaker of line 3"),
// so that every complaint names the place a person would look.
class Reader {
public:
    Reader(const Json& object, std::string where) : object_(object), where_(std::move(where)) {}

    // Null only when the key is absent; a key holding JSON null still yields a pointer, which
    // callers check.
    const Json* find(std::string_view key) const {
        const auto it = object_.find(key);
        return it == object_.end() ? nullptr : &*it;
    }

    const Json& required(std::string_view key) const {
        const Json* value = find(key);
        if (!value) throw Problem{where_ + " has no \"" + std::string(key) + "\""};
        return *value;
    }

    // Produces messages such as `participant 2 has a "name" that is not a string`.
    [[noreturn]] void wrongType(std::string_view key, std::string_view expected) const {
        throw Problem{where_ + " has a \"" + std::string(key) + "\" that is not " + std::string(expected)};
    }

    std::string string(const Json& value, std::string_view key) const {
        if (!value.is_string()) wrongType(key, "a string");
        return value.get<std::string>();
    }
    std::string string(std::string_view key) const { return string(required(key), key); }
    // The fallback applies only to a missing key; a present null or number is still rejected.
    std::string stringOr(std::string_view key, std::string fallback) const {
        const Json* value = find(key);
        return value ? string(*value, key) : fallback;
    }

    bool boolean(const Json& value, std::string_view key) const {
        if (!value.is_boolean()) wrongType(key, "true or false");
        return value.get<bool>();
    }
    bool boolean(std::string_view key) const { return boolean(required(key), key); }
    bool booleanOr(std::string_view key, bool fallback) const {
        const Json* value = find(key);
        return value ? boolean(*value, key) : fallback;
    }

    std::int64_t milliseconds(std::string_view key) const {
        const Json& value = required(key);
        // nlohmann holds non-negative integers as unsigned, so 9223372036854775808 would pass the
        // integer check below but wrap in get<std::int64_t>(); it is rejected here. Fractions such
        // as 1.5 fail the integer check.
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            wrongType(key, "a whole number of milliseconds");
        if (!value.is_number_integer()) wrongType(key, "a whole number of milliseconds");
        return value.get<std::int64_t>();
    }

    // Anything but a string that Uuid::parse accepts ends in wrongType, which does not return.
    Uuid uuid(const Json& value, std::string_view key) const {
        if (value.is_string())
            if (auto id = Uuid::parse(value.get_ref<const std::string&>())) return *id;
        wrongType(key, "a UUID");
    }

    // The key must be present; only its value may be null.
    std::optional<std::string> optionalString(std::string_view key) const {
        const Json& value = required(key);
        if (value.is_null()) return std::nullopt;
        if (!value.is_string()) wrongType(key, "a string or null");
        return value.get<std::string>();
    }

    const std::string& where() const { return where_; }

private:
    const Json& object_;
    std::string where_;
};

ConversationParticipant readParticipant(const Json& value, const std::string& where) {
    if (!value.is_object()) throw Problem{where + " is not a JSON object"};
    const Reader reader(value, where);
    ConversationParticipant participant;
    participant.id = reader.uuid(reader.required("id"), "id");
    participant.name = reader.string("name");
    // A missing or null cluster leaves it empty. Otherwise it must be an integer from 1 to
    // INT_MAX, so 0, -1 and 2.5 are rejected and 3 is kept.
    if (const Json* cluster = reader.find("cluster"); cluster && !cluster->is_null()) {
        if (!cluster->is_number_integer() || cluster->get<std::int64_t>() < 1 ||
            cluster->get<std::int64_t>() > std::numeric_limits<int>::max())
            reader.wrongType("cluster", "a cluster number of 1 or more, or null");
        participant.cluster = cluster->get<int>();
    }
    const Json& color = reader.required("displayColor");
    // A number or an unknown name gets the same message as a bad string.
    const auto parsedColor = color.is_string() ? participantColorFromRawValue(color.get_ref<const std::string&>())
                                               : std::nullopt;
    if (!parsedColor) reader.wrongType("displayColor", "one of violet, blue, teal, amber, rose or green");
    participant.displayColor = *parsedColor;
    participant.showsInFloatingCaptions = reader.booleanOr("showsInFloatingCaptions", true);
    participant.manuallyNamed = reader.booleanOr("manuallyNamed", false);
    return participant;
}

// A missing key and a null both mean no participant; a string or number is rejected with the
// line's place and the key.
std::optional<ConversationParticipant> readOptionalParticipant(const Reader& line, std::string_view key) {
    const Json* value = line.find(key);
    if (!value || value->is_null()) return std::nullopt;
    if (!value->is_object()) line.wrongType(key, "a participant or null");
    return readParticipant(*value, "the \"" + std::string(key) + "\" of " + line.where());
}

CaptionLine readLine(const Json& value, const std::string& where) {
    if (!value.is_object()) throw Problem{where + " is not a JSON object"};
    const Reader reader(value, where);
    CaptionLine line;
    const Json* id = reader.find("id");
    // A line without an id gets a fresh one from Uuid::random(), so two reads of the same id-less
    // document give different ids.
    line.id = id ? reader.uuid(*id, "id") : Uuid::random();
    // These text, flag and time fields are required; one missing field stops the whole read.
    line.original = reader.string("original");
    line.translated = reader.string("translated");
    line.spokenLabel = reader.string("spokenLabel");
    line.targetLabel = reader.string("targetLabel");
    line.sourceMatchesTarget = reader.boolean("sourceMatchesTarget");
    line.isFinal = reader.boolean("isFinal");
    line.translationFinal = reader.boolean("translationFinal");
    line.translationIssue = reader.optionalString("translationIssue");
    line.startMilliseconds = reader.milliseconds("startMilliseconds");
    line.endMilliseconds = reader.milliseconds("endMilliseconds");
    line.speaker = readOptionalParticipant(reader, "speaker");
    line.speakerSetManually = reader.booleanOr("speakerSetManually", false);
    if (const Json* matched = reader.find("matchedVoiceID"); matched && !matched->is_null())
        line.matchedVoiceID = reader.uuid(*matched, "matchedVoiceID");
    line.anonymousSpeaker = readOptionalParticipant(reader, "anonymousSpeaker");
    // dismissedVoices may be absent. When present, every entry must be a UUID string, and one bad
    // entry rejects the line.
    if (const Json* dismissed = reader.find("dismissedVoices")) {
        if (!dismissed->is_array()) reader.wrongType("dismissedVoices", "a list of UUIDs");
        for (const Json& entry : *dismissed) {
            if (!entry.is_string() || !Uuid::parse(entry.get_ref<const std::string&>()))
                reader.wrongType("dismissedVoices", "a list of UUIDs");
            line.dismissedVoices.insert(*Uuid::parse(entry.get_ref<const std::string&>()));
        }
    }
    line.previousPreview = reader.stringOr("previousPreview", "");
    return line;
}

// nlohmann reports the offset of the offending byte; people look for lines.
std::string position(std::string_view text, std::size_t byte) {
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i + 1 < byte && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The first failing check gives the message. The order is valid JSON, an object, the format
// string, an integer version equal to kVersion, then both lists present, all before any element is
// read.
ConversationFile parse(std::string_view text) {
    Json document;
    try {
        document = Json::parse(text.begin(), text.end());
    } catch (const Json::parse_error& error) {
        throw Problem{"it is not valid JSON (" + position(text, error.byte) + ")"};
    }
    if (!document.is_object()) throw Problem{"it is not a JSON object"};
    const auto format = document.find("format");
    if (format == document.end() || !format->is_string() ||
        format->get_ref<const std::string&>() != ConversationFile::kFormat)
        throw Problem{"it is not an Ondine conversation (its \"format\" is not \"ondine-conversation\")"};
    const auto version = document.find("version");
    if (version == document.end() || !version->is_number_integer())
        throw Problem{"its \"version\" is missing or not a whole number"};
    // dump() prints the value as found: a file with version 2 gets "it has version 2, and this
    // Ondine reads version 1 only".
    if (*version != ConversationFile::kVersion)
        throw Problem{"it has version " + version->dump() + ", and this Ondine reads version 1 only"};

    ConversationFile file;
    const auto participants = document.find("participants");
    if (participants == document.end() || !participants->is_array())
        throw Problem{"its \"participants\" is missing or not a list"};
    const auto lines = document.find("lines");
    if (lines == document.end() || !lines->is_array()) throw Problem{"its \"lines\" is missing or not a list"};
    file.participants.reserve(participants->size());
    // Messages number records from 1, so the first element is "participant 1".
    for (std::size_t i = 0; i < participants->size(); ++i)
        file.participants.push_back(readParticipant((*participants)[i], "participant " + std::to_string(i + 1)));
    file.lines.reserve(lines->size());
    for (std::size_t i = 0; i < lines->size(); ++i)
        file.lines.push_back(readLine((*lines)[i], "line " + std::to_string(i + 1)));
    return file;
}

// An absent cluster is written as null, which readParticipant reads back as empty.
OrderedJson participantJson(const ConversationParticipant& participant) {
    OrderedJson value;
    value["id"] = participant.id.toString();
    value["name"] = participant.name;
    value["cluster"] = participant.cluster ? OrderedJson(*participant.cluster) : OrderedJson(nullptr);
    value["displayColor"] = std::string(rawValue(participant.displayColor));
    value["showsInFloatingCaptions"] = participant.showsInFloatingCaptions;
    value["manuallyNamed"] = participant.manuallyNamed;
    return value;
}

OrderedJson optionalParticipantJson(const std::optional<ConversationParticipant>& participant) {
    return participant ? participantJson(*participant) : OrderedJson(nullptr);
}

OrderedJson lineJson(const CaptionLine& line) {
    OrderedJson value;
    value["id"] = line.id.toString();
    value["original"] = line.original;
    value["translated"] = line.translated;
    value["spokenLabel"] = line.spokenLabel;
    value["targetLabel"] = line.targetLabel;
    value["sourceMatchesTarget"] = line.sourceMatchesTarget;
    value["isFinal"] = line.isFinal;
    value["translationFinal"] = line.translationFinal;
    value["translationIssue"] = line.translationIssue ? OrderedJson(*line.translationIssue) : OrderedJson(nullptr);
    value["startMilliseconds"] = line.startMilliseconds;
    value["endMilliseconds"] = line.endMilliseconds;
    value["speaker"] = optionalParticipantJson(line.speaker);
    value["speakerSetManually"] = line.speakerSetManually;
    value["matchedVoiceID"] = line.matchedVoiceID ? OrderedJson(line.matchedVoiceID->toString()) : OrderedJson(nullptr);
    value["anonymousSpeaker"] = optionalParticipantJson(line.anonymousSpeaker);
    // Always an array, even when empty, in the iteration order of dismissedVoices.
    OrderedJson dismissed = OrderedJson::array();
    for (const Uuid& voice : line.dismissedVoices) dismissed.push_back(voice.toString());
    value["dismissedVoices"] = std::move(dismissed);
    value["previousPreview"] = line.previousPreview;
    return value;
}

}  // namespace

// Indented by two spaces, with non-ASCII written as UTF-8 rather than escaped.
std::string ConversationFile::toJson() const {
    OrderedJson document;
    document["format"] = std::string(kFormat);
    document["version"] = kVersion;
    document["participants"] = OrderedJson::array();
    for (const auto& participant : participants) document["participants"].push_back(participantJson(participant));
    document["lines"] = OrderedJson::array();
    for (const auto& line : lines) document["lines"].push_back(lineJson(line));
    // A recogniser could hand over malformed UTF-8; write U+FFFD for it rather
    // than failing to save the whole conversation.
    return document.dump(2, ' ', false, OrderedJson::error_handler_t::replace) + "\n";
}

// dump(-1) writes no line breaks, so each line fits on one row of a stream; malformed UTF-8 is
// replaced as in toJson.
std::string ConversationFile::compactLine(const CaptionLine& line) {
    return lineJson(line).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

ConversationFile ConversationFile::fromJson(std::string_view json) {
    try {
        return parse(json);
    } catch (const Problem& problem) {
        throw ConversationFileError("Couldn\u2019t read the conversation: " + problem.detail + ".");
    }
}

// Unlike fromJson, every message names the path, including open and read failures described from
// errno.
ConversationFile ConversationFile::read(const std::filesystem::path& path) {
    auto fail = [&](const std::string& detail) {
        return ConversationFileError("Couldn\u2019t read the conversation file " + path.string() + ": " + detail + ".");
    };
    const FileDescriptor file = FileDescriptor::open(path, O_RDONLY);
    if (!file) throw fail(std::strerror(errno));
    std::string contents;
    char buffer[65536];
    // Reads 64 KiB at a time until read returns 0. EINTR retries, and any other error ends the
    // read with the system's description.
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw fail(std::strerror(errno));
        if (n == 0) break;
        contents.append(buffer, static_cast<std::size_t>(n));
    }
    try {
        return parse(contents);
    } catch (const Problem& problem) {
        throw fail(problem.detail);
    }
}

// Passes on writeFileAtomically's result unchanged.
std::optional<std::string> ConversationFile::write(const std::filesystem::path& path) const {
    return writeFileAtomically(path, toJson());
}

}  // namespace ondine
