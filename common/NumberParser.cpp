/*
 * Converts outside text into checked integers and reals. A prefix test first rejects text that
 * does not start like a decimal number. strtoll or strtod then converts it, and the value is
 * range-checked before it is stored. A tail check decides between Ok and TrailingText. Embedded
 * NUL bytes are rejected, since the C-string view would hide any text after them.
 */
#include "common/NumberParser.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

// Blank means isspace, so tabs and newlines after a number still give Ok.
bool onlyBlanksFrom(const char* position) {
    while (*position != '\0') {
        if (!std::isspace(static_cast<unsigned char>(*position))) {
            return false;
        }
        ++position;
    }
    return true;
}

// strtoll and strtod accept forms a plain decimal number never has
// ("0x1A", "inf", "nan"); only digits, a sign and a point may start one.
bool startsLikeDecimal(const char* text) {
    while (std::isspace(static_cast<unsigned char>(*text))) {
        ++text;
    }
    if (*text == '+' || *text == '-') {
        ++text;
    }
    // A leading point, as in ".5" or "-.5", is accepted only when a digit follows it.
    if (*text == '.') {
        ++text;
    }
    return std::isdigit(static_cast<unsigned char>(*text)) != 0;
}

}  // namespace

ParseResult parseInteger(const std::string& text, int64_t minimum, int64_t maximum,
                         int64_t& value) {
    const char* start = text.c_str();
    // strtoll stops at the first NUL, so "12" followed by a NUL and more text would otherwise pass
    // as Ok.
    if (!startsLikeDecimal(start) || text.find('\0') != std::string::npos) {
        return ParseResult::NotANumber;
    }
    char* end = nullptr;
    errno = 0;
    // With base 10, "0x1A" reads as 0 followed by trailing text, and "010" is ten.
    long long parsed = std::strtoll(start, &end, 10);
    if (end == start) {
        return ParseResult::NotANumber;
    }
    // ERANGE catches values beyond long long, and the bounds keep the result in the caller's
    // range; e.g. "300" with maximum 255 is OutOfRange and leaves value untouched.
    if (errno == ERANGE || parsed < minimum || parsed > maximum) {
        return ParseResult::OutOfRange;
    }
    value = parsed;
    // The number is stored even when trailing text follows it.
    return onlyBlanksFrom(end) ? ParseResult::Ok : ParseResult::TrailingText;
}

ParseResult parseReal(const std::string& text, double minimum, double maximum, double& value) {
    if (!startsLikeDecimal(text.c_str()) || text.find('\0') != std::string::npos) {
        return ParseResult::NotANumber;
    }
    // Take only digits, one point and an exponent, so that strtod never reads
    // hexadecimal or named values.
    size_t position = 0;
    auto digitsFrom = [&](size_t at) {
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
            ++at;
        }
        return at;
    };
    while (std::isspace(static_cast<unsigned char>(text[position]))) {
        ++position;
    }
    const size_t numberStart = position;
    if (text[position] == '+' || text[position] == '-') {
        ++position;
    }
    position = digitsFrom(position);
    if (position < text.size() && text[position] == '.') {
        position = digitsFrom(position + 1);
    }
    // An exponent counts only when digits follow it, so in "2e" or "2e+" the number stops before
    // the 'e', which then becomes trailing text.
    if (position < text.size() && (text[position] == 'e' || text[position] == 'E')) {
        size_t exponent = position + 1;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) {
            ++exponent;
        }
        const size_t exponentEnd = digitsFrom(exponent);
        if (exponentEnd > exponent) {
            position = exponentEnd;
        }
    }
    const std::string number = text.substr(numberStart, position - numberStart);
    char* end = nullptr;
    errno = 0;
    // strtod sees only the cut-out copy, so it can never read past the decimal part.
    double parsed = std::strtod(number.c_str(), &end);
    if (end == number.c_str()) {
        return ParseResult::NotANumber;
    }
    // Example: "1e400" overflows a double and is OutOfRange; isfinite also rules out any infinite
    // result.
    if (errno == ERANGE || !std::isfinite(parsed) || parsed < minimum || parsed > maximum) {
        return ParseResult::OutOfRange;
    }
    value = parsed;
    // The tail is checked from where the scan stopped in the original text, not from strtod's end
    // pointer.
    return onlyBlanksFrom(text.c_str() + position) ? ParseResult::Ok : ParseResult::TrailingText;
}

const char* describe(ParseResult result) {
    switch (result) {
        case ParseResult::Ok:
            return "a number";
        case ParseResult::TrailingText:
            return "a number followed by other text";
        case ParseResult::NotANumber:
            return "not a number";
        case ParseResult::OutOfRange:
            return "out of range";
    }
    // Reached only for a value outside the four enumerators, such as one cast from an integer.
    return "unknown";
}
