/*
 * Checks the small helpers: pixel-to-millimetre rounding, tolerance comparisons, ASCII
 * upper-casing, byte swapping, and how tempDir picks a directory from environment variables.
 */
#include <gtest/gtest.h>

#include <climits>

#include "common/Endian.h"
#include "common/Helpers.h"
#include "tests/support/TestSupport.h"

using qvtest::ScopedEnvironment;
using qvtest::TempDir;

// Millimetres are pixels * 25.4 / dpi rounded to the nearest whole number. 4960 px at 600 dpi is
// 209.97, giving 210. 11 px is 0.47, giving 0, and 12 px is 0.51, giving 1; -12 mirrors that to
// -1. The float overload must round the same way.
TEST(Helpers, PixelToMmRoundsTheMillimetres) {
    struct Case {
        int pixels;
        int dpi;
        int mm;
    } cases[] = {
        {4960, 600, 210}, {7015, 600, 297}, {5102, 600, 216}, {8409, 600, 356}, {9921, 1200, 210},
        {0, 600, 0},      {11, 600, 0},     {12, 600, 1},     {-12, 600, -1},   {600, 600, 25},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pixelToMm(c.pixels, c.dpi), c.mm) << c.pixels << " px at " << c.dpi;
        EXPECT_EQ(pixelToMm(static_cast<float>(c.pixels), c.dpi), c.mm) << c.pixels;
    }
    EXPECT_EQ(pixelToMm(4960.4f, 600), 210);
}

// Floats count as equal only when the gap is strictly below epsilon, so a gap of exactly epsilon
// fails. Ints accept a gap equal to the tolerance. INT_MIN against INT_MAX, whose difference does
// not fit in int, still compares unequal.
TEST(Helpers, IsEqualUsesStrictEpsilonForFloatsAndInclusiveToleranceForInts) {
    EXPECT_TRUE(isEqual(1.0f, 1.000001f, 0.00001f));
    EXPECT_FALSE(isEqual(0.0f, 0.00001f, 0.00001f));
    EXPECT_TRUE(isEqual(0.0f, -0.000009f, 0.00001f));
    EXPECT_TRUE(isEqual(10, 12, 2));
    EXPECT_TRUE(isEqual(12, 10, 2));
    EXPECT_FALSE(isEqual(10, 13, 2));
    EXPECT_FALSE(isEqual(INT_MIN, INT_MAX, 5));
    EXPECT_TRUE(isEqual(INT_MAX, INT_MAX, 0));
}

TEST(Helpers, StrToUpperChangesOnlyAsciiLetters) {
    EXPECT_EQ(strToUpper("a4l letter-8k"), "A4L LETTER-8K");
    EXPECT_EQ(strToUpper(""), "");
    // Bytes above 0x7f pass through unchanged.
    EXPECT_EQ(strToUpper("\xe9t\xe9"), "\xe9T\xe9");
}

TEST(Helpers, EndianSwapsReverseTheBytes) {
    EXPECT_EQ(Endian::swap(static_cast<unsigned short>(0x1234)), 0x3412);
    EXPECT_EQ(Endian::swap(0x12345678u), 0x78563412u);
    // These two assertions hold only on a little-endian host.
    EXPECT_TRUE(Endian::isLittleEndian());
    EXPECT_FALSE(Endian::isBigEndian());
}

// Variables are tried in the order TMPDIR, TMP, TEMP, TEMPDIR. An empty value or a path that does
// not exist is skipped, and /tmp is used when none is usable.
TEST(Helpers, TempDirTakesTheFirstWritableVariable) {
    TempDir first, second;
    const std::string missing = first.file("does-not-exist");
    struct Case {
        std::optional<std::string> tmpdir, tmp, temp, tempdir;
        std::string expected;
    } cases[] = {
        {first.path(), second.path(), std::nullopt, std::nullopt, first.path()},
        {missing, std::nullopt, second.path(), std::nullopt, second.path()},
        {std::string(), std::nullopt, std::nullopt, second.path(), second.path()},
        {missing, missing, missing, missing, "/tmp"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "/tmp"},
    };
    for (const Case& c : cases) {
        ScopedEnvironment a("TMPDIR", c.tmpdir), b("TMP", c.tmp), d("TEMP", c.temp),
            e("TEMPDIR", c.tempdir);
        EXPECT_EQ(tempDir(), c.expected);
    }
}
