/*
 * Runs the work on a jthread and posts every progress fraction and the final result to the main
 * queue. There, a ModelProgress filters the fractions, and the shared alive flag discards anything
 * that arrives after the transfer was destroyed.
 */
#include "whisper/models/ModelTransfer.h"

#include <utility>

namespace ondine {

ModelTransfer::ModelTransfer(MainQueue& queue, Work work, Progress progress, std::function<void(Result)> done)
    : shared_(std::make_shared<Shared>(std::move(progress))) {
    shared_->done = std::move(done);
    worker_ = std::jthread([&queue, work = std::move(work), shared = shared_](std::stop_token stop) {
        const Progress report = [&queue, shared](double fraction) {
            queue.post([shared, fraction] {
                if (shared->alive) shared->progress.report(fraction);
            });
        };
        Result result;
        try {
            result.path = work(report, stop);
        } catch (const ModelStoreError& error) {
            result.error = error;
        } catch (const std::exception& error) {
            result.error = ModelStoreError(error.what());
        }
        // A failure after a stop request, such as an aborted connection, is reported as a
        // cancellation; a success that completed anyway stays a success.
        if (stop.stop_requested() && result.error) result.error = ModelStoreError::cancellation();
        queue.post([shared, result = std::move(result)] {
            if (!shared->alive) return;
            if (result.path) shared->progress.report(1.0);
            if (shared->done) shared->done(result);
        });
    });
}

ModelTransfer::~ModelTransfer() {
    // Cleared first, so queued posts, which keep Shared alive through their own pointer, do
    // nothing once the owner is gone.
    shared_->alive = false;
    worker_.request_stop();
    if (worker_.joinable()) worker_.join();
}

void ModelTransfer::cancel() { worker_.request_stop(); }

void ModelTransfer::wait() {
    if (worker_.joinable()) worker_.join();
}

}  // namespace ondine
