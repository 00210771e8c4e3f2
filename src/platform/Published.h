#pragma once

#include <functional>
#include <utility>

#include "platform/EventStream.h"

namespace ondine {

// An observable property: every assignment is an event, also when the value
// does not change, and a new subscriber is first told the current value.
// Main queue only.
template <class T>
class Published {
public:
    explicit Published(T initial = T{}) : value_(std::move(initial)) {}

    const T& value() const { return value_; }
    void set(T value) {
        value_ = std::move(value);
        const T copy = value_;  // an observer may assign again while being told
        changes_.send(copy);
    }
    Subscription subscribe(std::function<void(const T&)> observer) const {
        observer(value_);
        return changes_.subscribe(std::move(observer));
    }

private:
    T value_;
    EventStream<T> changes_;
};

}  // namespace ondine
