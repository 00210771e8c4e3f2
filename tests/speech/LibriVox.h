#pragma once

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The LibriVox recordings that come with Debian's pocketsphinx-testdata, their
// transcripts, and the word error count to score recognition against them.
namespace ondine::librivox {

inline const std::filesystem::path kFolder = "/usr/share/pocketsphinx/test/data/librivox";

// The recordings in the order of their transcript.
inline const std::vector<std::string> kRecordings = {
    "sense_and_sensibility_01_austen_64kb-0870", "sense_and_sensibility_01_austen_64kb-0880",
    "sense_and_sensibility_01_austen_64kb-0890", "sense_and_sensibility_01_austen_64kb-0920",
    "sense_and_sensibility_01_austen_64kb-0930",
};

inline std::filesystem::path recording(const std::string& name) { return kFolder / (name + ".wav"); }

// Lower-case words, split at white space.
inline std::vector<std::string> words(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::istringstream stream(lowered);
    std::vector<std::string> out;
    for (std::string word; stream >> word;) out.push_back(word);
    return out;
}

// Recording name → the words of its transcript ("<s> words </s> (name)" per line).
inline std::map<std::string, std::vector<std::string>> transcripts() {
    std::ifstream file(kFolder / "transcription");
    if (!file) throw std::runtime_error("The LibriVox transcripts are missing; install pocketsphinx-testdata.");
    std::map<std::string, std::vector<std::string>> out;
    for (std::string line; std::getline(file, line);) {
        const auto open = line.rfind('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        std::vector<std::string> text;
        for (std::string& word : words(line.substr(0, open))) {
            if (word != "<s>" && word != "</s>") text.push_back(std::move(word));
        }
        out[line.substr(open + 1, close - open - 1)] = std::move(text);
    }
    return out;
}

// How a hypothesis lines up with its reference at the least word errors.
struct Alignment {
    enum class Outcome { matched, substituted, deleted };
    std::vector<Outcome> reference;       // per reference word
    std::vector<std::size_t> hypothesis;  // per hypothesis word: the reference word it stands for, or npos (inserted)
    std::size_t errors = 0;               // substitutions, deletions and insertions
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    std::size_t deletionsIn(std::size_t from, std::size_t to) const {
        return static_cast<std::size_t>(std::count(reference.begin() + static_cast<std::ptrdiff_t>(from),
                                                   reference.begin() + static_cast<std::ptrdiff_t>(to),
                                                   Outcome::deleted));
    }
};

inline Alignment align(const std::vector<std::string>& reference, const std::vector<std::string>& hypothesis) {
    const std::size_t n = reference.size(), m = hypothesis.size();
    std::vector<std::vector<std::size_t>> cost(n + 1, std::vector<std::size_t>(m + 1));
    for (std::size_t i = 0; i <= n; ++i) cost[i][0] = i;
    for (std::size_t j = 0; j <= m; ++j) cost[0][j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            cost[i][j] = std::min({cost[i - 1][j] + 1, cost[i][j - 1] + 1,
                                   cost[i - 1][j - 1] + (reference[i - 1] == hypothesis[j - 1] ? 0 : 1)});
        }
    }
    Alignment out;
    out.errors = cost[n][m];
    out.reference.resize(n);
    out.hypothesis.assign(m, Alignment::npos);
    for (std::size_t i = n, j = m; i > 0 || j > 0;) {
        if (i > 0 && j > 0 && cost[i][j] == cost[i - 1][j - 1] + (reference[i - 1] == hypothesis[j - 1] ? 0 : 1)) {
            --i, --j;
            out.reference[i] = reference[i] == hypothesis[j] ? Alignment::Outcome::matched
                                                              : Alignment::Outcome::substituted;
            out.hypothesis[j] = i;
        } else if (i > 0 && cost[i][j] == cost[i - 1][j] + 1) {
            out.reference[--i] = Alignment::Outcome::deleted;
        } else {
            --j;  // inserted
        }
    }
    return out;
}

inline std::size_t wordErrors(const std::vector<std::string>& reference, const std::vector<std::string>& hypothesis) {
    return align(reference, hypothesis).errors;
}

// Joins recordings into one 16 kHz mono WAV file with `gap` seconds of
// silence after each (sox does the work).
inline void concatenate(const std::vector<std::filesystem::path>& parts, double gap, const std::filesystem::path& out) {
    std::string command = "sox";
    for (const auto& part : parts) command += " '|sox \"" + part.string() + "\" -p pad 0 " + std::to_string(gap) + "'";
    command += " -r 16000 -c 1 -b 16 '" + out.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("sox could not join the recordings.");
}

}  // namespace ondine::librivox
