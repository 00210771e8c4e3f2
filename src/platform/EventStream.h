#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/Subscription.h"

namespace ondine {

// Values sent to whoever subscribed at that moment, in subscription order.
// Main queue only. An observer may subscribe or unsubscribe anyone, itself
// included, while it is being told; a removed observer is not told again.
template <class T>
class EventStream {
public:
    EventStream() = default;
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    Subscription subscribe(std::function<void(const T&)> observer) const {
        const std::uint64_t id = observers_->next++;
        observers_->entries.emplace(id, std::make_shared<std::function<void(const T&)>>(std::move(observer)));
        return Subscription([weak = std::weak_ptr<Observers>(observers_), id] {
            if (auto observers = weak.lock()) observers->entries.erase(id);
        });
    }

    void send(const T& value) const {
        std::vector<std::pair<std::uint64_t, std::shared_ptr<std::function<void(const T&)>>>> current(
            observers_->entries.begin(), observers_->entries.end());
        for (const auto& [id, observer] : current) {
            if (observers_->entries.count(id)) (*observer)(value);
        }
    }

private:
    struct Observers {
        std::uint64_t next = 0;
        std::map<std::uint64_t, std::shared_ptr<std::function<void(const T&)>>> entries;
    };
    std::shared_ptr<Observers> observers_ = std::make_shared<Observers>();
};

}  // namespace ondine
