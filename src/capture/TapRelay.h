#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>

#include "platform/AudioBuffer.h"
#include "platform/AudioFormat.h"

namespace ondine {

// The bridge from the audio server's thread to the tap's consumer. The
// server's thread only copies: it takes one of 12 slots without waiting
// (none free: the buffer is dropped, never queued), copies the audio into an
// owned buffer and leaves it in a fixed ring for the delivery thread. The
// delivery thread hands buffers to the consumer in order while the relay is
// active, gives each slot back afterwards, and also runs the tap's change
// checks, so a reported change and the buffers around it are ordered.
class TapRelay {
public:
    static constexpr std::ptrdiff_t kSlots = 12;
    using OnBuffer = std::function<void(AudioBuffer)>;
    using OnFailure = std::function<void(const std::string&)>;

    TapRelay(const AudioFormat& format, OnBuffer onBuffer, OnFailure onFailure);
    // Runs what was posted, then ends the delivery thread.
    ~TapRelay();
    TapRelay(const TapRelay&) = delete;
    TapRelay& operator=(const TapRelay&) = delete;

    const AudioFormat& format() const { return format_; }

    // The audio side, from one thread at a time: copies `frames` frames laid
    // out in format() and queues them. False when the buffer was dropped.
    bool receive(const void* samples, std::uint32_t frames);

    // Runs `work` on the delivery thread.
    void post(std::function<void()> work);
    // Runs `work` on the delivery thread and returns after it ran (at once
    // when called there).
    void sync(const std::function<void()>& work);

    // Delivery thread only: while active, becomes inactive and passes
    // `message` to the consumer; later buffers are not delivered.
    void report(const std::string& message);
    // Any thread but the delivery one waits until the relay is inactive:
    // after it returns no buffer and no report reaches the consumer.
    void deactivate();

private:
    void run();
    void deliverQueued();
    void wake();

    AudioFormat format_;
    OnBuffer onBuffer_;
    OnFailure onFailure_;
    bool active_ = true;  // delivery thread only

    std::counting_semaphore<kSlots> slots_{kSlots};
    // Written by the audio side at head_, read by the delivery thread at
    // tail_. A slot is taken before an entry is written and given back after
    // it was taken out, so at most 12 entries are ever in use.
    std::array<std::optional<AudioBuffer>, kSlots> ring_;
    std::atomic<std::uint64_t> head_{0};
    std::uint64_t tail_ = 0;  // delivery thread only
    std::atomic<std::uint32_t> wakeups_{0};

    std::mutex jobsLock_;
    std::deque<std::function<void()>> jobs_;
    bool finishing_ = false;
    std::thread thread_;
};

}  // namespace ondine
