#include "whisper/models/ModelDownloadProgress.h"

#include <algorithm>
#include <cmath>

namespace ondine {

void ModelDownloadProgress::received(std::uint64_t bytes) {
    if (bytesExpected_ == 0) return;
    const double fraction =
        std::min(static_cast<double>(bytes) / static_cast<double>(bytesExpected_), 1.0);
    const int percent = static_cast<int>(std::floor(fraction * 100.0));
    // Passed on under the lock so that reports from different threads stay in order.
    const std::lock_guard guard(lock_);
    if (percent <= lastPercent_) return;
    lastPercent_ = percent;
    if (changed_) changed_(fraction);
}

}  // namespace ondine
