#pragma once

#include <cstdint>
#include <string>

namespace ondine {

// What the store needs to know to fetch, check and name one model file.
struct ModelFile {
    std::string title;
    std::string filename;
    std::uint64_t byteCount = 0;
    std::string sha256;  // lower-case hexadecimal, compared as a string
};

}  // namespace ondine
