/*
 * Works out Ondine's folders from an Environment: config and data folders from the XDG variables
 * or fallbacks under home, and resource and private library folders from where the program lies.
 * ofThisProcess gathers HOME, falling back to the password database and then the temporary folder,
 * the two XDG variables and /proc/self/exe. forEnvironment only joins paths, reading the disk
 * solely to look for a CMake cache above the program. current() keeps the first result for the
 * life of the process, so later environment changes are not seen.
 */
#include "platform/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

namespace ondine {

namespace {

namespace fs = std::filesystem;

// The XDG rules ignore a variable that is unset, empty or relative.
fs::path baseFolder(const std::optional<std::string>& variable, const fs::path& fallback) {
    // For example XDG_CONFIG_HOME="config" is relative, so the fallback home/.config is used.
    if (variable && !variable->empty() && fs::path(*variable).is_absolute()) return fs::path(*variable);
    return fallback;
}

std::optional<std::string> environmentVariable(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

fs::path homeFromPasswordDatabase() {
    // sysconf returns -1 when there is no fixed limit; 16384 bytes are used then.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    // found stays null when the user has no entry, and a relative home folder is not accepted
    // either.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return fs::path(found->pw_dir);
    // No home at all (a bare service account): keep files out of whatever
    // the current folder happens to be.
    std::error_code ignored;
    return fs::temp_directory_path(ignored);
}

// The source folder a CMake build tree was configured from, read from its
// cache, when `folder` or one of its parents is such a build tree.
struct BuildTree {
    fs::path buildFolder;
    fs::path sourceFolder;
};

std::optional<BuildTree> enclosingBuildTree(const fs::path& folder) {
    // An empty executable path gives an empty folder and no search; the root check below ends the
    // walk, since the root's parent is itself.
    for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
        std::ifstream cache(at / "CMakeCache.txt");
        if (cache) {
            static constexpr std::string_view kKey = "CMAKE_HOME_DIRECTORY:INTERNAL=";
            for (std::string line; std::getline(cache, line);)
                if (line.starts_with(kKey)) return BuildTree{at, fs::path(line.substr(kKey.size()))};
            // The first cache found decides: one without the key ends the search rather than going
            // on to its parents.
            return std::nullopt;
        }
        if (at == at.root_path()) break;
    }
    return std::nullopt;
}

}  // namespace

Paths::Environment Paths::Environment::ofThisProcess() {
    Environment environment;
    const auto home = environmentVariable("HOME");
    environment.home = home && !home->empty() ? fs::path(*home) : homeFromPasswordDatabase();
    environment.xdgConfigHome = environmentVariable("XDG_CONFIG_HOME");
    environment.xdgDataHome = environmentVariable("XDG_DATA_HOME");
    std::error_code error;
    // When the link cannot be read the executable stays empty and the error is dropped.
    environment.executable = fs::read_symlink("/proc/self/exe", error);
    return environment;
}

Paths Paths::forEnvironment(const Environment& environment) {
    Paths paths;
    paths.configFolder = baseFolder(environment.xdgConfigHome, environment.home / ".config") / "Ondine";
    paths.settingsFile = paths.configFolder / "settings.json";
    paths.dataFolder = baseFolder(environment.xdgDataHome, environment.home / ".local" / "share") / "Ondine";
    paths.modelsFolder = paths.dataFolder / "Models";
    paths.savedVoicesFolder = paths.dataFolder / "SavedVoices";

    const fs::path programFolder = environment.executable.parent_path();
    if (const auto tree = enclosingBuildTree(programFolder)) {
        paths.resourcesFolder = tree->sourceFolder / "resources";
        paths.privateLibraryFolder = tree->buildFolder / "lib" / "ondine";
    } else {
        // A program at /usr/bin/ondine gives the prefix /usr and so /usr/share/ondine.
        const fs::path prefix = programFolder.parent_path();
        paths.resourcesFolder = prefix / "share" / "ondine";
        paths.privateLibraryFolder = prefix / "lib" / "ondine";
    }
    paths.translationRuntimeLibrary = paths.privateLibraryFolder / "libOndineTranslate.so";
    return paths;
}

const Paths& Paths::current() {
    // A function-local static, computed on the first call only.
    static const Paths paths = forEnvironment(Environment::ofThisProcess());
    return paths;
}

}  // namespace ondine
