#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ondine {

// A pointer file that does not parse, as one sentence.
class LfsPointerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a model host's Git LFS pointer file says about a large file at a
// pinned revision: its SHA-256 and its exact size. Stores fetch the pointer
// first, so a download is verified against the host's own record even where
// no digest was published in advance.
struct LfsPointer {
    // At most this many bytes; anything longer is not a pointer.
    static constexpr std::size_t kMaximumSize = 1024;

    std::string sha256;  // 64 lower-case hexadecimal digits
    std::uint64_t size = 0;

    // Reads "version https://git-lfs.github.com/spec/v1", "oid sha256:<hex>"
    // and "size <bytes>" lines, in any order after the version; other keys
    // are allowed and ignored. Throws LfsPointerError naming what is wrong.
    static LfsPointer parse(std::string_view text);

    friend bool operator==(const LfsPointer&, const LfsPointer&) = default;
};

}  // namespace ondine
