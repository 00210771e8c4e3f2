/*
 * Starts ondine-cli from ONDINE_BUILD_DIR as a child process and gives the test a handle on it.
 * Standard input is /dev/null, and standard output and error go to cli.out and cli.err in the
 * given folder. The test polls standard error for expected text (waitForError), reads the served
 * port from the printed overlay address (servedPort), and stops the process with finish. A CliRun
 * that still owns a running process kills and reaps it when destroyed, so a failed assertion does
 * not leave a server listening.
 */
#pragma once

// `ondine-cli replay --serve 0 …` of this build as a real process, its
// standard output and error kept in files the test reads as they grow.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// The child receives this process's environment through posix_spawn.
extern char** environ;

namespace ondine::testing {

// Reads the whole file in binary mode. The output files are read again on every poll, so each call
// sees what the child has written so far.
inline std::string fileText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class CliRun {
public:
    // Throws if ONDINE_BUILD_DIR is unset or the spawn fails. Both output files are truncated, so
    // nothing from an earlier run in the same folder is read.
    CliRun(const std::vector<std::string>& arguments, const std::filesystem::path& folder)
        : out_(folder / "cli.out"), err_(folder / "cli.err") {
        const char* build = std::getenv("ONDINE_BUILD_DIR");
        if (!build) throw std::runtime_error("ONDINE_BUILD_DIR is not set.");
        std::vector<std::string> argv{std::string(build) + "/cli/ondine-cli"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char*> args;
        // The char pointers point into the argv strings, which must stay alive until posix_spawn
        // returns.
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        const int failed = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) throw std::runtime_error("ondine-cli could not be started.");
    }
    // A process that was never waited for is killed with SIGKILL and then reaped.
    ~CliRun() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Copying is forbidden, since two copies would kill and wait on the same pid.
    CliRun(const CliRun&) = delete;
    CliRun& operator=(const CliRun&) = delete;

    // Waits until standard error holds `text`; false when the process ended
    // or `limit` passed first.
    bool waitForError(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (error().find(text) != std::string::npos) return true;
            // Checks without blocking whether the child has ended. If it has, standard error is
            // read once more, because the text may have been written just before it exited.
            if (pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == pid_) {
                pid_ = -1;
                return error().find(text) != std::string::npos;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The port of the address the command printed: "…localhost:PORT/overlay".
    std::optional<std::uint16_t> servedPort() {
        if (!waitForError("/overlay")) return std::nullopt;
        const std::string text = error();
        const auto colon = text.find("localhost:");
        return static_cast<std::uint16_t>(std::stoi(text.substr(colon + 10)));
    }

    // Sends `signal` (none: only waits) and returns the exit status.
    int finish(std::optional<int> signal = std::nullopt) {
        if (pid_ > 0) {
            if (signal) ::kill(pid_, *signal);
            ::waitpid(pid_, &status_, 0);
            pid_ = -1;
        }
        // A normal exit gives its status. Death by a signal gives 128 plus the signal number, so
        // SIGKILL yields 137.
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    }

    std::string output() const { return fileText(out_); }
    std::string error() const { return fileText(err_); }

private:
    std::filesystem::path out_;
    std::filesystem::path err_;
    // -1 means no child is left to wait on or kill.
    pid_t pid_ = -1;
    int status_ = 0;
};

}  // namespace ondine::testing
