/*
 * Tests Paths::forEnvironment, which derives the configuration, data, resource and library folders
 * from a Paths::Environment (home folder, XDG values and executable path). It also tests
 * Paths::Environment::ofThisProcess, which reads that environment from the running process.
 * Configuration and data folders follow the XDG base-directory rules. Resource and library folders
 * depend on whether the executable lies in an installed prefix or in a CMake build tree.
 */
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "TemporaryFolder.h"

namespace ondine {
namespace {

namespace fs = std::filesystem;

// Builds an environment with a fixed home folder and executable in which only the two XDG values
// vary.
Paths::Environment environment(std::optional<std::string> config, std::optional<std::string> data) {
    return Paths::Environment{"/home/ana", std::move(config), std::move(data), "/usr/bin/ondine"};
}

// Only a non-empty absolute value is used; an empty or relative value falls back to .config and
// .local/share under the home folder.
TEST(PathsTest, FollowsTheXdgBaseFolders) {
    const struct {
        std::optional<std::string> variable;
        const char* configFolder;
        const char* dataFolder;
    } cases[] = {
        {std::nullopt, "/home/ana/.config/Ondine", "/home/ana/.local/share/Ondine"},
        {"/xdg", "/xdg/Ondine", "/xdg/Ondine"},
        {"", "/home/ana/.config/Ondine", "/home/ana/.local/share/Ondine"},             // empty: unset
        {"relative/dir", "/home/ana/.config/Ondine", "/home/ana/.local/share/Ondine"},  // relative: ignored
    };
    for (const auto& c : cases) {
        // The same value is passed for both variables, so each case covers both folders. The split
        // case after the loop gives them different values.
        const Paths paths = Paths::forEnvironment(environment(c.variable, c.variable));
        EXPECT_EQ(paths.configFolder, c.configFolder) << c.variable.value_or("(unset)");
        EXPECT_EQ(paths.dataFolder, c.dataFolder) << c.variable.value_or("(unset)");
        EXPECT_EQ(paths.settingsFile, paths.configFolder / "settings.json");
        EXPECT_EQ(paths.modelsFolder, paths.dataFolder / "Models");
        EXPECT_EQ(paths.savedVoicesFolder, paths.dataFolder / "SavedVoices");
    }
    const Paths split = Paths::forEnvironment(environment("/cfg", "/dat"));
    EXPECT_EQ(split.configFolder, "/cfg/Ondine");
    EXPECT_EQ(split.dataFolder, "/dat/Ondine");
}

TEST(PathsTest, FindsResourcesAndLibrariesOfAnInstalledProgram) {
    TemporaryFolder prefix;
    fs::create_directories(prefix.path() / "bin");
    Paths::Environment installed = environment(std::nullopt, std::nullopt);
    // For an executable in prefix/bin, resources are found in prefix/share and private libraries
    // in prefix/lib.
    installed.executable = prefix.path() / "bin" / "ondine";
    const Paths paths = Paths::forEnvironment(installed);
    EXPECT_EQ(paths.resourcesFolder, prefix.path() / "share" / "ondine");
    EXPECT_EQ(paths.privateLibraryFolder, prefix.path() / "lib" / "ondine");
    EXPECT_EQ(paths.translationRuntimeLibrary, prefix.path() / "lib" / "ondine" / "libOndineTranslate.so");
}

TEST(PathsTest, FindsTheSourceTreesResourcesFromABuildTree) {
    TemporaryFolder build;
    fs::create_directories(build.path() / "cli");
    // A CMakeCache.txt in the parent of the executable's folder marks a build tree. Its
    // CMAKE_HOME_DIRECTORY line names the source tree, whose resources folder is used, while
    // libraries come from the build tree's own lib folder.
    std::ofstream(build.path() / "CMakeCache.txt") << "# This is the CMakeCache file.\n"
                                                   << "CMAKE_BUILD_TYPE:STRING=Release\n"
                                                   << "CMAKE_HOME_DIRECTORY:INTERNAL=/src/ondine\n";
    Paths::Environment fromBuild = environment(std::nullopt, std::nullopt);
    fromBuild.executable = build.path() / "cli" / "ondine-cli";
    const Paths paths = Paths::forEnvironment(fromBuild);
    EXPECT_EQ(paths.resourcesFolder, "/src/ondine/resources");
    EXPECT_EQ(paths.privateLibraryFolder, build.path() / "lib" / "ondine");
    EXPECT_EQ(paths.translationRuntimeLibrary, build.path() / "lib" / "ondine" / "libOndineTranslate.so");
}

TEST(PathsTest, ThisTestProgramRunsFromTheProjectsBuildTree) {
    const char* source = std::getenv("ONDINE_SOURCE_DIR");
    const char* build = std::getenv("ONDINE_BUILD_DIR");
    // Without the two variables set by the test runner the expected folders are unknown, so the
    // test is skipped rather than failed.
    if (!source || !build) GTEST_SKIP() << "run through ctest to know the project's folders";
    const Paths& paths = Paths::current();
    // weakly_canonical resolves symbolic links and dot segments, so different spellings of the
    // same folder compare equal.
    EXPECT_EQ(fs::weakly_canonical(paths.resourcesFolder), fs::weakly_canonical(fs::path(source) / "resources"));
    EXPECT_EQ(fs::weakly_canonical(paths.privateLibraryFolder), fs::weakly_canonical(fs::path(build) / "lib/ondine"));
}

TEST(PathsTest, ReadsThisProcesssEnvironment) {
    const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
    // The current value is saved so that the variable can be restored right after the read, before
    // any check runs.
    const std::optional<std::string> restore = savedConfig ? std::optional<std::string>(savedConfig) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", "/tmp/ondine-config", 1);
    const auto environment = Paths::Environment::ofThisProcess();
    if (restore) {
        ::setenv("XDG_CONFIG_HOME", restore->c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
    EXPECT_EQ(environment.xdgConfigHome, "/tmp/ondine-config");
    EXPECT_TRUE(environment.home.is_absolute());
    // The executable found must be this test program itself.
    EXPECT_EQ(environment.executable.filename(), "ondine_platform_tests");
}

}  // namespace
}  // namespace ondine
