#pragma once

#include <cstdint>
#include <string>

// Checked conversions of numbers that come from outside (arguments, options,
// PPD lines). They never throw. A number may be preceded by blanks and a sign;
// it ends at the first character that cannot continue it.
enum class ParseResult {
    Ok,            // a number, followed by nothing but blanks
    TrailingText,  // a number followed by other text; the number is stored
    NotANumber,    // no number at the start (an empty text included); nothing stored
    OutOfRange     // a number outside the allowed range; nothing stored
};

// Parses a decimal integer within [minimum, maximum].
ParseResult parseInteger(const std::string& text, int64_t minimum, int64_t maximum, int64_t& value);
// Parses a finite decimal real number within [minimum, maximum].
ParseResult parseReal(const std::string& text, double minimum, double maximum, double& value);

// True when the result stored a number.
inline bool hasNumber(ParseResult result) {
    return result == ParseResult::Ok || result == ParseResult::TrailingText;
}

// A short reason for log lines, e.g. "not a number".
const char* describe(ParseResult result);
