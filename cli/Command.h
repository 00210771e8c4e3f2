#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ondine::cli {

// One ondine-cli command. A new command is a source file that defines its
// Command and a row in the table of CommandTable.cpp.
struct Command {
    std::string_view name;
    std::string_view arguments;  // the usage line after "ondine-cli <name> "
    std::string_view summary;    // one line for the list of commands
    std::string_view help;       // what --help prints after the usage line
    // Runs with the words after the command name; returns the exit status.
    // Bad usage is thrown as UsageError.
    int (*run)(const std::vector<std::string>& words);
};

// Every command, in the order the help lists them.
std::span<const Command* const> commands();

// "usage: ondine-cli <name> <arguments>"
std::string usageLine(const Command& command);

}  // namespace ondine::cli
