/*
 * Benchmarks the built application as a separate process and the transcript model in-process. Each
 * start gets a throwaway home and an offscreen platform, with the program's stdout on a pipe.
 * Startup time is the wall time until the program prints "first frame". Idle CPU is read from
 * /proc for the child during a quiet window. The transcript benchmark grows one unfinished line
 * against a ledger whose history is full, and counts the rows the model reports as changed.
 */
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TranscriptModel.h"
#include "ledger/CaptionLedger.h"

extern char** environ;

namespace ondine {
namespace {

// A private home for one start of the program: empty settings and data.
struct Home {
    // mkdtemp rewrites the X's in the local pattern and returns it, so the path is copied into
    // folder before the array goes out of scope.
    Home() {
        char pattern[] = "/tmp/ondine-bench-app-XXXXXX";
        folder = ::mkdtemp(pattern);
    }
    ~Home() { std::system(("rm -rf '" + folder + "'").c_str()); }
    std::string folder;
};

// The inherited environment comes first and the overrides are appended after it. Settings and data
// land in the private home, so each start begins empty.
std::vector<std::string> environmentFor(const Home& home, bool quitAfterFirstFrame) {
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) entries.emplace_back(*e);
    entries.push_back("QT_QPA_PLATFORM=offscreen");
    entries.push_back("XDG_CONFIG_HOME=" + home.folder + "/config");
    entries.push_back("XDG_DATA_HOME=" + home.folder + "/data");
    if (quitAfterFirstFrame) entries.push_back("ONDINE_QUIT_AFTER_FIRST_FRAME=1");
    return entries;
}

// Starts the program with its standard output on a pipe.
pid_t start(std::vector<std::string> environment, int& output) {
    int fds[2];
    // On pipe failure the function returns -1 with output left untouched.
    if (::pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The child keeps only the write end, as its stdout, and stderr goes to /dev/null.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> env;
    for (auto& entry : environment) env.push_back(entry.data());
    env.push_back(nullptr);
    char path[] = ONDINE_APP_PATH;
    char* argv[] = {path, nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, path, &actions, nullptr, argv, env.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    output = fds[0];
    return pid;
}

double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Parsing starts after the last ')' because the command name may itself contain parentheses.
    // The +2 skips ") " and lands on field 3.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double utime = 0, stime = 0;
    // Fields 14 and 15 are user and system time in clock ticks. For example, 250 ticks at 100
    // ticks a second gives 2.5 seconds.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stod(field);
        if (i == 15) stime = std::stod(field);
    }
    return (utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

void BM_Startup(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<double> times;
        // Five fresh starts per iteration. After sorting, times[2] is their median, which is both
        // the manual time and the counter.
        for (int run = 0; run < 5; ++run) {
            Home home;
            int output = -1;
            const auto begin = std::chrono::steady_clock::now();
            const pid_t pid = start(environmentFor(home, true), output);
            if (pid < 0) {
                state.SkipWithError("ondine could not be started.");
                return;
            }
            // Wait for the line the program writes at its first frame.
            std::string seen;
            char buffer[256];
            ssize_t count = 0;
            // Reads until the marker appears or read() returns 0 at end of file, meaning the child
            // closed stdout.
            while (seen.find("first frame") == std::string::npos && (count = ::read(output, buffer, sizeof buffer)) > 0)
                seen.append(buffer, static_cast<std::size_t>(count));
            const auto end = std::chrono::steady_clock::now();
            ::close(output);
            int status = 0;
            ::waitpid(pid, &status, 0);
            if (seen.find("first frame") == std::string::npos) {
                state.SkipWithError("ondine ended before showing its window.");
                return;
            }
            times.push_back(std::chrono::duration<double, std::milli>(end - begin).count());
        }
        std::sort(times.begin(), times.end());
        state.SetIterationTime(times[2] / 1000);
        state.counters["median_ms"] = times[2];
    }
}
BENCHMARK(BM_Startup)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_IdleCpu(benchmark::State& state) {
    for (auto _ : state) {
        Home home;
        int output = -1;
        const pid_t pid = start(environmentFor(home, false), output);
        if (pid < 0) {
            state.SkipWithError("ondine could not be started.");
            return;
        }
        // The first three seconds let start-up work finish, so only the following ten seconds of
        // idling are measured.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double before = cpuSeconds(pid);
        const auto begin = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const double used = cpuSeconds(pid) - before;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        ::close(output);
        state.SetIterationTime(seconds);
        // For example, 0.05 CPU seconds over 10 wall seconds gives 0.5 percent.
        state.counters["cpu_percent"] = used / seconds * 100;
    }
}
BENCHMARK(BM_IdleCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TranscriptUpdate(benchmark::State& state) {
    CaptionLedger ledger;
    // One more final line than the limit, so the history starts at its cap and every update runs
    // against a full ledger.
    for (std::size_t i = 0; i < CaptionLedger::kHistoryLimit + 1; ++i) {
        ledger.receive("Frase número " + std::to_string(i) + " de una conversación larga.", true,
                       CaptionLanguage::spanish, CaptionLanguage::english);
    }
    TranscriptModel transcript;
    transcript.update(ledger);
    std::string text = "Y ahora";
    std::size_t rowsChanged = 0;
    QObject::connect(&transcript, &QAbstractItemModel::dataChanged, [&] { ++rowsChanged; });
    for (auto _ : state) {
        text += " sí";
        // Length is in bytes, and " sí" adds four. Starting from 7 bytes, the text passes 400
        // after 99 appends and starts over.
        if (text.size() > 400) text = "Y ahora";
        ledger.receive(text, false, CaptionLanguage::spanish, CaptionLanguage::english);
        transcript.update(ledger);
    }
    state.counters["history"] = static_cast<double>(ledger.history().size());
    // Average number of dataChanged signals per update.
    state.counters["changes_per_update"] = static_cast<double>(rowsChanged) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TranscriptUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ondine
