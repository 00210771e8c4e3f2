#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace ondine {

// What breaking a caption lane into rows needs from a text layout engine set
// up with one font. Positions and lengths count UTF-16 code units, the unit
// every layout engine (ICU, Qt) indexes text in.
class Typesetter {
public:
    // One text prepared for line breaking with the typesetter's font.
    class Layout {
    public:
        virtual ~Layout() = default;
        // How many UTF-16 units from `start` fit on a line `width` points wide,
        // ending at a line-break opportunity; a word wider than the line is cut
        // between two characters instead. White space at the end of the line
        // need not fit. Zero when not even one character fits.
        virtual std::size_t suggestLineBreak(std::size_t start, double width) const = 0;
    };

    virtual ~Typesetter() = default;
    // Prepares `text` once, so that breaking it line by line is one pass.
    virtual std::unique_ptr<Layout> layout(std::u16string_view text) const = 0;
};

}  // namespace ondine
