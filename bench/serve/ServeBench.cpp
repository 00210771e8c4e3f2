// The caption server's cost to the main queue and its delay to clients.
//
// BM_BroadcastTo100Clients: the main queue's CPU time (thread CPU clock) to
// hand one caption change to 100 connected WebSocket clients: the messages
// built from the ledger and posted to the server's thread. Sending happens
// there, so the figure should not grow with the clients.
//
// BM_UpdateLatency: from a change of the ledger to its arrival at a local
// WebSocket client, median over 500 changes ten milliseconds apart.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "serve/CaptionFeed.h"
#include "serve/CaptionServer.h"
#include "CaptionClients.h"
#include "ServeTestLines.h"

namespace ondine {
namespace {

using namespace std::chrono_literals;

double threadCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// One change as a caption grows: a word more, and a new line every tenth.
struct GrowingCaption {
    testing::SpokenLedger spoken;
    Uuid id = Uuid::random();
    std::string phrase;
    int count = 0;

    void next() {
        ++count;
        phrase += (phrase.empty() ? "" : " ") + std::string("palabra") + std::to_string(count);
        const bool finished = count % 10 == 0;
        spoken.say(phrase, finished, id, count * 100, count * 100 + 100);
        if (finished) {
            spoken.ledger.archiveCurrent();
            id = Uuid::random();
            phrase.clear();
        }
    }
};

void BM_BroadcastTo100Clients(benchmark::State& state) {
    ManualQueue queue;
    CaptionServer::Options options;
    options.port = 0;
    CaptionServer server(queue, options, nullptr);
    testing::CaptionClients clients(server.port(), 100);
    clients.waitForMessages(1);
    CaptionFeed feed;
    GrowingCaption caption;
    for (auto _ : state) {
        caption.next();  // the controller's own change, not counted
        const double start = threadCpuSeconds();
        if (auto update = feed.update(caption.spoken.ledger))
            server.publish(std::move(update->change), std::move(update->state));
        state.SetIterationTime(threadCpuSeconds() - start);
        // The clients keep up: the server is measured, not a backlog.
        std::this_thread::sleep_for(2ms);
    }
    state.counters["clients"] = static_cast<double>(server.counters().clients);
    state.counters["dropped"] = static_cast<double>(server.counters().droppedClients);
}
BENCHMARK(BM_BroadcastTo100Clients)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMicrosecond);

void BM_UpdateLatency(benchmark::State& state) {
    ManualQueue queue;
    CaptionServer::Options options;
    options.port = 0;
    CaptionServer server(queue, options, nullptr);
    testing::CaptionClients client(server.port(), 1);
    client.waitForMessages(1);
    std::mutex lock;
    std::map<std::int64_t, std::chrono::steady_clock::time_point> arrived;
    client.onMessage([&](std::size_t, const std::string& text) {
        const auto now = std::chrono::steady_clock::now();
        const auto sequence = nlohmann::json::parse(text)["seq"].get<std::int64_t>();
        std::lock_guard guard(lock);
        arrived[sequence] = now;
    });
    constexpr int kChanges = 500;
    for (auto _ : state) {
        CaptionFeed feed;
        GrowingCaption caption;
        std::map<std::int64_t, std::chrono::steady_clock::time_point> changed;
        for (int i = 0; i < kChanges; ++i) {
            const auto start = std::chrono::steady_clock::now();
            caption.next();
            auto update = feed.update(caption.spoken.ledger);
            changed[static_cast<std::int64_t>(update->sequence)] = start;
            server.publish(std::move(update->change), std::move(update->state));
            std::this_thread::sleep_for(10ms);
        }
        client.waitForMessages(kChanges + 1);
        std::vector<double> latencies;
        std::lock_guard guard(lock);
        for (const auto& [sequence, start] : changed) {
            if (const auto found = arrived.find(sequence); found != arrived.end())
                latencies.push_back(std::chrono::duration<double, std::milli>(found->second - start).count());
        }
        std::sort(latencies.begin(), latencies.end());
        state.counters["median_ms"] = latencies.empty() ? -1 : latencies[latencies.size() / 2];
        state.counters["p99_ms"] = latencies.empty() ? -1 : latencies[latencies.size() * 99 / 100];
        state.counters["received"] = static_cast<double>(latencies.size());
    }
}
BENCHMARK(BM_UpdateLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ondine
