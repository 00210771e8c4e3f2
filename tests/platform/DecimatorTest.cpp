#include "platform/Decimator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ondine {
namespace {

// The filter's gain in dB at `frequency` (a fraction of the input rate).
double gainDecibels(const std::vector<float>& taps, double frequency) {
    const double centre = static_cast<double>(taps.size() - 1) / 2;
    double gain = 0;  // the taps are symmetric, so the response is real
    for (std::size_t n = 0; n < taps.size(); ++n)
        gain += taps[n] * std::cos(2 * std::numbers::pi * frequency * (static_cast<double>(n) - centre));
    return 20 * std::log10(std::max(std::abs(gain), 1e-12));
}

// Measured over the whole band, with the output at 16 kHz: flat through the
// speech band to 7 kHz, and at least 60 dB down from 8 kHz (where folding
// back would begin) to the input's Nyquist limit.
TEST(DecimatorTest, FilterIsFlatToSevenKilohertzAndSixtyDecibelsDownFromEight) {
    for (std::uint32_t factor : {2u, 3u, 6u}) {
        const Decimator decimator(factor);
        const std::vector<float>& taps = decimator.taps();
        ASSERT_EQ(taps.size() % 2, 1u);
        EXPECT_TRUE(std::equal(taps.begin(), taps.end(), taps.rbegin())) << "linear phase needs symmetric taps";
        const double inputRate = 16000.0 * factor;
        double ripple = 0;
        for (double f = 0; f <= 7000; f += 10) ripple = std::max(ripple, std::abs(gainDecibels(taps, f / inputRate)));
        double leak = -200;
        for (double f = 8000; f <= inputRate / 2; f += 10) leak = std::max(leak, gainDecibels(taps, f / inputRate));
        EXPECT_LT(ripple, 0.05) << "factor " << factor;
        EXPECT_LT(leak, -60) << "factor " << factor;
    }
}

}  // namespace
}  // namespace ondine
