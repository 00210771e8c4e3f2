/*
 * Finds PocketSphinx models on disk: each subfolder of a search root whose name parses as a locale
 * is scanned for an acoustic-model folder, a language model and a dictionary, and becomes a model
 * only when all three are found. Roots are walked in the order given and their entries by name,
 * and the first folder to yield a model for a locale keeps it, so later roots cannot replace it.
 * Models under the system folder are marked packaged, and the result is sorted by locale. Folders
 * that cannot be read count as empty instead of failing.
 */
#include "speech/PocketSphinxModels.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <system_error>

#include "platform/Paths.h"

namespace ondine::pocketsphinx_models {

namespace fs = std::filesystem;

namespace {

// The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// False on empty text, so an empty locale part never passes as letters or digits.
bool allOf(std::string_view text, int (*test)(int)) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [test](char c) {
        return test(static_cast<unsigned char>(c)) != 0;
    });
}

// The error_code overload turns a missing or unreadable path into false instead of throwing.
bool isFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// The entries of a folder sorted by name; nothing when it cannot be read.
std::vector<fs::directory_entry> entries(const fs::path& folder) {
    std::vector<fs::directory_entry> out;
    std::error_code error;
    // Stops at the first error and keeps what was read; sorting by path makes every later
    // first-match choice repeatable whatever order the file system lists in.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) out.push_back(*it);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path() < b.path(); });
    return out;
}

bool isAcousticModel(const fs::path& folder) {
    for (const char* name : {"mdef", "means", "variances", "transition_matrices"}) {
        if (!isFile(folder / name)) return false;
    }
    // The four core files plus either weight file are required.
    return isFile(folder / "mixture_weights") || isFile(folder / "sendump");
}

bool isLanguageModel(const std::string& name) {
    const std::string lowered = lower(name);
    // A name such as en-us-phone.lm.bin is rejected even though its suffix matches.
    if (lowered.find("phone") != std::string::npos) return false;  // phonetic models decode phones, not words
    return endsWith(lowered, ".lm.bin") || endsWith(lowered, ".lm") || endsWith(lowered, ".dmp");
}

bool isDictionary(const std::string& name) {
    const std::string lowered = lower(name);
    return endsWith(lowered, ".dict") || endsWith(lowered, ".dic");
}

// Among the candidates, the one whose name begins with the folder's own name,
// else the first.
std::optional<fs::path> pick(const std::vector<fs::path>& candidates, const std::string& folderName) {
    if (candidates.empty()) return std::nullopt;
    for (const fs::path& candidate : candidates) {
        // Case-insensitive: in folder fr, candidates cmusphinx-fr.dic and fr.dict give fr.dict,
        // although the sort puts cmusphinx-fr.dic first.
        if (lower(candidate.filename().string()).starts_with(lower(folderName))) return candidate;
    }
    return candidates.front();
}

std::optional<PocketSphinxModel> modelIn(const fs::path& folder, const std::string& locale) {
    std::vector<fs::path> acoustic, language, dictionary;
    std::error_code error;
    for (const fs::directory_entry& entry : entries(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory(error) && isAcousticModel(entry.path())) {
            acoustic.push_back(entry.path());
        } else if (entry.is_regular_file(error)) {
            if (isLanguageModel(name)) language.push_back(entry.path());
            if (isDictionary(name)) dictionary.push_back(entry.path());
        }
    }
    const std::string folderName = folder.filename().string();
    auto a = pick(acoustic, folderName), l = pick(language, folderName), d = pick(dictionary, folderName);
    // A folder missing any of the three pieces yields no model.
    if (!a || !l || !d) return std::nullopt;
    // packaged starts false; find sets it from the root.
    return PocketSphinxModel{locale, folder, *a, *l, *d, false};
}

}  // namespace

// The user's folder comes first, so its models win over packaged ones for the same locale.
std::vector<fs::path> defaultFolders() { return {Paths::current().dataFolder / "SpeechModels", kSystemFolder}; }

std::optional<std::string> localeForFolderName(std::string_view name) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        // Either separator splits; doubled separators leave an empty part, which fails below:
        // en__US gives nullopt.
        const std::size_t end = name.find_first_of("-_", start);
        parts.emplace_back(name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // At most language, script and region; the language must be 2 or 3 letters.
    if (parts.size() > 3 || parts[0].size() < 2 || parts[0].size() > 3 || !allOf(parts[0], isalpha)) return std::nullopt;
    std::string out = lower(parts[0]);
    bool seenScript = false, seenRegion = false;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        std::string part = parts[i];
        // A script is four letters, allowed once and only before a region, and title-cased: hant
        // becomes Hant.
        if (part.size() == 4 && allOf(part, isalpha) && !seenScript && !seenRegion) {
            part = lower(part);
            part[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(part[0])));
            seenScript = true;
        } else if (((part.size() == 2 && allOf(part, isalpha)) || (part.size() == 3 && allOf(part, isdigit))) &&
                   !seenRegion) {
            for (char& c : part) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            seenRegion = true;
        } else {
            return std::nullopt;
        }
        out += "-" + part;
    }
    return out;
}

std::vector<PocketSphinxModel> find(const std::vector<fs::path>& folders) {
    std::vector<PocketSphinxModel> out;
    std::set<std::string> seen;
    for (const fs::path& root : folders) {
        // Exact path equality with kSystemFolder; the same folder written another way is not
        // marked packaged.
        const bool packaged = root == fs::path(kSystemFolder);
        std::error_code error;
        for (const fs::directory_entry& entry : entries(root)) {
            if (!entry.is_directory(error)) continue;
            const auto locale = localeForFolderName(entry.path().filename().string());
            // A locale is claimed only once a model is found there, so an incomplete folder does
            // not block a complete one in a later root.
            if (!locale || seen.contains(*locale)) continue;
            if (auto model = modelIn(entry.path(), *locale)) {
                model->packaged = packaged;
                seen.insert(*locale);
                out.push_back(std::move(*model));
            }
        }
    }
    // Sorting by locale means the result order does not reflect root order.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.locale < b.locale; });
    return out;
}

}  // namespace ondine::pocketsphinx_models
