#pragma once

#include <functional>
#include <utility>

namespace ondine {

// The whole percentage a fraction of a transfer reaches. Fractions such as
// 29/100 land a hair below their percentage in binary, so a tolerance keeps
// them from showing one percent too little.
int wholePercent(double fraction);

// Forwards a transfer's progress on the main thread only when its whole
// percentage grows, so it never goes backwards and is reported at most 101 times.
class ModelProgress {
public:
    explicit ModelProgress(std::function<void(double)> changed) : changed_(std::move(changed)) {}

    void report(double fraction);
    int lastPercent() const { return lastPercent_; }

private:
    int lastPercent_ = -1;
    std::function<void(double)> changed_;
};

}  // namespace ondine
