#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ondine::testing {

// Waits in real time, without a fixed sleep, until `done` holds or the
// generous `limit` has passed.
template <class Done>
bool waitUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// What happened, in the order it happened, from any thread.
class EventLog {
public:
    void add(std::string event) {
        const std::lock_guard guard(lock_);
        events_.push_back(std::move(event));
    }
    std::vector<std::string> events() const {
        const std::lock_guard guard(lock_);
        return events_;
    }
    bool contains(const std::string& event) const {
        const std::lock_guard guard(lock_);
        return std::find(events_.begin(), events_.end(), event) != events_.end();
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> events_;
};

// The kernel's id of the calling thread.
inline pid_t currentThreadID() { return ::gettid(); }

// Whether thread `tid` of this process sleeps in the kernel, as a thread
// does that waits for a lock, a condition or an answer that has not come.
inline bool isAsleep(pid_t tid) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // "tid (name) state …": the name may hold anything, even ") ".
    const auto nameEnd = stat.rfind(')');
    return nameEnd != std::string::npos && nameEnd + 2 < stat.size() && stat[nameEnd + 2] == 'S';
}

// Waits until thread `tid` has slept in the kernel for a while without a
// break, as a thread does that is blocked on a lock, a condition or an answer
// that does not come, or until `done` holds; true when it is blocked. A test
// can then act while the thread waits instead of guessing with a fixed sleep.
template <class Done>
bool waitUntilBlocked(pid_t tid, Done done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    // Far longer than a lock is held in passing, far shorter than the waits
    // the tests bring about.
    constexpr auto settled = std::chrono::milliseconds(20);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    constexpr auto awake = std::chrono::steady_clock::time_point::max();
    auto asleepSince = awake;
    while (!done()) {
        const auto now = std::chrono::steady_clock::now();
        if (!isAsleep(tid)) asleepSince = awake;
        else if (asleepSince == awake) asleepSince = now;
        else if (now - asleepSince >= settled) return true;
        if (now >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
}

// How many sockets this process has open: one more shows that a connection
// to the audio server is being made.
inline std::size_t openSockets() {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.native().rfind("socket:", 0) == 0) ++count;
    }
    return count;
}

}  // namespace ondine::testing
