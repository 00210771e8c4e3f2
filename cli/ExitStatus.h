#pragma once

namespace ondine::cli {

// Exit statuses shared by every command, so scripts can tell a refusal or a
// failed write (1) from a mistake in what they passed (2).
enum ExitStatus : int {
    kSuccess = 0,
    kFailure = 1,      // nothing to write, or writing failed
    kBadInput = 2,     // bad usage, or an input file that cannot be read
};

}  // namespace ondine::cli
