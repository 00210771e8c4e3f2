/*
 * Runs the build's ondine-cli through posix_spawn, with stdin taken from /dev/null and stdout and
 * stderr sent into pipes. Output is collected either line by line with readLine or all at once
 * with finish. Both share result_, so lines already read stay part of the returned Result.out.
 * pump multiplexes the two pipes with poll and closes each one at end of file. finish pumps until
 * both pipes are closed and then reaps the child; the destructor kills and reaps a child that was
 * never finished.
 */
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The parent's environment, copied for the child.
extern char** environ;

namespace ondine::testing {

// ondine-cli of this build, run as a real process with its standard output
// and error captured; the environment can be extended (XDG_DATA_HOME, …).
class CliProcess {
public:
    struct Result {
        int status = -1;  // exit status, or 128 + signal
        std::string out;
        std::string err;
    };

    // Entries named in environment override inherited ones: each inherited entry with a matching
    // name is dropped, and the map's pairs are appended.
    CliProcess(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment = {}) {
        const char* build = std::getenv("ONDINE_BUILD_DIR");
        if (!build) throw std::runtime_error("ONDINE_BUILD_DIR is not set.");
        std::vector<std::string> argv{std::string(build) + "/cli/ondine-cli"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<std::string> envp;
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            // An entry without '=' keeps its whole text as its name.
            if (!environment.contains(entry.substr(0, entry.find('=')))) envp.push_back(entry);
        }
        for (const auto& [name, value] : environment) envp.push_back(name + "=" + value);

        int out[2], err[2];
        // O_CLOEXEC keeps the parent's pipe ends out of the child; dup2 onto descriptors 1 and 2
        // clears the flag on those copies.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        std::vector<char*> args, env;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        for (auto& e : envp) env.push_back(e.data());
        env.push_back(nullptr);
        // posix_spawn returns an error number instead of setting errno, and it does not search
        // PATH, so args[0] must be the full path.
        const int failed = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
        if (failed != 0) throw std::runtime_error("ondine-cli could not be started.");
    }

    ~CliProcess() {
        // pid_ stays positive only until finish reaps the child.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
        if (err_ >= 0) ::close(err_);
    }

    // The next line of standard output (without its line end), or nothing at its end.
    std::optional<std::string> readLine() {
        while (true) {
            // consumed_ marks the start of the unread text in result_.out.
            if (const auto end = result_.out.find('\n', consumed_); end != std::string::npos) {
                std::string line = result_.out.substr(consumed_, end - consumed_);
                consumed_ = end + 1;
                return line;
            }
            // Once stdout is closed, a trailing fragment without a line end is never returned
            // here, though it stays in result_.out.
            if (out_ < 0) return std::nullopt;
            pump();
        }
    }

    void signal(int number) { ::kill(pid_, number); }

    // Reads both streams to their end and waits for the process.
    Result finish() {
        while (out_ >= 0 || err_ >= 0) pump();
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        // A normal exit yields its code, a signal death yields 128 plus the signal, for example
        // SIGKILL (9) gives 137.
        result_.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return result_;
    }

    static Result run(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment = {}) {
        // finish sets pid_ to -1, so the temporary's destructor kills nothing.
        return CliProcess(arguments, environment).finish();
    }

private:
    // Waits for data on either stream and appends it.
    void pump() {
        // poll ignores negative descriptors, so a closed stream is skipped; the -1 timeout waits
        // with no limit.
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        ::poll(fds, 2, -1);
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? out_ : err_;
            if (fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            // One read of up to 4096 bytes per ready stream; 0 (end of file) and errors both close
            // that stream.
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(fd);
                fd = -1;
            } else {
                (i == 0 ? result_.out : result_.err).append(buffer, static_cast<std::size_t>(n));
            }
        }
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::size_t consumed_ = 0;
    Result result_;
};

}  // namespace ondine::testing
