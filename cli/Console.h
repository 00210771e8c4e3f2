#pragma once

#include <string_view>

namespace ondine::cli {

// Writes all of `text` to standard output. A failed write (a closed pipe, a
// full disk) is reported on standard error and gives kFailure, so a script
// never takes a truncated result for a success; otherwise kSuccess.
int writeStandardOutput(std::string_view text);

// Prints one sentence and a line end on standard error; returns `status`.
int report(int status, std::string_view sentence);

}  // namespace ondine::cli
