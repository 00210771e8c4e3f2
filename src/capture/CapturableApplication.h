#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/PulseClient.h"

namespace ondine {

// A running application whose audio can be captured: one that plays audio
// through the audio server right now.
struct CapturableApplication {
    // What identifies the application to the audio server: its application
    // id when it declares one (a Flatpak id, say), else its program's name.
    std::string id;
    std::string name;                    // as shown to the user
    std::filesystem::path programPath;     // its program file, links resolved; empty when the system hides it
    pid_t pid = 0;                       // the process that plays

    friend bool operator==(const CapturableApplication&, const CapturableApplication&) = default;

    // The applications with playback streams on the user's audio server,
    // without Ondine itself, one per identifier, in natural name order (so
    // "Player 2" comes before "Player 10"). Empty when there is no server.
    static std::vector<CapturableApplication> running();
    // The same through an open connection; throws PulseError.
    static std::vector<CapturableApplication> running(PulseClient& client);
    // The list made from the server's playback streams and clients, leaving
    // out the process `self`.
    static std::vector<CapturableApplication> fromStreams(const std::vector<PulseSinkInputInfo>& streams,
                                                          const std::vector<PulseClientInfo>& clients, pid_t self);

    // The identifier of the program behind a stream or client with these
    // properties; nothing when they name none.
    static std::optional<std::string> identifierOf(const PulseProperties& properties);
    // What a playback stream says about the program that plays it, with
    // what its client says filling in the rest.
    static PulseProperties programOf(const PulseSinkInputInfo& stream, const std::vector<PulseClientInfo>& clients);
};

// Whether `a` sorts before `b` the way a file manager sorts names: ignoring
// case differences first, and reading digit runs as numbers.
bool naturallyBefore(const std::string& a, const std::string& b);

}  // namespace ondine

template <>
struct std::hash<ondine::CapturableApplication> {
    std::size_t operator()(const ondine::CapturableApplication& application) const noexcept;
};
