/*
 * Checks parseInteger and parseReal against tables of text, expected result and value. Whitespace
 * before or after a number is accepted, including a trailing CR. A number followed by other text
 * yields TrailingText and still stores the leading number: "12.9" stores 12 and "0x1A" stores 0. A
 * value outside the given bounds yields OutOfRange and is not written. describe turns a result
 * into its text.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "common/NumberParser.h"

TEST(NumberParser, IntegersFollowTheLeadingNumberRules) {
    struct Case {
        std::string text;
        ParseResult result;
        int64_t value;
    } cases[] = {
        {"42", ParseResult::Ok, 42},
        {"  -7", ParseResult::Ok, -7},
        {"+3 ", ParseResult::Ok, 3},
        {"12\r", ParseResult::Ok, 12},
        {"12abc", ParseResult::TrailingText, 12},
        {"12.9", ParseResult::TrailingText, 12},
        {"", ParseResult::NotANumber, 0},
        {"   ", ParseResult::NotANumber, 0},
        {"abc", ParseResult::NotANumber, 0},
        {"-", ParseResult::NotANumber, 0},
        {"0x1A", ParseResult::TrailingText, 0},
        {"2147483647", ParseResult::Ok, 2147483647},
        {"2147483648", ParseResult::OutOfRange, 0},
        {"-2147483649", ParseResult::OutOfRange, 0},
        {"99999999999999999999999", ParseResult::OutOfRange, 0},
        {std::string("5\0"
                     "7",
                     3),
         ParseResult::NotANumber, 0},
    };
    // Each row gets its own zeroed value, so rows cannot affect one another.
    for (const Case& c : cases) {
        int64_t value = 0;
        // The bounds are those of int32_t, so 2147483648 and -2147483649 fall outside even though
        // int64_t could hold them.
        EXPECT_EQ(parseInteger(c.text, INT32_MIN, INT32_MAX, value), c.result)
            << "'" << c.text << "'";
        EXPECT_EQ(value, c.value) << "'" << c.text << "'";
    }
    // Starting from 5 shows that an out-of-range number leaves the value untouched: 10 exceeds the
    // upper bound 9, and value is still 5 afterwards.
    int64_t value = 5;
    EXPECT_EQ(parseInteger("10", 1, 9, value), ParseResult::OutOfRange);
    EXPECT_EQ(value, 5);
}

TEST(NumberParser, RealsAreDecimalAndFinite) {
    struct Case {
        std::string text;
        ParseResult result;
        double value;
    } cases[] = {
        {"216", ParseResult::Ok, 216},
        {" 12.5", ParseResult::Ok, 12.5},
        {"-0.25", ParseResult::Ok, -0.25},
        {".5", ParseResult::Ok, 0.5},
        {"1e2", ParseResult::Ok, 100},
        {"1e", ParseResult::TrailingText, 1},
        {"216mm", ParseResult::TrailingText, 216},
        {"0x10", ParseResult::TrailingText, 0},
        {"inf", ParseResult::NotANumber, 0},
        {"nan", ParseResult::NotANumber, 0},
        {"", ParseResult::NotANumber, 0},
        {".", ParseResult::NotANumber, 0},
        {"1e999", ParseResult::OutOfRange, 0},
    };
    for (const Case& c : cases) {
        double value = 0;
        // The bounds ±1e300 hold every finite row. 1e999 overflows a double and yields OutOfRange
        // rather than an infinity, while the words inf and nan yield NotANumber.
        EXPECT_EQ(parseReal(c.text, -1e300, 1e300, value), c.result) << "'" << c.text << "'";
        EXPECT_DOUBLE_EQ(value, c.value) << "'" << c.text << "'";
    }
    EXPECT_STREQ(describe(ParseResult::OutOfRange), "out of range");
    EXPECT_STREQ(describe(ParseResult::NotANumber), "not a number");
}
