#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/TemporaryFolder.h"

extern char** environ;

namespace ondine::testing {

// A program run in the background with extra environment; killed and reaped
// when the object goes, unless it was waited for.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                 const std::filesystem::path& output = "/dev/null") {
        std::vector<std::string> envp;
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            if (!environment.contains(entry.substr(0, entry.find('=')))) envp.push_back(entry);
        }
        for (const auto& [name, value] : environment) envp.push_back(name + "=" + value);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        std::vector<std::string> args = argv;
        std::vector<char*> argp, env;
        for (auto& a : args) argp.push_back(a.data());
        argp.push_back(nullptr);
        for (auto& e : envp) env.push_back(e.data());
        env.push_back(nullptr);
        const int failed = ::posix_spawnp(&pid_, argp[0], &actions, nullptr, argp.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) throw std::runtime_error(argv[0] + " could not be started.");
    }
    ~ChildProcess() { kill(SIGKILL); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Sends `signal` and returns.
    void signal(int number) {
        if (pid_ > 0) ::kill(pid_, number);
    }

    // Sends `signal` and reaps the process (after `patience`, SIGKILL).
    void kill(int signal = SIGKILL, std::chrono::milliseconds patience = std::chrono::seconds(5)) {
        if (pid_ <= 0) return;
        ::kill(pid_, signal);
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid_ = -1;
    }

    // Waits for the exit status (128 + signal when killed).
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
};

// A PulseAudio server of the test's own, in a private runtime folder, with
// null sinks (the first is the default output; the default input is its
// monitor). It needs no user session and no D-Bus, runs as root as well as
// not, and is stopped when the object goes. Point clients at it with
// environment() or use().
// An output device of the private server that plays into nothing; its
// monitor hears what is played into it.
struct NullSink {
    std::string name;
    std::string format = "float32le";
    int channels = 2;
    int rate = 48000;
};

class PrivatePulseServer {
public:
    using Sink = NullSink;

    explicit PrivatePulseServer(const std::vector<Sink>& sinks = {Sink{"ondine_speakers"}}) {
        std::vector<std::string> argv{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                      "--use-pid-file=no", "--realtime=no", "--high-priority=no",
                                      "--log-target=stderr", "--log-level=error",
                                      "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket().string()};
        for (const Sink& sink : sinks) {
            argv.push_back("-L");
            argv.push_back("module-null-sink sink_name=" + sink.name + " format=" + sink.format +
                           " channels=" + std::to_string(sink.channels) + " rate=" + std::to_string(sink.rate));
        }
        // HOME too, so the server's cookie and state stay in the private folder.
        server_ = std::make_unique<ChildProcess>(
            argv, std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", folder_.path().string()},
                                                     {"HOME", folder_.path().string()}},
            folder_.path() / "server.log");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (pactl({"info"}) != 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("The private PulseAudio server did not answer: " + log());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~PrivatePulseServer() {
        if (!server_) return;
        resume();
        server_->kill(SIGTERM);
    }

    std::string address() const { return "unix:" + socket().string(); }
    std::map<std::string, std::string> environment() const {
        return {{"PULSE_SERVER", address()}, {"XDG_RUNTIME_DIR", folder_.path().string()}};
    }
    // Makes this process's new audio-server connections go to this server.
    void use() const { ::setenv("PULSE_SERVER", address().c_str(), 1); }

    // Runs pactl against this server; its exit status.
    int pactl(const std::vector<std::string>& arguments) const {
        std::vector<std::string> argv{"pactl", "--server=" + address()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return ChildProcess(argv, {}).wait();
    }
    // pactl's standard output.
    std::string pactlOutput(const std::vector<std::string>& arguments) const {
        const auto out = folder_.path() / ("pactl-" + std::to_string(++outputs_) + ".txt");
        std::vector<std::string> argv{"pactl", "--server=" + address()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ChildProcess(argv, {}, out).wait();
        std::ifstream in(out);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Plays `file` as a separate program that the server knows as `binary`
    // (its identifier) named `name`, into `sink` (the default when empty).
    std::unique_ptr<ChildProcess> play(const std::filesystem::path& file, const std::string& binary,
                                       const std::string& name, const std::string& sink = "") const {
        std::vector<std::string> argv{"paplay", "--client-name=" + name};
        if (!sink.empty()) argv.push_back("--device=" + sink);
        argv.push_back(file.string());
        auto environment = this->environment();
        environment["PULSE_PROP"] = "application.process.binary=" + binary;
        // With paplay's default two-second buffer a null sink renders in
        // two-second steps, so a recording opened on it waits that long for
        // its first audio; call and media players ask for a short latency.
        environment["PULSE_LATENCY_MSEC"] = "30";
        return std::make_unique<ChildProcess>(argv, environment);
    }

    // Freezes the server: connections, requests and audio wait for it until
    // resume() (pactl would wait too).
    void pause() { server_->signal(SIGSTOP); }
    void resume() { server_->signal(SIGCONT); }

    // Ends the server at once, the way a crash would.
    void crash() { server_->kill(SIGKILL); }

    std::string log() const {
        std::ifstream in(folder_.path() / "server.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::filesystem::path socket() const { return folder_.path() / "native"; }

    TemporaryFolder folder_;
    std::unique_ptr<ChildProcess> server_;
    mutable int outputs_ = 0;
};

}  // namespace ondine::testing
