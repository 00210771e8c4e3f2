/*
 * Checks that SerialQueue runs posted jobs one at a time, in post order, on a single worker thread
 * that is not the caller's. A job that throws has its exception passed as an exception_ptr to the
 * queue's failure handler, if it has one, and later jobs still run. The queue also goes on when
 * the handler itself throws. Each job records into a Journal, and the test thread waits on a
 * promise set by the last job before it reads the results.
 */
#include "platform/SerialQueue.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ondine {
namespace {

// What a queue's jobs and its failure handler did, in order, and on which thread.
struct Journal {
    // Guards both vectors, because jobs and the failure handler add entries from the queue's
    // worker thread.
    std::mutex mutex;
    std::vector<std::string> entries;
    std::vector<std::thread::id> threads;

    // Adds to both vectors under one lock, so entries[i] was written on threads[i].
    void add(std::string entry) {
        const std::lock_guard guard(mutex);
        entries.push_back(std::move(entry));
        threads.push_back(std::this_thread::get_id());
    }
};

// Recovers a sentence by rethrowing. Anything not derived from std::exception, such as the int
// thrown below, gets the fixed text instead.
std::string messageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "not a std::exception";
    }
}

TEST(SerialQueueTest, WorkThatThrowsGoesToTheOwnerAndTheQueueGoesOn) {
    struct Case {
        const char* name;
        bool handler;
        std::vector<std::string> expected;
    };
    // With a handler, the two failures appear between "first" and "last" in post order. Without
    // one they leave no entry, but "last" still runs.
    const Case cases[] = {
        {"with a failure handler", true, {"first", "failed: disk on fire", "failed: not a std::exception", "last"}},
        {"without one", false, {"first", "last"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Journal journal;
        std::promise<std::thread::id> lastRan;
        {
            // Stays empty when c.handler is false, so the queue is built with no handler at all.
            SerialQueue::FailureHandler onFailure;
            if (c.handler)
                onFailure = [&journal](std::exception_ptr error) { journal.add("failed: " + messageOf(error)); };
            SerialQueue queue("throwing", onFailure);
            queue.post([&journal] { journal.add("first"); });
            queue.post([] { throw std::runtime_error("disk on fire"); });
            queue.post([] { throw 42; });
            queue.post([&journal, &lastRan] {
                journal.add("last");
                lastRan.set_value(std::this_thread::get_id());
            });
            // Everything above has run once the last job has.
            const std::thread::id worker = lastRan.get_future().get();
            // Every entry, the handler's included, came from the same thread as the last job.
            for (const auto& thread : journal.threads) EXPECT_EQ(thread, worker);
            EXPECT_NE(worker, std::this_thread::get_id());
        }
        // Checked after the inner scope has destroyed the queue.
        EXPECT_EQ(journal.entries, c.expected);
    }
}

// Passes only if the job after the failure runs. Otherwise the final get() blocks and the test
// never ends.
TEST(SerialQueueTest, AHandlerThatThrowsDoesNotEndTheQueue) {
    std::promise<void> ran;
    SerialQueue queue("throwing twice", [](std::exception_ptr) { throw std::logic_error("handler failed too"); });
    queue.post([] { throw std::runtime_error("first failure"); });
    queue.post([&ran] { ran.set_value(); });
    ran.get_future().get();
}

}  // namespace
}  // namespace ondine
