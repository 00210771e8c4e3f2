/*
 * Writes results to standard output and sentences to standard error, turning a failed write into
 * exit status 1.
 */
#include "Console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "ExitStatus.h"

namespace ondine::cli {

int writeStandardOutput(std::string_view text) {
    // errno is cleared first, so a failure that sets none gets "write error" rather than a stale
    // reason.
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    // Flushing at once makes a failure of buffered output show here rather than unnoticed at exit.
    if (written && std::fflush(stdout) == 0) return kSuccess;
    const int error = errno;
    return report(kFailure, std::string("Couldn\u2019t write to standard output: ") +
                                (error ? std::strerror(error) : "write error") + ".");
}

int report(int status, std::string_view sentence) {
    std::fwrite(sentence.data(), 1, sentence.size(), stderr);
    std::fputc('\n', stderr);
    return status;
}

}  // namespace ondine::cli
