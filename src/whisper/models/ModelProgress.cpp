/*
 * Clamps each reported fraction to at most 1 and forwards it only when its whole percent exceeds
 * the last one forwarded.
 */
#include "whisper/models/ModelProgress.h"

#include <algorithm>
#include <cmath>

namespace ondine {

// 0.29 * 100 is 28.999999999999996 in double; the added 1e-9 lets floor give 29.
int wholePercent(double fraction) { return static_cast<int>(std::floor(fraction * 100.0 + 1e-9)); }

void ModelProgress::report(double fraction) {
    if (!(fraction >= 0.0)) return;  // also drops NaN
    fraction = std::min(fraction, 1.0);
    const int percent = wholePercent(fraction);
    if (percent <= lastPercent_) return;
    lastPercent_ = percent;
    if (changed_) changed_(fraction);
}

}  // namespace ondine
