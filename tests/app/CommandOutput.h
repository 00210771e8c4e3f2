#pragma once

#include <cstdio>
#include <string>

namespace ondine::testing {

// Runs `command` through the shell and returns what it printed.
inline std::string commandOutput(const std::string& command) {
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
        ::pclose(pipe);
    }
    return text;
}

}  // namespace ondine::testing
