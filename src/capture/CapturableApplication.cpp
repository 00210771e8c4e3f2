/*
 * Lists the programs currently playing audio through the audio server and identifies them.
 * fromStreams merges each playback stream's properties with its client's and takes an identifier
 * from the first non-empty of three keys. It drops the given process and repeated identifiers,
 * then sorts with a locale-aware numeric collation. running connects, asks for streams and
 * clients, and gives an empty list when the server cannot be reached. identifierOf and programOf
 * are public so ApplicationObserver can match live streams and clients against an application the
 * same way.
 */
#include "capture/CapturableApplication.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <set>
#include <string_view>

namespace ondine {

namespace {

// An absent key and an empty value both give an empty string, and callers treat them alike.
std::string property(const PulseProperties& properties, std::string_view key) {
    const auto found = properties.find(key);
    return found == properties.end() ? std::string() : found->second;
}

// Only the whole text as a positive decimal that fits in 31 bits is accepted. "1234" gives 1234,
// while "", "12ab", "0" or "-5" give 0, which programFile treats as no process.
pid_t processIdOf(const PulseProperties& properties) {
    const std::string text = property(properties, "application.process.id");
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value <= 0 || value > 0x7fffffff) return 0;
    return static_cast<pid_t>(value);
}

// Resolves the /proc link to the process's executable. When the process is gone or the link cannot
// be read, the path is empty rather than an error.
std::filesystem::path programFile(pid_t pid) {
    if (pid <= 0) return {};
    std::error_code error;
    auto program = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    return error ? std::filesystem::path() : program;
}

// ICU's collator for the user's locale with numeric ordering, made once. The
// C locale (ICU's en_US_POSIX) orders by code point, upper case first, which
// is nothing like a file manager: it gets the language-neutral order.
const icu::Collator* naturalCollator() {
    // A function-local static, so it is built once even with concurrent callers. If creation or
    // enabling numeric ordering fails, it stays null for good and naturallyBefore falls back to
    // byte order.
    static const std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale locale = icu::Locale::getDefault();
        if (std::string_view(locale.getVariant()) == "POSIX") locale = icu::Locale::getRoot();
        std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status)) return std::unique_ptr<icu::Collator>();
        made->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        if (U_FAILURE(status)) return std::unique_ptr<icu::Collator>();
        return made;
    }();
    return collator.get();
}

}  // namespace

// Equal names give false both ways, so this is a strict ordering usable as a sort comparator. It
// falls back to plain byte comparison when there is no collator or the comparison fails.
bool naturallyBefore(const std::string& a, const std::string& b) {
    const icu::Collator* collator = naturalCollator();
    if (!collator) return a < b;
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult order = collator->compareUTF8(a, b, status);
    if (U_FAILURE(status)) return a < b;
    return order == UCOL_LESS;
}

std::optional<std::string> CapturableApplication::identifierOf(const PulseProperties& properties) {
    // The key order is the precedence: a declared application id beats the portal app id, which
    // beats the binary name. A key that is present but empty is skipped.
    for (const std::string_view key : {"application.id", "pipewire.access.portal.app_id", "application.process.binary"}) {
        if (std::string value = property(properties, key); !value.empty()) return value;
    }
    return std::nullopt;
}

std::vector<CapturableApplication> CapturableApplication::running(PulseClient& client) {
    // Streams and clients come from two separate queries. A client gone between them leaves its
    // stream with only the stream's own properties, via programOf.
    const auto streams = client.sinkInputs();
    return fromStreams(streams, client.clients(), ::getpid());
}

PulseProperties CapturableApplication::programOf(const PulseSinkInputInfo& stream,
                                                 const std::vector<PulseClientInfo>& clients) {
    // insert never replaces an existing key, so the stream's values win and the client's only fill
    // the gaps.
    PulseProperties properties = stream.properties;
    if (!stream.client) return properties;
    const auto client = std::find_if(clients.begin(), clients.end(),
                                     [&](const PulseClientInfo& candidate) { return candidate.index == *stream.client; });
    if (client != clients.end()) properties.insert(client->properties.begin(), client->properties.end());
    return properties;
}

std::vector<CapturableApplication> CapturableApplication::fromStreams(const std::vector<PulseSinkInputInfo>& streams,
                                                                      const std::vector<PulseClientInfo>& clients,
                                                                      pid_t self) {
    std::vector<CapturableApplication> applications;
    std::set<std::string> seen;
    for (const auto& stream : streams) {
        const PulseProperties properties = programOf(stream, clients);
        const auto id = identifierOf(properties);
        const pid_t pid = processIdOf(properties);
        // Streams with no identifier or from `self` are skipped. The seen set keeps only the first
        // stream per identifier, so an application with two streams appears once, with the first
        // stream's name and pid.
        if (!id || pid == self || !seen.insert(*id).second) continue;
        std::string name = property(properties, "application.name");
        if (name.empty()) name = *id;
        applications.push_back({*id, std::move(name), programFile(pid), pid});
    }
    // Names that collate equal fall back to the id in byte order, so the order is total and
    // repeatable.
    std::stable_sort(applications.begin(), applications.end(), [](const auto& a, const auto& b) {
        if (naturallyBefore(a.name, b.name)) return true;
        if (naturallyBefore(b.name, a.name)) return false;
        return a.id < b.id;
    });
    return applications;
}

std::vector<CapturableApplication> CapturableApplication::running() {
    // A PulseError from connecting or querying gives an empty list; other exceptions pass through.
    try {
        const auto client = PulseClient::connect();
        return running(*client);
    } catch (const PulseError&) {
        return {};
    }
}

}  // namespace ondine

std::size_t std::hash<ondine::CapturableApplication>::operator()(
    const ondine::CapturableApplication& application) const noexcept {
    // All four fields are hashed, matching the defaulted operator== that compares all of them.
    // Each mix folds in a field's hash together with shifted copies of the seed and a fixed
    // constant.
    std::size_t seed = std::hash<std::string>()(application.id);
    const auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    mix(std::hash<std::string>()(application.name));
    mix(std::hash<std::string>()(application.programPath.string()));
    mix(std::hash<pid_t>()(application.pid));
    return seed;
}
