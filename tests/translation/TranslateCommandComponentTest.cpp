// ondine-cli translate, run as a process on the real Apertium.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

// Holds the command's exit code, or -1 when the process did not exit normally (for example, killed
// by a signal); out carries standard output and standard error together, in the order the process
// wrote them.
struct Outcome {
    int status = -1;
    std::string out;
};

// Runs the command through the shell (for the pipe into standard input);
// standard error joins standard output.
Outcome run(const std::string& arguments, const std::string& input = "") {
    // The input sits inside single quotes as printf's format, so the test strings' backslash-n
    // escapes become real newlines in the pipe. Without input, standard input comes from
    // /dev/null, so the command cannot block waiting on the test runner's own input.
    const std::string command = (input.empty() ? "" : "printf '" + input + "' | ") + ONDINE_CLI_PATH + " translate " +
                                arguments + " 2>&1" + (input.empty() ? " < /dev/null" : "");
    Outcome outcome;
    FILE* process = ::popen(command.c_str(), "r");
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, process)) outcome.out.append(buffer, n);
    const int status = ::pclose(process);
    // A status of -1 matches no expected code, so a crash fails every status check.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

TEST(TranslateCommandTest, TranslatesArgumentsOrEachLineOfStandardInput) {
    const Outcome arguments = run("--from en --to es 'The cat is black.' 'Thank you.'");
    EXPECT_EQ(arguments.status, 0);
    EXPECT_EQ(arguments.out, "El gato es negro.\nGracias.\n");

    // A language name and the short options work as well as codes, and the empty line between the
    // two sentences comes back as an empty line.
    const Outcome lines = run("-f Spanish -t en", "El perro.\\n\\nGracias.\\n");
    EXPECT_EQ(lines.status, 0);
    EXPECT_EQ(lines.out, "The dog.\n\nThank you.\n");

    // French has no English pair of its own: through Spanish.
    const Outcome pivoted = run("--from fr --to en", "Le chien.\\nMerci beaucoup.\\n");
    EXPECT_EQ(pivoted.status, 0);
    EXPECT_EQ(pivoted.out, "The dog.\nThank you very much.\n");
}

TEST(TranslateCommandTest, ListsInstalledPairsAndWhatEachLanguageTranslatesTo) {
    const Outcome listing = run("--list");
    EXPECT_EQ(listing.status, 0);
    // Each check looks for one indented line anywhere in the listing, so the order of lines and
    // any extra lines do not matter; on failure the whole listing is printed.
    EXPECT_NE(listing.out.find("  eng-spa\n"), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find("  fr-es\n"), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find("  English (en): Spanish (es), French (fr) through Spanish\n"), std::string::npos)
        << listing.out;
    EXPECT_NE(listing.out.find("  French (fr): Spanish (es), English (en) through Spanish\n"), std::string::npos)
        << listing.out;
}

TEST(TranslateCommandTest, MissingPairsAndBadLanguagesSaySo) {
    struct Case {
        std::string arguments;
        int status;
        std::string firstLine;
    };
    // A missing or unsupported pair exits 1, while an unknown language code exits 2.
    for (const Case& c : {Case{"--from en --to ca hi", 1,
                               "Install the English\u2013Catalan translation package (apertium-eng-cat), then try again."},
                          Case{"--from it --to en ciao", 1,
                               "Install the Italian\u2013English translation package (apertium-spa-ita), then try "
                               "again."},
                          Case{"--from ro --to pt salut", 1,
                               "Install the Romanian\u2013Portuguese translation packages (apertium-es-ro and "
                               "apertium-es-pt), then try again."},
                          Case{"--from en --to ja hi", 1,
                               "On-device translation cannot translate from English to Japanese on this computer."},
                          Case{"--from xx --to es hi", 2,
                               "ondine-cli translate: unknown language \"xx\"; use a caption language code such as en or es."}}) {
        const Outcome outcome = run(c.arguments);
        EXPECT_EQ(outcome.status, c.status) << c.arguments;
        // Only the first line is compared; with no newline, find returns npos and substr keeps the
        // whole output.
        EXPECT_EQ(outcome.out.substr(0, outcome.out.find('\n')), c.firstLine);
    }
}

}  // namespace
