#include "ui/TrackedCaptionText.h"

#include <algorithm>
#include <cmath>

namespace ondine {

double TrackedCaptionText::markerWidth(double fontSize) {
    // The sum carries rounding error (0.18 · 230 + 0.92 · 230 comes out a hair
    // above 253); without the allowance a whole extra point would be reserved.
    return std::ceil(0.18 * fontSize + std::max(0.92 * fontSize, 15.0) - 1e-9);
}

}  // namespace ondine
