#pragma once

#include <string>
#include <utility>
#include <vector>

// One named job option: a PPD option with its default and choices, or an
// option the user gave in the job's option string.
struct Option {
    std::string name;
    std::string value;
    std::vector<std::string> choices;  // PPD choice keywords; empty for user options

    Option() = default;
    Option(std::string optionName, std::string optionValue)
        : name(std::move(optionName)), value(std::move(optionValue)) {}

    // Reads one token of an option string: "name=value", "noname" (value
    // "False") or "name" (value "True").
    static Option fromToken(const std::string& token);
};

using OptionList = std::vector<Option>;
