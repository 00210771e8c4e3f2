#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

namespace ondine {

// Turns the HTTP client's count of received bytes into a fraction of the
// expected size, passed on only when its whole percentage grows. The client
// may report from any thread, hence the lock.
class ModelDownloadProgress {
public:
    ModelDownloadProgress(std::uint64_t bytesExpected, std::function<void(double)> changed)
        : bytesExpected_(bytesExpected), changed_(std::move(changed)) {}

    void received(std::uint64_t bytes);

private:
    std::uint64_t bytesExpected_;
    std::function<void(double)> changed_;
    std::mutex lock_;
    int lastPercent_ = -1;
};

}  // namespace ondine
