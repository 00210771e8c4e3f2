/*
 * Implements the "apps" command, which lists the applications that can be captured. It connects to
 * the audio server and prints one tab-separated identifier and name per line on standard output. A
 * PulseError becomes a failure exit status.
 */
#include <string>
#include <vector>

#include "Arguments.h"
#include "Command.h"
#include "Console.h"
#include "ExitStatus.h"
#include "UsageError.h"
#include "capture/CapturableApplication.h"
#include "platform/PulseClient.h"

namespace ondine::cli {

namespace {

int run(const std::vector<std::string>& words) {
    const Arguments arguments(words, {});
    // The command takes no options, since an empty option list makes any dash word an unknown
    // option, and it accepts no positional argument.
    if (!arguments.positionals().empty()) throw UsageError("unexpected argument \"" + arguments.positionals().front() + "\".");
    std::vector<CapturableApplication> applications;
    try {
        const auto client = PulseClient::connect();
        applications = CapturableApplication::running(*client);
    } catch (const PulseError& error) {
        return report(kFailure, error.what());
    }
    if (applications.empty()) return report(kSuccess, "No application is playing audio right now.");
    std::string lines;
    // Everything is gathered into one string and written with a single call.
    for (const auto& application : applications) lines += application.id + "\t" + application.name + "\n";
    return writeStandardOutput(lines);
}

}  // namespace

extern const Command appsCommand{
    "apps",
    "",
    "list the applications whose audio can be captioned",
    R"(Lists the applications that are playing audio right now, one per line: the
identifier to give to "ondine-cli capture --source app:IDENTIFIER", a tab and
the application's name, in name order. Ondine itself is not listed.

With none playing it says so on standard error. Without an audio server it
prints one sentence and gives exit status 1.
)",
    run};

}  // namespace ondine::cli
