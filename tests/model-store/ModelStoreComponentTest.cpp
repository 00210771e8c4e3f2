/*
 * Exercises ModelStore downloads end to end against a LocalHttpServer on 127.0.0.1. Each test
 * checks the installed bytes, the order of the progress fractions, the error sentences and
 * cancellation. Before each test, SetUp puts an older copy of ggml-base.bin in a fresh models
 * folder. That copy has the same size as the served body but different bytes, so a failed or
 * cancelled download can be shown to leave it and no partial files behind. downloadError wraps the
 * blocking downloadNow, and the last two tests drive the asynchronous download through a
 * ManualQueue, checking that callbacks arrive only when the queue runs.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "model-store/LocalHttpServer.h"
#include "model-store/ModelStoreFixture.h"
#include "platform/MainQueue.h"
#include "whisper/models/ModelStore.h"

namespace ondine {
namespace {

using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing::LocalHttpServer;
using Response = LocalHttpServer::Response;
using testing::partialFiles;
using testing::readFile;
using testing::TemporaryFolder;
using testing::writeFile;

// Downloads of `base` from a real HTTP server on 127.0.0.1; an older,
// different copy of the right size is installed before each test, so every
// failure can show that it leaves that copy alone.
class ModelDownloadTest : public ::testing::Test {
protected:
    // Three whole chunks plus 321 bytes, so both the transfer and the verification span several
    // chunk-sized steps; the fixed seed makes the bytes repeatable.
    const std::string body = testing::randomBytes(3 * ModelStore::chunkSize + 321, 11);
    // Same length but another seed, so the older copy passes any size check yet differs from body;
    // comparing against it proves it was not overwritten.
    const std::string older = testing::randomBytes(body.size(), 12);
    LocalHttpServer server;
    TemporaryFolder folder;
    const std::filesystem::path models = folder.path() / "Ondine" / "Models";
    // Members initialise in declaration order, so the server and the models path exist before the
    // store is built; the catalogue gives base body's size and SHA-256 digest.
    const ModelStore store{testing::testCatalogue(server.url(), body), models};
    // Every fraction reported during the current download, in order; tests that run several
    // attempts clear it between them.
    std::vector<double> progress;

    void SetUp() override {
        std::filesystem::create_directories(models);
        // Runs before each test body, providing the older copy that expectOlderCopyKept compares
        // against.
        writeFile(models / "ggml-base.bin", older);
    }

    // Returns "no error" on success, "cancelled" for a cancellation, or the error's sentence
    // otherwise. The hook runs after each fraction is recorded, so it can signal or cancel based
    // on progress.
    std::string downloadError(const std::function<void(double)>& hook = {}, std::stop_token stop = {}) {
        try {
            store.downloadNow(WhisperModel::base,
                              [&](double f) {
                                  progress.push_back(f);
                                  if (hook) hook(f);
                              },
                              stop);
        } catch (const ModelStoreError& error) {
            return error.isCancellation() ? "cancelled" : error.message();
        }
        return "no error";
    }

    void expectOlderCopyKept(const std::string& context) {
        EXPECT_EQ(readFile(models / "ggml-base.bin"), older) << context;
        // partialFiles lists names ending in .partial or starting with a dot, so any temporary
        // file left behind fails here.
        EXPECT_THAT(partialFiles(models), IsEmpty()) << context;
    }
};

TEST_F(ModelDownloadTest, InstallsTheVerifiedFileWithOrderedProgress) {
    server.respond(Response::ok(body));
    EXPECT_EQ(downloadError(), "no error");
    EXPECT_EQ(readFile(models / "ggml-base.bin"), body);
    EXPECT_THAT(partialFiles(models), IsEmpty());
    // Exactly one request, with no retry; its path joins the catalogue's "r1" component with the
    // model's file name.
    EXPECT_THAT(server.requestedPaths(), ::testing::ElementsAre("/r1/ggml-base.bin"));

    // 0 first, 0.9 when the transfer completes, 1.0 last, never backwards, in
    // whole-percent steps through both the transfer and the verification.
    ASSERT_GE(progress.size(), 4u);
    EXPECT_EQ(progress.front(), 0.0);
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // The value must equal 0.9 exactly, not merely be near it, so the end of the transfer is
    // reported as that precise mark.
    EXPECT_NE(std::find(progress.begin(), progress.end(), 0.9), progress.end());
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](double f) { return f > 0.0 && f < 0.9; }));
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](double f) { return f > 0.9 && f < 1.0; }));
    // At most one report per whole percent from 0 through 100, which caps the count at 101.
    EXPECT_LE(progress.size(), 101u);
}

TEST_F(ModelDownloadTest, FailuresLeaveNoTraceAndKeepTheOlderCopy) {
    std::string flipped = body;
    // Flipping the top bit of one byte keeps the size right and changes the digest, so only the
    // SHA-256 check can refuse it.
    flipped[12345] = static_cast<char>(flipped[12345] ^ 0x80);
    const std::string hostMessage =
        "The model host could not deliver ggml-base.bin. Try downloading again or import the model file.";
    const std::string wrongSize =
        "This file has the wrong size for Whisper Base. Select the complete multilingual ggml-base.bin file.";
    struct Case {
        std::string name;
        LocalHttpServer::Response response;
        std::string message;  // empty: the HTTP client's own sentence
    };
    // Error statuses give one host sentence whatever their body. A wrong length gives the
    // wrong-size sentence, whether the header announced it or the server closed early. A
    // connection dropped while a length was still owed surfaces the client's own message.
    const std::vector<Case> cases{
        {"not found", Response::withStatus(404, "no such file"), hostMessage},
        {"server error", Response::withStatus(500, "broken"), hostMessage},
        {"not found, empty body", Response::withStatus(404, ""), hostMessage},
        {"dropped mid-body", Response::ok(body).droppingAfter(body.size() / 2), ""},
        {"short body, honestly announced", Response::ok(body.substr(0, body.size() - 1)), wrongSize},
        {"short body, ended by closing", Response::ok(body).withoutLength().droppingAfter(body.size() - 1000), wrongSize},
        {"longer body", Response::ok(body + "trailing"), wrongSize},
        {"one flipped byte", Response::ok(flipped),
         "The SHA-256 check failed for ggml-base.bin. Download or import an original copy."},
    };
    // The same server and fixture serve every case in turn; respond replaces the canned response,
    // and the older copy from SetUp must survive each attempt.
    for (const auto& c : cases) {
        server.respond(c.response);
        progress.clear();
        const std::string message = downloadError();
        if (c.message.empty()) {
            EXPECT_NE(message, "no error") << c.name;
            EXPECT_NE(message, hostMessage) << c.name;
            // For the client's own message only its shape is checked: a sentence ending in a full
            // stop, distinct from the host sentence.
            EXPECT_EQ(message.back(), '.') << c.name << ": " << message;
        } else {
            EXPECT_EQ(message, c.message) << c.name;
        }
        expectOlderCopyKept(c.name);
        // Even a failed attempt must never report progress going backwards.
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << c.name;
    }
}

TEST_F(ModelDownloadTest, ReportsAnUnreachableHost) {
    // A port that was just free: nothing listens there.
    const ModelStore unreachable{testing::testCatalogue("http://127.0.0.1:1/", body), models};
    // No server answers here, so downloadNow is called with empty progress and stop arguments and
    // only the exception path may be taken.
    try {
        unreachable.downloadNow(WhisperModel::base, {}, {});
        FAIL() << "downloaded from nowhere";
    } catch (const ModelStoreError& error) {
        EXPECT_FALSE(error.isCancellation());
        // Only the opening words are fixed, since the rest of the connection error text can vary.
        EXPECT_THAT(error.message(), StartsWith("Failed to connect"));
    }
    expectOlderCopyKept("unreachable");
}

TEST_F(ModelDownloadTest, CancellationWhileTheServerStallsStopsAtOnce) {
    // The server sends half of the file, then nothing: only cancellation ends the wait.
    server.respond(Response::ok(body).stallingAfter(body.size() / 2));
    std::stop_source stop;
    std::promise<void> halfway;
    bool signalled = false;
    // Runs the blocking download on its own thread so this thread can wait for the halfway signal
    // and then cancel.
    auto result = std::async(std::launch::async, [&] {
        return downloadError(
            [&](double f) {
                // Half the body maps to 0.45 on the 0 to 0.9 transfer scale, so 0.4 is reached
                // before the stall; signalled keeps set_value from being called twice, which would
                // throw.
                if (f >= 0.4 && !std::exchange(signalled, true)) halfway.set_value();
            },
            stop.get_token());
    });
    // Timing out here means the first half of the body never arrived.
    ASSERT_EQ(halfway.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    stop.request_stop();
    // The server never sends the rest, so finishing within five seconds shows that the stop
    // request ends the stalled wait.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the transfer did not stop";
    EXPECT_EQ(result.get(), "cancelled");
    expectOlderCopyKept("cancelled mid-download");
}

TEST_F(ModelDownloadTest, CancellationDuringVerificationStopsAtTheNextChunk) {
    server.respond(Response::ok(body));
    std::stop_source stop;
    // Fractions above 0.9 come only from verification, so the stop is requested after the transfer
    // has finished and takes effect at the next chunk.
    EXPECT_EQ(downloadError([&](double f) { if (f > 0.9) stop.request_stop(); }, stop.get_token()), "cancelled");
    // The last fraction stays below 1.0, so completion was never reported.
    EXPECT_LT(progress.back(), 1.0);
    expectOlderCopyKept("cancelled mid-verification");
}

TEST_F(ModelDownloadTest, TransferDeliversProgressAndResultOnTheMainQueue) {
    server.respond(Response::ok(body));
    // ManualQueue runs posted work only when told, which lets the test observe the moment before
    // delivery.
    ManualQueue queue;
    std::vector<double> seen;
    std::optional<ModelTransfer::Result> outcome;
    auto transfer = store.download(queue, WhisperModel::base, [&](double f) { seen.push_back(f); },
                                   [&](ModelTransfer::Result result) { outcome = std::move(result); });
    // wait returns once the background work is done, while its callbacks are still queued and
    // unrun.
    transfer->wait();
    // Nothing arrives until the main queue runs.
    EXPECT_THAT(seen, IsEmpty());
    EXPECT_FALSE(outcome);
    queue.runUntilIdle();
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->error);
    // On success the result names the installed file in the models folder.
    EXPECT_EQ(outcome->path, models / "ggml-base.bin");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 0.0);
    EXPECT_EQ(seen.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

TEST_F(ModelDownloadTest, CancelledTransferReportsCancellationAndDestroyedOneStaysSilent) {
    server.respond(Response::ok(body).stallingAfter(body.size() / 2));
    ManualQueue queue;
    std::optional<ModelTransfer::Result> outcome;
    auto transfer = store.download(queue, WhisperModel::base, {}, [&](ModelTransfer::Result r) { outcome = r; });
    // Cancelled while the server stalls mid-body; the result callback still fires, carrying a
    // cancellation error.
    transfer->cancel();
    transfer->wait();
    queue.runUntilIdle();
    ASSERT_TRUE(outcome && outcome->error);
    EXPECT_TRUE(outcome->error->isCancellation());
    expectOlderCopyKept("cancelled transfer");

    // Destroyed while stalled: it stops, and nothing is delivered afterwards.
    outcome.reset();
    bool progressed = false;
    auto abandoned = store.download(queue, WhisperModel::base, [&](double) { progressed = true; },
                                    [&](ModelTransfer::Result r) { outcome = r; });
    // Dropping the only handle stops the transfer; after runUntilIdle, neither the progress nor
    // the result callback has run.
    abandoned.reset();
    queue.runUntilIdle();
    EXPECT_FALSE(outcome);
    EXPECT_FALSE(progressed);
    expectOlderCopyKept("abandoned transfer");
}

}  // namespace
}  // namespace ondine
