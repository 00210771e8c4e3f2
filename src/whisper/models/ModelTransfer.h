#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

#include "platform/MainQueue.h"
#include "whisper/models/ModelProgress.h"
#include "whisper/models/ModelStoreError.h"

namespace ondine {

// One download or import running on a worker thread. Progress (whole-percent
// steps, never backwards) and the single result are delivered on the main
// queue. Destroying the transfer cancels it, waits for the worker and drops
// whatever it had not delivered yet, so callbacks never outlive their owner.
class ModelTransfer {
public:
    struct Result {
        std::optional<std::filesystem::path> path;  // the installed file on success
        std::optional<ModelStoreError> error;
    };
    using Progress = std::function<void(double)>;
    // The blocking work: reports fractions from the worker and returns the
    // installed file, or throws ModelStoreError.
    using Work = std::function<std::filesystem::path(const Progress&, std::stop_token)>;

    ModelTransfer(MainQueue& queue, Work work, Progress progress, std::function<void(Result)> done);
    ~ModelTransfer();
    ModelTransfer(const ModelTransfer&) = delete;
    ModelTransfer& operator=(const ModelTransfer&) = delete;

    // Safe from any thread. The transfer stops at its next check (a network
    // transfer at once) and reports a cancellation error.
    void cancel();
    // Blocks until the worker has finished; its last posts are then queued.
    void wait();

private:
    struct Shared {
        explicit Shared(Progress changed) : progress(std::move(changed)) {}
        bool alive = true;  // main thread only
        ModelProgress progress;
        std::function<void(Result)> done;
    };
    std::shared_ptr<Shared> shared_;
    std::jthread worker_;
};

}  // namespace ondine
