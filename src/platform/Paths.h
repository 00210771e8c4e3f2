#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ondine {

// Where Ondine keeps its files, following the XDG base-directory rules:
// settings under the config home, models and saved voices under the data
// home, read-only resources and the private libraries beside the program.
// Work them out from an explicit environment (tests) or from the process's
// own (current()); nothing is created on disk here.
struct Paths {
    // What the folders depend on.
    struct Environment {
        std::filesystem::path home;                  // the user's home folder
        std::optional<std::string> xdgConfigHome;    // $XDG_CONFIG_HOME as set, if at all
        std::optional<std::string> xdgDataHome;      // $XDG_DATA_HOME as set, if at all
        std::filesystem::path executable;            // the running program's file

        // This process's environment: $HOME (or the password database's home
        // folder when it is unset), the two XDG variables and /proc/self/exe.
        static Environment ofThisProcess();
    };

    std::filesystem::path configFolder;          // <config home>/Ondine
    std::filesystem::path settingsFile;          // <config folder>/settings.json
    std::filesystem::path dataFolder;            // <data home>/Ondine
    std::filesystem::path modelsFolder;          // <data folder>/Models
    std::filesystem::path savedVoicesFolder;     // <data folder>/SavedVoices
    // Installed: <prefix>/share/ondine for a program in <prefix>/bin. Run from
    // a build tree (a folder above the program holds CMakeCache.txt): the
    // source tree's resources/.
    std::filesystem::path resourcesFolder;
    // Installed: <prefix>/lib/ondine. In a build tree: <build>/lib/ondine,
    // where targets that are loaded at run time put their output.
    std::filesystem::path privateLibraryFolder;
    // <private library folder>/libOndineTranslate.so, the neural translation
    // runtime (loaded at run time, like the voice library beside it).
    std::filesystem::path translationRuntimeLibrary;

    static Paths forEnvironment(const Environment& environment);
    // The paths of this process, worked out once.
    static const Paths& current();
};

}  // namespace ondine
