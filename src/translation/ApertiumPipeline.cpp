/*
 * Runs one Apertium mode as a long-lived bash pipeline in a process group of its own, talking to
 * it over two socket pairs. nullFlushScript asks apertium-wblank-mode -z for the mode's shell
 * script, and start caches that script and spawns bash with it. translate writes one escaped,
 * NUL-terminated frame and reads until the answering NUL, using nonblocking sockets and poll
 * against a deadline. kill and abort send SIGKILL to the whole group, with processMutex_ guarding
 * the group id and descriptors shared with start.
 */
#include "translation/ApertiumPipeline.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

// The process environment is copied for Apertium and passed unchanged to apertium-wblank-mode.
extern char** environ;

namespace ondine {

namespace {

using Clock = std::chrono::steady_clock;

// Characters Apertium's stream format gives a meaning (word boundaries,
// analyses, tags, superblanks, markers) and which a caption may contain.
constexpr std::string_view kReserved = "\\^$/@[]{}<>*#+|";

// Spawn attributes shared by every child: default signal handling, an empty
// signal mask and, when asked, a process group of its own.
class SpawnAttributes {
public:
    // Resetting SIGPIPE to its default lets pipeline tools end on a broken pipe even if this
    // process ignores SIGPIPE. The empty mask keeps blocked signals from being inherited. A group
    // id of 0 makes the child its own group leader, so kill(-pid) reaches every process the script
    // starts.
    explicit SpawnAttributes(bool ownProcessGroup) {
        posix_spawnattr_init(&attributes_);
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigmask(&attributes_, &none);
        posix_spawnattr_setsigdefault(&attributes_, &defaults);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (ownProcessGroup) {
            flags |= POSIX_SPAWN_SETPGROUP;
            posix_spawnattr_setpgroup(&attributes_, 0);
        }
        posix_spawnattr_setflags(&attributes_, flags);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    // Actions run in the child in the order added, and dup2 onto the target clears close-on-exec
    // there, so the child keeps its copy.
    void duplicate(int from, int to) { posix_spawn_file_actions_adddup2(&actions_, from, to); }
    void open(int to, const char* path, int flags) { posix_spawn_file_actions_addopen(&actions_, to, path, flags, 0); }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// The environment for Apertium: ours, with a UTF-8 locale, which its tools
// need to read and write anything beyond ASCII.
std::vector<std::string> apertiumEnvironment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        // Any existing LC_ALL is dropped so the one appended below is the only one in the
        // environment.
        if (std::strncmp(*entry, "LC_ALL=", 7) != 0) entries.emplace_back(*entry);
    }
    entries.emplace_back("LC_ALL=C.UTF-8");
    return entries;
}

// The pointers point into the strings' own storage, so the strings must stay alive and unresized
// until the spawn. The trailing null ends the argv or envp array.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

void closeIfOpen(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

int millisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Truncation to whole milliseconds could wake poll just before the deadline, so one is added.
    // For example, 1.6 ms left gives 1 + 1 = 2. The 60 s cap keeps the value in an int; a longer
    // deadline just takes more passes.
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left + 1, 60'000));
}

}  // namespace

ApertiumPipeline::ApertiumPipeline(std::filesystem::path modeFile) : modeFile_(std::move(modeFile)) {}

ApertiumPipeline::~ApertiumPipeline() { kill(); }

// A NUL would end the frame early, so it becomes a space. Each reserved character gets a
// backslash, so "a<b" becomes "a\<b".
std::string ApertiumPipeline::escape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\0') {
            escaped.push_back(' ');
            continue;
        }
        if (kReserved.find(c) != std::string_view::npos) escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped;
}

// Each backslash is dropped and the character after it kept as is, so "a\<b" becomes "a<b". A lone
// backslash at the very end is kept.
std::string ApertiumPipeline::unescape(std::string_view text) {
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        plain.push_back(text[i]);
    }
    return plain;
}

std::string ApertiumPipeline::nullFlushScript(const std::filesystem::path& modeFile) {
    std::error_code error;
    // The error_code overload keeps a missing or unreadable path from throwing here; it just
    // counts as absent.
    if (!std::filesystem::is_regular_file(modeFile, error)) {
        throw StartFailed("The mode file " + modeFile.string() + " does not exist.");
    }
    int fds[2];
    // Close-on-exec on both ends keeps them out of the child except where a file action duplicates
    // them onto stdout.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw StartFailed(std::string("pipe2: ") + std::strerror(errno));
    FileActions actions;
    actions.open(0, "/dev/null", O_RDONLY);
    actions.duplicate(fds[1], 1);
    actions.open(2, "/dev/null", O_WRONLY);
    SpawnAttributes attributes(false);
    std::vector<std::string> arguments{"apertium-wblank-mode", "-z", modeFile.string()};
    auto argv = pointers(arguments);
    pid_t pid = -1;
    // The parent closes its write end right after spawning. Otherwise the read loop below would
    // never see end of file when the child exits.
    const int spawned = ::posix_spawnp(&pid, argv[0], actions.get(), attributes.get(), argv.data(), environ);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        throw StartFailed(std::string("apertium-wblank-mode: ") + std::strerror(spawned));
    }
    std::string script;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n > 0) {
            script.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fds[0]);
    int status = 0;
    // waitpid is retried when a signal interrupts it, so the child is always reaped before its
    // status is checked.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // find_first_not_of treats its argument as a set of characters. A script made only of spaces,
    // newlines, tabs, dashes and 'z' therefore counts as no pipeline, and so does empty output.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || script.find_first_not_of(" \n\t-z") == std::string::npos) {
        throw StartFailed("apertium-wblank-mode gave no pipeline for " + modeFile.string() + ".");
    }
    return script;
}

void ApertiumPipeline::start() {
    // Any running pipeline is torn down first. The script is fetched only once, so a restart skips
    // apertium-wblank-mode.
    kill();
    if (aborted_) throw StartFailed("The pipeline was aborted.");
    if (script_.empty()) script_ = nullFlushScript(modeFile_);

    int toChild[2];
    int fromChild[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, toChild) != 0) {
        throw StartFailed(std::string("socketpair: ") + std::strerror(errno));
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fromChild) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        throw StartFailed(std::string("socketpair: ") + std::strerror(errno));
    }
    FileActions actions;
    // The child's stdin and stdout are its ends of the two socket pairs. Its stderr is discarded
    // so diagnostics never mix into answers.
    actions.duplicate(toChild[1], 0);
    actions.duplicate(fromChild[1], 1);
    actions.open(2, "/dev/null", O_WRONLY);
    SpawnAttributes attributes(true);
    // $1 and $2 of a mode are the generator's and the tagger's options: "-n"
    // leaves unknown words unmarked (apertium -u), no tagger option.
    std::vector<std::string> arguments{"bash", "-c", script_, "apertium", "-n", ""};
    // After the script, bash sets $0 to "apertium", $1 to "-n" and $2 to the empty string.
    auto argv = pointers(arguments);
    auto environment = apertiumEnvironment();
    auto envp = pointers(environment);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, "bash", actions.get(), attributes.get(), argv.data(), envp.data());
    ::close(toChild[1]);
    ::close(fromChild[1]);
    if (spawned != 0) {
        ::close(toChild[0]);
        ::close(fromChild[0]);
        throw StartFailed(std::string("bash: ") + std::strerror(spawned));
    }
    ::fcntl(toChild[0], F_SETFL, ::fcntl(toChild[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(fromChild[0], F_SETFL, ::fcntl(fromChild[0], F_GETFL) | O_NONBLOCK);
    {
        std::lock_guard lock(processMutex_);
        processGroup_ = pid;
        input_ = toChild[0];
        output_ = fromChild[0];
        // An abort between the spawn and this point found no group to kill. Checking aborted_
        // here, under the same mutex abort takes, kills the new group anyway.
        if (aborted_) ::kill(-pid, SIGKILL);
    }
}

void ApertiumPipeline::kill() {
    std::lock_guard lock(processMutex_);
    if (processGroup_ > 0) {
        ::kill(-processGroup_, SIGKILL);
        while (::waitpid(processGroup_, nullptr, 0) < 0 && errno == EINTR) {
        }
        processGroup_ = -1;
    }
    closeDescriptors();
}

void ApertiumPipeline::abort() {
    // The flag is set before taking the lock, so a start already past its early check still sees
    // it at its locked check.
    aborted_ = true;
    std::lock_guard lock(processMutex_);
    if (processGroup_ > 0) ::kill(-processGroup_, SIGKILL);
}

void ApertiumPipeline::closeDescriptors() {
    closeIfOpen(input_);
    closeIfOpen(output_);
}

std::string ApertiumPipeline::translate(std::string_view text, std::chrono::milliseconds timeout) {
    // Once aborted, every call fails at once without touching the descriptors.
    if (aborted_ || !isRunning()) throw Died();
    const Clock::time_point deadline = Clock::now() + timeout;
    std::string frame = escape(text);
    // A line end before the frame's NUL makes Apertium finish the sentence:
    // without it a final full stop is held back and lost.
    frame += '\n';
    // With null flushing, Apertium answers each NUL with its output followed by a NUL. That
    // pairing is how the answer's end is found.
    frame += '\0';

    // Every failure path tears the pipeline down before throwing, so a later call must start it
    // again.
    auto died = [this]() -> Died {
        kill();
        return Died();
    };

    // Bytes left from an earlier answer belong to no caption of ours.
    char buffer[65536];
    // Leftover output is read and discarded until the socket reports EAGAIN. End of file or a real
    // error means the pipeline is gone; EINTR retries.
    for (;;) {
        const ssize_t n = ::read(output_, buffer, sizeof buffer);
        if (n > 0) continue;
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) throw died();
        if (errno == EAGAIN) break;
    }
    std::string answer;
    std::size_t written = 0;
    for (;;) {
        // The wait is recomputed each pass, so partial reads and writes all share one deadline.
        const int wait = millisecondsUntil(deadline);
        if (wait == 0) {
            kill();
            throw TimedOut();
        }
        pollfd fds[2] = {{output_, POLLIN, 0}, {input_, POLLOUT, 0}};
        // The input socket is polled only while some of the frame is still unwritten.
        const nfds_t count = written < frame.size() ? 2 : 1;
        const int ready = ::poll(fds, count, wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw died();
        }
        if (fds[0].revents != 0) {
            const ssize_t n = ::read(output_, buffer, sizeof buffer);
            if (n > 0) {
                answer.append(buffer, static_cast<std::size_t>(n));
                // The first NUL ends the answer, and anything read after it is dropped by the
                // resize. Unread bytes are drained at the start of the next call.
                if (const auto end = answer.find('\0'); end != std::string::npos) {
                    if (written < frame.size()) {
                        // An answer before our frame was complete can only be
                        // a stray one; keep reading for ours.
                        answer.erase(0, end + 1);
                        continue;
                    }
                    answer.resize(end);
                    return unescape(answer);
                }
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                throw died();
            }
        }
        if (count == 2 && fds[1].revents != 0) {
            if (fds[1].revents & (POLLERR | POLLHUP)) throw died();
            // MSG_NOSIGNAL stops a closed child from raising SIGPIPE in this process. A partial
            // send just advances written; for example, 3 of 5 bytes sent leaves 2 for the next
            // pass.
            const ssize_t n = ::send(input_, frame.data() + written, frame.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                throw died();
            }
        }
    }
}

}  // namespace ondine
