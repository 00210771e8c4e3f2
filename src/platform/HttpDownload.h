#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <string>

namespace ondine {

// Why a download ended without its body. Stores word their own sentences
// from the kind; `detail()` is the transfer library's or the system's text,
// already a sentence, for the kinds that have no better wording.
class HttpDownloadError : public std::runtime_error {
public:
    enum class Kind {
        cancelled,       // the stop token was set
        hostNotFound,    // the host's name did not resolve
        noConnection,    // no route, refused, or the line went silent
        badStatus,       // the server answered, but not with the file (`status()`)
        tooLong,         // the body passed the caller's limit
        writeFailed,     // the destination could not take the data (`systemError()`)
        transferFailed,  // anything else the transfer library reports
    };

    HttpDownloadError(Kind kind, std::string detail, long status = 0, int systemError = 0);

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    long status() const { return status_; }
    int systemError() const { return systemError_; }

private:
    Kind kind_;
    std::string detail_;
    long status_;
    int systemError_;
};

// Blocking HTTP(S) GETs for a worker thread. Redirects are followed, but only
// to https; a connection or a silent line gives up after 60 s, a whole
// transfer after a day. Setting the stop token ends the transfer at once,
// even while the server sends nothing.
class HttpDownload {
public:
    // Receives the body of `url` into the open file `fd`, refusing bodies
    // longer than `limit` bytes before they reach the disk. `received` hears
    // the running byte count from the calling thread. Returns the byte count;
    // throws HttpDownloadError.
    static std::uint64_t toFile(const std::string& url, int fd, std::uint64_t limit,
                                const std::function<void(std::uint64_t)>& received, std::stop_token stop);

    // A small body (a pointer file, a listing) as text, at most `limit` bytes.
    static std::string toText(const std::string& url, std::size_t limit, std::stop_token stop);
};

// The operating system's or a library's own text made into one sentence:
// trimmed, capitalised, with a full stop.
std::string asSentence(std::string text);

}  // namespace ondine
