/*
 * Runs one blocking GET through libcurl's multi interface. toFile and toText fill a Transfer that
 * says where the body goes and how many bytes it may have. run sets up an easy handle whose write
 * callback, receiveBody, checks each chunk's status and size before storing it, and records why it
 * refused. When the transfer ends, run turns those records and curl's result into one
 * HttpDownloadError, in a fixed order of precedence.
 */
#include "platform/HttpDownload.h"

#include <curl/curl.h>

#include <cctype>
#include <system_error>
#include <utility>

#include "platform/FileDescriptor.h"

namespace ondine {
namespace {

void ensureCurl() {
    // The function-local static makes curl_global_init run once per process, on the first
    // download, even when several threads start at the same time.
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)initialised;
}

// Where the body goes: a file, or a string for small bodies.
struct Transfer {
    CURL* easy = nullptr;
    int fd = -1;
    std::string* text = nullptr;
    // The highest total byte count the body may reach.
    std::uint64_t limit = 0;
    std::uint64_t received = 0;
    // The status that made receiveBody refuse the body; 0 while every chunk came with 200.
    long badStatus = 0;
    bool tooLong = false;
    int writeError = 0;
    // Points at the caller's function, which must outlive the transfer; the function itself may be
    // empty.
    const std::function<void(std::uint64_t)>* progress = nullptr;
    std::stop_token stop;
};

// Returning less than `bytes` makes curl abort with a write error. The flags set here tell run the
// real reason, so it can report that instead of curl's generic failure.
std::size_t receiveBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    long status = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    // An error page is not worth storing.
    if (status != 200) {
        transfer.badStatus = status;
        return 0;
    }
    // More than the caller expects can never be right; stop before it fills the disk.
    if (transfer.received + bytes > transfer.limit) {
        transfer.tooLong = true;
        return 0;
    }
    if (transfer.text) {
        transfer.text->append(data, bytes);
    } else if ((transfer.writeError = writeAll(transfer.fd, data, bytes)) != 0) {
        return 0;
    }
    transfer.received += bytes;
    // Called from inside curl_multi_perform, so it runs on the thread that called toFile.
    if (transfer.progress && *transfer.progress) (*transfer.progress)(transfer.received);
    return bytes;
}

// curl calls this regularly even while no data arrives, and a nonzero return aborts the transfer.
int checkCancellation(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

struct CurlHandles {
    CURLM* multi = curl_multi_init();
    CURL* easy = curl_easy_init();
    bool added = false;
    CurlHandles() = default;
    CurlHandles(const CurlHandles&) = delete;
    CurlHandles& operator=(const CurlHandles&) = delete;
    ~CurlHandles() {
        // A handle must leave the multi handle before either is cleaned up; `added` records
        // whether it joined.
        if (added) curl_multi_remove_handle(multi, easy);
        curl_easy_cleanup(easy);
        curl_multi_cleanup(multi);
    }
};

// Any code not listed here counts as transferFailed.
HttpDownloadError::Kind kindOf(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return HttpDownloadError::Kind::hostNotFound;
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
            return HttpDownloadError::Kind::noConnection;
        default:
            return HttpDownloadError::Kind::transferFailed;
    }
}

void run(const std::string& url, Transfer& transfer) {
    ensureCurl();
    CurlHandles curl;
    if (!curl.multi || !curl.easy) {
        throw HttpDownloadError(HttpDownloadError::Kind::transferFailed, "The download could not be started.");
    }
    transfer.easy = curl.easy;
    // Zero-filled, so an empty first byte means curl wrote no message and `detail` falls back to
    // curl_easy_strerror.
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* easy = curl.easy;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https,http");
    // A redirect may only lead to another secure location.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    // Keeps curl from using signals for its timeouts, which matters off the main thread.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "Ondine");
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    // A request gives up after 60 s without a connection or without data; the
    // whole transfer may take up to a day on a slow line.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 60L);
    // Less than 1 byte per second for 60 s counts as a silent line.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 86400L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, receiveBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, checkCancellation);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_multi_add_handle(curl.multi, easy);
    curl.added = true;

    const auto cancelled = [] { return HttpDownloadError(HttpDownloadError::Kind::cancelled, "The download was cancelled."); };
    CURLcode result = CURLE_OK;
    {
        // Cancellation wakes the transfer from its wait at once, even while
        // the server sends nothing.
        const std::stop_callback wake(transfer.stop, [multi = curl.multi] { curl_multi_wakeup(multi); });
        int running = 1;
        while (running > 0) {
            if (const CURLMcode code = curl_multi_perform(curl.multi, &running); code != CURLM_OK) {
                throw HttpDownloadError(HttpDownloadError::Kind::transferFailed, asSentence(curl_multi_strerror(code)));
            }
            if (transfer.stop.stop_requested()) throw cancelled();
            // Waits up to 1000 ms for activity; the stop callback's curl_multi_wakeup ends the
            // wait early.
            if (running > 0) curl_multi_poll(curl.multi, nullptr, 0, 1000, nullptr);
        }
        int left = 0;
        // Only one easy handle was added, so the last DONE message is its result.
        while (CURLMsg* message = curl_multi_info_read(curl.multi, &left)) {
            if (message->msg == CURLMSG_DONE) result = message->data.result;
        }
    }
    // A stop requested after the loop ended still wins over every other outcome.
    if (transfer.stop.stop_requested()) throw cancelled();
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    const std::string detail = asSentence(errorText[0] ? errorText : curl_easy_strerror(result));
    // Checked before curl's result, because a refused chunk shows up there only as a write error.
    // A non-200 answer with an empty body never reaches receiveBody, so the final status is
    // checked as well.
    if (transfer.badStatus != 0 || (result == CURLE_OK && status != 200)) {
        const long shown = transfer.badStatus != 0 ? transfer.badStatus : status;
        throw HttpDownloadError(HttpDownloadError::Kind::badStatus,
                                "The server answered with status " + std::to_string(shown) + ".", shown);
    }
    if (transfer.tooLong) throw HttpDownloadError(HttpDownloadError::Kind::tooLong, "The download is longer than expected.");
    if (transfer.writeError != 0) {
        throw HttpDownloadError(HttpDownloadError::Kind::writeFailed,
                                asSentence(std::system_category().message(transfer.writeError)), 0,
                                transfer.writeError);
    }
    // For example, CURLE_COULDNT_CONNECT becomes noConnection with curl's own message.
    if (result != CURLE_OK) throw HttpDownloadError(kindOf(result), detail);
}

}  // namespace

HttpDownloadError::HttpDownloadError(Kind kind, std::string detail, long status, int systemError)
    : std::runtime_error(detail), kind_(kind), detail_(std::move(detail)), status_(status), systemError_(systemError) {}

std::uint64_t HttpDownload::toFile(const std::string& url, int fd, std::uint64_t limit,
                                   const std::function<void(std::uint64_t)>& received, std::stop_token stop) {
    // `text` stays null, so receiveBody writes to `fd`.
    Transfer transfer;
    transfer.fd = fd;
    transfer.limit = limit;
    transfer.progress = &received;
    transfer.stop = std::move(stop);
    run(url, transfer);
    return transfer.received;
}

std::string HttpDownload::toText(const std::string& url, std::size_t limit, std::stop_token stop) {
    std::string body;
    Transfer transfer;
    transfer.text = &body;
    transfer.limit = limit;
    transfer.stop = std::move(stop);
    run(url, transfer);
    return body;
}

// "connection refused \n" becomes "Connection refused."; empty or all-space text becomes "An
// unknown error occurred."
std::string asSentence(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    if (text.empty()) text = "An unknown error occurred";
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    if (text.back() != '.' && text.back() != '!' && text.back() != '?') text += '.';
    return text;
}

}  // namespace ondine
