#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ondine::cli {

// A command's words split into options and positional arguments. Options may
// come before or after the positional ones, values as "--name VALUE",
// "--name=VALUE" or "-n VALUE"; "--" ends the options. Mistakes are thrown as
// UsageError.
class Arguments {
public:
    struct Option {
        std::string_view name;       // long form without the dashes
        char shortName = '\0';       // '\0' when there is none
        bool takesValue = false;
        // With takesValue: the value may be left out ("--serve" or
        // "--serve 8080"); a following word is its value only when it is a
        // number, and has() tells whether the option was given at all.
        bool valueOptional = false;
    };

    Arguments(const std::vector<std::string>& words, std::initializer_list<Option> options);

    bool has(std::string_view name) const;
    std::optional<std::string> value(std::string_view name) const;
    const std::vector<std::string>& positionals() const { return positionals_; }
    // The single positional argument, described as `what` in the complaint
    // when there is none or more than one.
    const std::string& onePositional(std::string_view what) const;

private:
    std::set<std::string, std::less<>> flags_;
    std::map<std::string, std::string, std::less<>> values_;
    std::vector<std::string> positionals_;
};

}  // namespace ondine::cli
