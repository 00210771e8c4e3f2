/*
 * Sorts command words into flags, option values and positionals in one left-to-right pass. It
 * throws UsageError for an unknown, repeated, misvalued or valueless option. has, value and
 * onePositional then only read the three collections that the constructor filled.
 */
#include "Arguments.h"

#include "UsageError.h"

namespace ondine::cli {

Arguments::Arguments(const std::vector<std::string>& words, std::initializer_list<Option> options) {
    bool optionsEnded = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // A lone "-" is a positional, but any longer dash word is treated as an option; "-5" is
        // therefore an unknown option.
        if (optionsEnded || word.size() < 2 || word[0] != '-') {
            positionals_.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }

        std::string_view spelled = word;
        std::optional<std::string> inlineValue;
        const Option* option = nullptr;
        if (word.starts_with("--")) {
            std::string_view name = std::string_view(word).substr(2);
            // Example: "--port=8080" gives name "port", value "8080" and spelled "--port", so
            // error messages leave out the value.
            if (const auto equals = name.find('='); equals != std::string_view::npos) {
                inlineValue = std::string(name.substr(equals + 1));
                name = name.substr(0, equals);
                spelled = std::string_view(word).substr(0, equals + 2);
            }
            // If two options share a name, the later one in the list wins.
            for (const Option& candidate : options)
                if (candidate.name == name) option = &candidate;
        } else if (word.size() == 2) {
            for (const Option& candidate : options)
                if (candidate.shortName != '\0' && candidate.shortName == word[1]) option = &candidate;
        }
        if (!option) throw UsageError("unknown option " + std::string(spelled) + ".");

        const std::string name(option->name);
        // Keys are the long names, so "-p" followed by "--port" also counts as a repeat.
        if (flags_.contains(name) || values_.contains(name))
            throw UsageError(std::string(spelled) + " is given more than once.");
        if (!option->takesValue) {
            if (inlineValue) throw UsageError(std::string(spelled) + " takes no value.");
            flags_.insert(name);
            continue;
        }
        if (!inlineValue && option->valueOptional) {
            // Example: in "--serve 8080" the number is taken as the value, but in "--serve --x" or
            // "--serve abc" only the flag is set and the next word is parsed on its own.
            const bool numberFollows = i + 1 < words.size() && !words[i + 1].empty() &&
                                       words[i + 1].find_first_not_of("0123456789") == std::string::npos;
            if (!numberFollows) {
                flags_.insert(name);
                continue;
            }
        }
        if (!inlineValue) {
            if (i + 1 >= words.size()) throw UsageError(std::string(spelled) + " needs a value.");
            // The next word is taken even when it starts with a dash, so "--out -v" gives the
            // value "-v".
            inlineValue = words[++i];
        }
        // Covers both "--name=" and an empty next word.
        if (inlineValue->empty()) throw UsageError(std::string(spelled) + " needs a value.");
        values_[name] = *inlineValue;
    }
}

bool Arguments::has(std::string_view name) const { return flags_.contains(name) || values_.contains(name); }

std::optional<std::string> Arguments::value(std::string_view name) const {
    const auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

const std::string& Arguments::onePositional(std::string_view what) const {
    if (positionals_.empty()) throw UsageError("missing " + std::string(what) + ".");
    if (positionals_.size() > 1) throw UsageError("unexpected argument " + positionals_[1] + ".");
    return positionals_.front();
}

}  // namespace ondine::cli
