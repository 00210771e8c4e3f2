#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ondine::testing {

// A small HTTP/1.1 server on 127.0.0.1 for download tests. It answers every
// request with the configured response, one connection at a time, and can
// misbehave on purpose: announce one length and send fewer bytes, drop the
// connection mid-body, or stall mid-body until the client goes away.
class LocalHttpServer {
public:
    struct Response {
        int status = 200;
        std::string body;
        // Content-Length to announce; absent: none, the body ends when the connection closes.
        std::optional<std::size_t> announcedLength;
        // Bytes of the body actually sent before the connection is closed.
        std::optional<std::size_t> sendOnly;
        // Bytes sent before the server waits for the client to hang up.
        std::optional<std::size_t> stallAfter;

        static Response ok(std::string body) { return withStatus(200, std::move(body)); }
        static Response withStatus(int status, std::string body) {
            Response response;
            response.status = status;
            response.announcedLength = body.size();
            response.body = std::move(body);
            return response;
        }
        // The announced length stays that of the whole body.
        Response droppingAfter(std::size_t bytes) && {
            sendOnly = bytes;
            return std::move(*this);
        }
        Response stallingAfter(std::size_t bytes) && {
            stallAfter = bytes;
            return std::move(*this);
        }
        Response withoutLength() && {
            announcedLength.reset();
            return std::move(*this);
        }
    };

    LocalHttpServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("The test server could not listen on 127.0.0.1.");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    ~LocalHttpServer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

    void respond(Response response) {
        const std::lock_guard guard(mutex_);
        response_ = std::move(response);
    }

    std::vector<std::string> requestedPaths() const {
        const std::lock_guard guard(mutex_);
        return paths_;
    }

private:
    void serve() {
        while (true) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            handle(client);
            ::close(client);
        }
    }

    void handle(int client) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        Response response;
        {
            const std::lock_guard guard(mutex_);
            const auto start = request.find(' ') + 1;
            paths_.push_back(request.substr(start, request.find(' ', start) - start));
            response = response_;
        }
        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " Status\r\nConnection: close\r\n";
        if (response.announcedLength) head += "Content-Length: " + std::to_string(*response.announcedLength) + "\r\n";
        head += "\r\n";
        if (!sendAll(client, head.data(), head.size())) return;
        const std::size_t limit = std::min(response.body.size(), response.sendOnly.value_or(response.body.size()));
        const std::size_t first = std::min(limit, response.stallAfter.value_or(limit));
        if (!sendAll(client, response.body.data(), first)) return;
        if (response.stallAfter) {
            // Waits until the client closes its end (recv returns 0 or fails).
            while (::recv(client, buffer, sizeof buffer, 0) > 0) {
            }
            return;
        }
        sendAll(client, response.body.data() + first, limit - first);
    }

    static bool sendAll(int client, const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::send(client, data, size, MSG_NOSIGNAL);
            if (n <= 0) return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    Response response_;
    std::vector<std::string> paths_;
    std::thread thread_;
};

}  // namespace ondine::testing
