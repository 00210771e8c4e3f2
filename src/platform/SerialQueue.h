#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace ondine {

// One thread that runs posted work in order. Destroying it lets the work
// that is running finish, drops what has not started and joins the thread.
//
// Work that throws does not end the program: the queue hands the error to
// its owner's failure handler, on the queue's thread, and goes on with the
// next job. The owner turns it into the one sentence its users see. Without
// a handler the error goes no further, so owners whose work can fail give one.
class SerialQueue {
public:
    using FailureHandler = std::function<void(std::exception_ptr error)>;

    explicit SerialQueue(std::string name, FailureHandler onFailure = {});
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(std::function<void()> work);

private:
    void run();
    void runOne(std::function<void()>& work) noexcept;

    std::string name_;
    FailureHandler onFailure_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> work_;
    bool finishing_ = false;
    std::thread thread_;
};

}  // namespace ondine
