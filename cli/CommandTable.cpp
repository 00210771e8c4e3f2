/*
 * Gathers the command definitions, each made in its own source file, into one fixed table in help
 * order, and builds a command's usage line.
 */
#include <array>

#include "Command.h"

namespace ondine::cli {

extern const Command transcriptCommand;
extern const Command summaryCommand;
extern const Command translateCommand;
extern const Command segmentCommand;
extern const Command modelsCommand;
extern const Command appsCommand;
extern const Command captureCommand;
extern const Command voicesCommand;
extern const Command recognizeCommand;
extern const Command transcribeCommand;
extern const Command listenCommand;
extern const Command replayCommand;

namespace {
// One row per command, in the order --help lists them.
constexpr auto kCommands = std::to_array<const Command*>({
    &listenCommand,
    &replayCommand,
    &transcriptCommand,
    &summaryCommand,
    &translateCommand,
    &segmentCommand,
    &modelsCommand,
    &appsCommand,
    &captureCommand,
    &voicesCommand,
    &recognizeCommand,
    &transcribeCommand,
});
}  // namespace

// The span refers to the static array, so it stays valid for the whole run of the program.
std::span<const Command* const> commands() { return kCommands; }

// For capture this gives "usage: ondine-cli capture " followed by its arguments text.
std::string usageLine(const Command& command) {
    return "usage: ondine-cli " + std::string(command.name) + " " + std::string(command.arguments);
}

}  // namespace ondine::cli
