#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "ui/Typesetter.h"

namespace ondine {

// A typesetter over ICU's Unicode line breaking, with widths taken from a
// measuring function instead of a font engine. It serves where no toolkit is
// at hand (tests, benchmarks, the terminal) with the same break rules.
class LineBreakTypesetter final : public Typesetter {
public:
    // Width in points of a run of whole characters drawn on one line.
    using Measure = std::function<double(std::u16string_view run)>;

    explicit LineBreakTypesetter(Measure measure);

    // Every user-perceived character is `advance` points wide, white space
    // included: a deterministic layout whose rows are easy to predict.
    static LineBreakTypesetter withFixedAdvance(double advance);

    std::unique_ptr<Layout> layout(std::u16string_view text) const override;

private:
    Measure measure_;
};

}  // namespace ondine
