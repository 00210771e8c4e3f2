#pragma once

#include <chrono>
#include <ostream>
#include <string>

namespace ondine::testing {

// A text a reveal showed and when, on the test's virtual clock.
struct Shown {
    std::chrono::milliseconds at;
    std::string text;
    friend bool operator==(const Shown&, const Shown&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const Shown& shown) {
    return out << shown.at.count() << "ms:" << shown.text;
}

}  // namespace ondine::testing
