// ondine-cli: Ondine's command-line front end. Each command lives in a file of
// its own and is listed in CommandTable.cpp; this file only dispatches.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Command.h"
#include "Console.h"
#include "ExitStatus.h"
#include "UsageError.h"

namespace {

using namespace ondine::cli;

constexpr std::string_view kUsage = "usage: ondine-cli COMMAND [OPTIONS] [ARGUMENTS]";

// Each name is padded with spaces to at least 12 characters so the summaries line up. For example,
// "run" gets nine spaces. A longer name is kept whole and pushes its summary right.
std::string overview() {
    std::string text = std::string(kUsage) + "\n\nCommands:\n";
    for (const Command* command : commands()) {
        std::string name(command->name);
        name.resize(std::max<std::size_t>(name.size(), 12), ' ');
        text += "  " + name + "  " + std::string(command->summary) + "\n";
    }
    text += "\nRun \"ondine-cli COMMAND --help\" for a command's options.\n";
    return text;
}

const Command* find(std::string_view name) {
    for (const Command* command : commands())
        if (command->name == name) return command;
    return nullptr;
}

// Only words before a "--" separator count, so "ondine-cli NAME -- --help" passes --help on to the
// command as an argument instead of showing its help.
bool asksForHelp(const std::vector<std::string>& words) {
    for (const std::string& word : words) {
        if (word == "--") return false;
        if (word == "--help" || word == "-h") return true;
    }
    return false;
}

int help(const Command& command) {
    return writeStandardOutput(usageLine(command) + "\n\n" + std::string(command.help));
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> all(argv + 1, argv + argc);
    // No command at all is a usage error reported with kBadInput, not the overview written to
    // standard output.
    if (all.empty()) return report(kBadInput, kUsage);
    const std::string& name = all.front();
    if (name == "--help" || name == "-h") return writeStandardOutput(overview());
    if (name == "help") {
        if (all.size() == 1) return writeStandardOutput(overview());
        // "help NAME" shows that command's help; any words after NAME are ignored.
        if (const Command* command = find(all[1])) return help(*command);
        return report(kBadInput, "ondine-cli: unknown command \"" + all[1] + "\".\n" + std::string(kUsage));
    }

    const Command* command = find(name);
    if (!command) return report(kBadInput, "ondine-cli: unknown command \"" + name + "\".\n" + std::string(kUsage));
    const std::vector<std::string> words(all.begin() + 1, all.end());
    // Checked before running, so a command never runs when help is asked for anywhere before "--".
    if (asksForHelp(words)) return help(*command);
    // Only UsageError is caught, to prefix the command name and append its usage line; any other
    // exception leaves main uncaught.
    try {
        return command->run(words);
    } catch (const UsageError& error) {
        return report(kBadInput, "ondine-cli " + name + ": " + error.what() + "\n" + usageLine(*command));
    }
}
