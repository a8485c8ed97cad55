/*
 * Tests the Image geometry operations: quarter and half turns, horizontal flip, nearest-sample
 * scaling, halving to 600 dpi and centred padding or cropping with adjustTo and cover. Two byte
 * kernels, reverseBytes and isAllZero, are tested too. Most tests build a picture with grayImage
 * or paddedCmyk, copy it and apply one operation to the copy. Every plane of the result is then
 * compared pixel by pixel with a mapping worked out independently, such as turned, 2x2 sums or
 * centring offsets. LogCapture collects the lines the operations log, so exact message text is
 * pinned as well. The overloads that take a spare buffer must give results byte for byte equal to
 * the plain calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "image/Image.h"
#include "image/ImageKernels.h"
#include "tests/unit/ImageTestSupport.h"

using image_test::grayImage;
using image_test::LogCapture;
using image_test::patternSamples;
using image_test::pixel;

namespace {

using Rows = std::vector<std::vector<uint8_t>>;

// Copies one plane into width-sized rows, so any bytes past the picture in each row are left out
// and the result compares directly with a Rows literal.
Rows rowsOf(const Image& image, int plane = 0) {
    Rows rows(image.height, std::vector<uint8_t>(image.width));
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            rows[y][x] = pixel(image, plane, x, y);
        }
    }
    return rows;
}

// A CMYK image whose rows carry `padding` extra bytes and whose planes differ.
Image paddedCmyk(int width, int height, int padding, unsigned seed) {
    Image image;
    // The stride is width + padding, and the pattern fills all dataSize() bytes, so padding bytes
    // hold nonzero values too and would show up in a comparison if an operation copied them into
    // the picture.
    image.resize(width, height, width + padding, Image::Format::Cmyk);
    image.data = patternSamples(image.dataSize(), seed);
    return image;
}

// Clockwise amounts: applyTurn maps Quarter to rotate90Angle and ThreeQuarters to rotate270Angle.
enum class Turn { Quarter, Half, ThreeQuarters };

// Where a turn sends source pixel (x, y) of a width x height picture.
std::pair<int, int> turned(Turn turn, int x, int y, int width, int height) {
    switch (turn) {
        case Turn::Quarter:
            return {height - 1 - y, x};
        case Turn::Half:
            return {width - 1 - x, height - 1 - y};
        case Turn::ThreeQuarters:
            return {y, width - 1 - x};
    }
    // Reached only for a value outside the three enumerators; the pixel is returned unmoved.
    return {x, y};
}

// Calls the forms without a spare buffer; TurnsAndScalingsReuseTheSpareTheyAreGiven compares these
// with the spare overloads.
void applyTurn(Image& image, Turn turn) {
    switch (turn) {
        case Turn::Quarter:
            image.rotate90Angle();
            break;
        case Turn::Half:
            image.rotate180Angle();
            break;
        case Turn::ThreeQuarters:
            image.rotate270Angle();
            break;
    }
}

}  // namespace

// A clockwise turn makes new row y from source column y, read bottom to top. bytesPerLine becomes
// the new width of 2. The log check pins the debug text, which names the size before the turn.
TEST(ImageTransformsTest, QuarterTurnsOfTheSmallExample) {
    const Image original = grayImage(3, 2, {1, 2, 3, 4, 5, 6});
    Image clockwise = original;
    clockwise.rotate90Angle();
    EXPECT_EQ(clockwise.width, 2);
    EXPECT_EQ(clockwise.height, 3);
    EXPECT_EQ(clockwise.bytesPerLine, 2);
    EXPECT_EQ(rowsOf(clockwise), (Rows{{4, 1}, {5, 2}, {6, 3}}));

    LogCapture log;
    Image counter = original;
    counter.rotate270Angle();
    EXPECT_EQ(rowsOf(counter), (Rows{{3, 6}, {2, 5}, {1, 4}}));
    EXPECT_TRUE(log.contains("[Debug] Rotating image 270 degrees: original size = 3x2"));

    Image half = original;
    half.rotate180Angle();
    EXPECT_EQ(rowsOf(half), (Rows{{6, 5, 4}, {3, 2, 1}}));
}

// Only byte 0 of an all-zero 70x45 picture is marked. After each turn the mark must sit where the
// case says, for example (44, 0) for a quarter turn, and the count of zero bytes shows that no
// other byte became nonzero.
TEST(ImageTransformsTest, MarkedCornerLandsWhereEachTurnSendsIt) {
    struct Case {
        Turn turn;
        int x, y;  // where the top-left pixel must end up
    };
    const int width = 70, height = 45;
    for (const Case& c :
         {Case{Turn::Quarter, height - 1, 0}, Case{Turn::Half, width - 1, height - 1},
          Case{Turn::ThreeQuarters, 0, width - 1}}) {
        Image image;
        image.resize(width, height, width, Image::Format::Gray);
        image.data[0] = 0xAB;
        applyTurn(image, c.turn);
        EXPECT_EQ(pixel(image, 0, c.x, c.y), 0xAB) << "turn " << static_cast<int>(c.turn);
        EXPECT_EQ(std::count(image.data.begin(), image.data.end(), 0), width * height - 1);
    }
}

// Checks every size against every turn on all four planes, using padded CMYK sources so a turn
// that copied padding or mixed up planes would fail.
TEST(ImageTransformsTest, TurnsMoveEveryPixelOfEveryPlane) {
    // Sizes around the 8-pixel blocks and 64-pixel tiles, with padded rows.
    struct Size {
        int width, height, padding;
    };
    for (const Size& size : {Size{1, 1, 0}, Size{8, 8, 0}, Size{9, 7, 3}, Size{64, 64, 0},
                             Size{130, 67, 5}, Size{71, 200, 1}}) {
        for (Turn turn : {Turn::Quarter, Turn::Half, Turn::ThreeQuarters}) {
            const Image original = paddedCmyk(size.width, size.height, size.padding, 3);
            Image image = original;
            applyTurn(image, turn);
            // True for 90 and 270 degrees, the two turns that swap width and height.
            const bool quarter = turn != Turn::Half;
            ASSERT_EQ(image.width, quarter ? size.height : size.width);
            ASSERT_EQ(image.height, quarter ? size.width : size.height);
            // The buffer must match the new geometry exactly, with no bytes left over from the old
            // size.
            ASSERT_EQ(image.data.size(), image.dataSize());
            if (!quarter) {
                continue;  // a half turn reverses the padded rows too; covered below
            }
            // After a quarter turn, rows carry no padding even when the source rows did.
            ASSERT_EQ(image.bytesPerLine, image.width);
            for (int plane = 0; plane < 4; ++plane) {
                for (int y = 0; y < size.height; ++y) {
                    for (int x = 0; x < size.width; ++x) {
                        auto [tx, ty] = turned(turn, x, y, size.width, size.height);
                        ASSERT_EQ(pixel(image, plane, tx, ty), pixel(original, plane, x, y))
                            << size.width << "x" << size.height << " turn "
                            << static_cast<int>(turn) << " plane " << plane << " at " << x << ","
                            << y;
                    }
                }
            }
        }
    }
}

// A half turn keeps the stride, 13 + 3 = 16, and each whole plane must equal the original plane
// reversed byte for byte. The padding is reversed along with the pixels, so the padding at the end
// of each source row moves to the front of a row.
TEST(ImageTransformsTest, HalfTurnReversesEachPlane) {
    const Image original = paddedCmyk(13, 5, 3, 9);
    Image image = original;
    image.rotate180Angle();
    EXPECT_EQ(image.bytesPerLine, 16);
    // Planes lie back to back, planeSize() bytes each, so plane c starts at c * plane.
    const size_t plane = original.planeSize();
    for (int c = 0; c < 4; ++c) {
        std::vector<uint8_t> expected(original.data.begin() + c * plane,
                                      original.data.begin() + (c + 1) * plane);
        std::reverse(expected.begin(), expected.end());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image.data.begin() + c * plane))
            << "plane " << c;
    }
}

// The gray example reverses each row. The CMYK check runs x over all 39 bytes of the stride, not
// just the 37 pixels, so the whole row, padding included, is mirrored: byte x reads source byte 38
// - x. A second flip must restore the data exactly.
TEST(ImageTransformsTest, FlipMirrorsEveryRowInPlace) {
    Image image = grayImage(3, 2, {1, 2, 3, 4, 5, 6});
    image.flipHorizontal();
    EXPECT_EQ(rowsOf(image), (Rows{{3, 2, 1}, {6, 5, 4}}));

    const Image original = paddedCmyk(37, 11, 2, 5);
    Image cmyk = original;
    cmyk.flipHorizontal();
    EXPECT_EQ(cmyk.bytesPerLine, 39);
    for (int plane = 0; plane < 4; ++plane) {
        for (int y = 0; y < 11; ++y) {
            for (int x = 0; x < 39; ++x) {
                ASSERT_EQ(pixel(cmyk, plane, x, y), pixel(original, plane, 38 - x, y));
            }
        }
    }
    cmyk.flipHorizontal();
    EXPECT_EQ(cmyk.data, original.data);
}

// Lengths 0 to 39 step by 1, then by 37 (40, 77, 114 and so on), so every short length and a
// spread of longer ones are covered. The expected reversal is built from reverse iterators.
TEST(ImageTransformsTest, ByteKernelsAgreeWithPlainLoops) {
    for (size_t size = 0; size < 600; size += (size < 40 ? 1 : 37)) {
        std::vector<uint8_t> bytes = patternSamples(size, static_cast<unsigned>(size));
        std::vector<uint8_t> expected(bytes.rbegin(), bytes.rend());
        reverseBytes(bytes.data(), bytes.size());
        ASSERT_EQ(bytes, expected) << "size " << size;

        std::vector<uint8_t> zeros(size, 0);
        // Must hold for size 0 as well, where the buffer is empty.
        ASSERT_TRUE(isAllZero(zeros.data(), size));
        // Sets one byte at a time, about seven spots per size. For size 40 the step is 1 + 40/7 =
        // 6, giving 0, 6, ..., 36.
        for (size_t at = 0; at < size; at += 1 + size / 7) {
            zeros[at] = 0x10;
            ASSERT_FALSE(isAllZero(zeros.data(), size)) << "size " << size << " at " << at;
            zeros[at] = 0;
        }
    }
}

// Near-identity (1.0 with 1.000001), zero, negative, NaN and very large factors must each leave
// the size and samples unchanged and log a warning. The last block pins the exact message, which
// prints both factors with six decimals.
TEST(ImageTransformsTest, ScaleRefusesDegenerateFactors) {
    struct Case {
        float x, y;
    };
    for (const Case& c : {Case{1.0f, 1.000001f}, Case{0.0f, 2.0f}, Case{2.0f, -1.0f},
                          Case{NAN, 1.0f}, Case{1e9f, 1.0f}}) {
        LogCapture log;
        Image image = grayImage(5, 5, patternSamples(25));
        const std::vector<uint8_t> before = image.data;
        image.scale(c.x, c.y);
        EXPECT_EQ(image.width, 5);
        EXPECT_EQ(image.data, before);
        EXPECT_TRUE(log.contains("[Warning] ")) << c.x << "," << c.y;
    }
    LogCapture log;
    Image image = grayImage(5, 5, patternSamples(25));
    image.scale(1.0f, 1.000001f);
    EXPECT_TRUE(log.contains(
        "[Warning] Invalid scale factors, no need to scale: xScale = 1.000000, yScale = 1.000001"))
        << log.contents();
}

// With sample i stored at index i, a half scale gives 2x2, and destination (1,1) reads source
// (2,2), the value 12.
TEST(ImageTransformsTest, ScaleSamplesNearestRoundingHalfUp) {
    std::vector<uint8_t> samples(25);
    for (int i = 0; i < 25; ++i) samples[i] = static_cast<uint8_t>(i);
    Image half = grayImage(5, 5, samples);
    half.scale(0.5f, 0.5f);
    EXPECT_EQ(half.width, 2);
    EXPECT_EQ(half.height, 2);
    EXPECT_EQ(rowsOf(half), (Rows{{0, 2}, {10, 12}}));  // source columns and rows 0 and 2

    // 50 * 0.01 gives a width of 1, not 0, and 2 * 1.5 gives a height of 3.
    Image thin = grayImage(50, 2, patternSamples(100));
    thin.scale(0.01f, 1.5f);
    EXPECT_EQ(thin.width, 1);
    EXPECT_EQ(thin.height, 3);

    // Doubling: destination i reads source trunc(i / 2 + 0.5), clamped.
    Image wide = grayImage(3, 1, {10, 20, 30});
    wide.scale(2.0f, 1.5f);
    EXPECT_EQ(wide.height, 1);
    // Tracing trunc(i/2 + 0.5): i = 1 and 2 read source 1 (20), i = 3 and 4 read source 2 (30),
    // and i = 5 gives 3, which is clamped to 2 (30). The height 1 * 1.5 stays 1.
    EXPECT_EQ(rowsOf(wide), (Rows{{10, 20, 20, 30, 30, 30}}));
    EXPECT_EQ(wide.bytesPerLine, 6);
}

// Each sample is 1 + x + y. Stretching 100x50 to 50x40 uses a factor of 0.5 across, so column x
// reads source column 2x, and 0.8 down.
TEST(ImageTransformsTest, ScaleToFillsOrKeepsTheAspectRatio) {
    std::vector<uint8_t> samples(100 * 50);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x) samples[y * 100 + x] = static_cast<uint8_t>(1 + x + y);

    Image filled = grayImage(100, 50, samples);
    filled.scaleTo(50, 40, false);
    ASSERT_EQ(filled.width, 50);
    ASSERT_EQ(filled.height, 40);
    for (int y = 0; y < 40; ++y) {
        // The source row is 1.25*y + 0.5 truncated. For example, y = 3 gives 4.25, so row 4, and y
        // = 39 gives 49.25, so row 49. The min keeps the row no higher than 49.
        const int sourceRow = static_cast<int>(std::fmaf(1.0f / 0.8f, static_cast<float>(y), 0.5f));
        for (int x = 0; x < 50; ++x) {
            ASSERT_EQ(pixel(filled, 0, x, y), 1 + 2 * x + std::min(sourceRow, 49)) << x << "," << y;
        }
    }

    LogCapture log;
    Image kept = grayImage(100, 50, samples);
    // Keeping the aspect ratio, 100x50 fits 50x50 at 0.5 both ways as 50x25. That leaves (50 - 25)
    // / 2 = 12 blank rows above and 13 below.
    kept.scaleTo(50, 50, true);
    ASSERT_EQ(kept.width, 50);
    ASSERT_EQ(kept.height, 50);
    EXPECT_EQ(kept.bytesPerLine, 50);
    EXPECT_TRUE(log.contains("[Debug] Scaling image from 100x50 to 50x50, keepAspectRatio = true"));
    // A 50 x 25 picture sampled at 0.5 both ways, centred: rows 12 to 36.
    for (int y = 0; y < 50; ++y) {
        for (int x = 0; x < 50; ++x) {
            const bool inside = y >= 12 && y < 37;
            // Inside the picture, destination (x, y) reads source column 2x and row 2(y - 12), so
            // its sample is 1 + 2x + 2(y - 12).
            const int expected = inside ? 1 + 2 * x + 2 * (y - 12) : 0;
            ASSERT_EQ(pixel(kept, 0, x, y), expected) << x << "," << y;
        }
    }
}

// A target equal to the current size is refused like zero or negative sizes. Each case must leave
// the image untouched and log a warning naming both values.
TEST(ImageTransformsTest, ScaleToRefusesDegenerateTargets) {
    for (auto [w, h] : {std::pair{100, 50}, std::pair{0, 10}, std::pair{10, -1}}) {
        LogCapture log;
        Image image = grayImage(100, 50, patternSamples(5000));
        const std::vector<uint8_t> before = image.data;
        image.scaleTo(w, h, true);
        EXPECT_EQ(image.width, 100);
        EXPECT_EQ(image.data, before);
        EXPECT_TRUE(log.contains("[Warning] Invalid target dimensions: destWidth = " +
                                 std::to_string(w) + ", destHeight = " + std::to_string(h)));
    }
}

// Whatever the float factor works out to, for example 3507/7015 or 1414/777, the result must be
// exactly the requested frame. Its rows carry no padding and it has four planes of toW * toH
// bytes, whether the aspect ratio is kept or not.
TEST(ImageTransformsTest, ScaleToAlwaysYieldsTheExactFrame) {
    // Factors that do not come out even in single precision.
    struct Case {
        int fromW, fromH, toW, toH;
        bool keep;
    };
    for (const Case& c :
         {Case{4960, 7015, 2480, 3507, true}, Case{7015, 4960, 2480, 3507, true},
          Case{333, 777, 1000, 1414, true}, Case{3, 7, 11, 13, false}, Case{1, 1, 9, 4, true}}) {
        Image image;
        image.resize(c.fromW, c.fromH, c.fromW, Image::Format::Cmyk);
        // The content is irrelevant here; only the geometry is checked.
        std::fill(image.data.begin(), image.data.end(), 0x55);
        image.scaleTo(c.toW, c.toH, c.keep);
        EXPECT_EQ(image.width, c.toW);
        EXPECT_EQ(image.height, c.toH);
        EXPECT_EQ(image.bytesPerLine, c.toW);
        EXPECT_EQ(image.data.size(), size_t(c.toW) * c.toH * 4);
    }
}

// scaledTo must return what in-place scaleTo makes, field by field and byte by byte, and leave the
// source's width and data as they were. The last case asks for the current size, which scaleTo
// refuses, so the copy must equal the unchanged source.
TEST(ImageTransformsTest, ScaledCopyIsWhatScaleToMakesAndLeavesTheSourceAlone) {
    const struct {
        int width, height, bytesPerLine;
        Image::Format format;
        int targetWidth, targetHeight;
        bool keepAspectRatio;
    } cases[] = {
        {86, 122, 86, Image::Format::Gray, 42, 60, true},   // shrink into a cell
        {86, 122, 90, Image::Format::Gray, 60, 42, true},   // padded rows, other shape
        {122, 86, 122, Image::Format::Cmyk, 42, 60, true},  // all four planes
        {30, 20, 30, Image::Format::Gray, 71, 53, true},    // enlarge
        {30, 20, 30, Image::Format::Gray, 17, 29, false},   // stretch
        {30, 20, 30, Image::Format::Gray, 30, 20, true},    // already that size
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " to " +
                     std::to_string(c.targetWidth) + "x" + std::to_string(c.targetHeight));
        Image source;
        source.resize(c.width, c.height, c.bytesPerLine, c.format);
        source.data = patternSamples(source.dataSize(), 5);
        // A snapshot taken before scaledTo, used to show that the source is left alone.
        const Image before = source;

        const Image copy = source.scaledTo(c.targetWidth, c.targetHeight, c.keepAspectRatio);
        Image scaled = source;
        scaled.scaleTo(c.targetWidth, c.targetHeight, c.keepAspectRatio);

        EXPECT_EQ(copy.width, scaled.width);
        EXPECT_EQ(copy.height, scaled.height);
        EXPECT_EQ(copy.bytesPerLine, scaled.bytesPerLine);
        EXPECT_EQ(copy.format, scaled.format);
        EXPECT_TRUE(copy.data == scaled.data);
        EXPECT_EQ(source.width, before.width);
        EXPECT_TRUE(source.data == before.data);
    }
}

// The 99s fill only the last row and column, which halving drops for odd sizes. If any of them
// leaked into the average, the single output would no longer be 25.
TEST(ImageTransformsTest, HalvingAveragesTwoByTwoBlocks) {
    LogCapture log;
    Image odd = grayImage(3, 3, {10, 20, 99, 30, 41, 99, 99, 99, 99});
    odd.to600Dpi();
    EXPECT_EQ(odd.width, 1);
    EXPECT_EQ(odd.height, 1);
    EXPECT_EQ(rowsOf(odd), (Rows{{25}}));  // (10 + 20 + 30 + 41) >> 2, truncated
    EXPECT_TRUE(log.contains("[Debug] Scaled image to 600dpi: new size = 1x1 px"));

    // A 9x4 CMYK picture with stride 12 halves to 4x2 with stride 4. Each output sample is the
    // floor of the mean of its 2x2 source block, plane by plane.
    Image image = paddedCmyk(9, 4, 3, 11);
    const Image original = image;
    image.to600Dpi();
    ASSERT_EQ(image.width, 4);
    ASSERT_EQ(image.height, 2);
    EXPECT_EQ(image.bytesPerLine, 4);
    for (int plane = 0; plane < 4; ++plane) {
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 4; ++x) {
                const int sum = pixel(original, plane, 2 * x, 2 * y) +
                                pixel(original, plane, 2 * x + 1, 2 * y) +
                                pixel(original, plane, 2 * x, 2 * y + 1) +
                                pixel(original, plane, 2 * x + 1, 2 * y + 1);
                ASSERT_EQ(pixel(image, plane, x, y), sum >> 2);
            }
        }
    }
}

// Each sample is x + y + 1. Going from 100x100 to 110x90 adds 5 blank columns on each side and
// drops 5 rows from the top and 5 from the bottom.
TEST(ImageTransformsTest, AdjustToPadsAndCropsAroundTheCentre) {
    std::vector<uint8_t> samples(100 * 100);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) samples[y * 100 + x] = static_cast<uint8_t>(x + y + 1);
    Image image = grayImage(100, 100, samples);
    // Gives the image a temp path, saved flag, raster and heights, to check that adjustTo resets
    // all of them once the pixels change.
    image.tempFilePath = "/tmp/image_old";
    image.savedToDisk = true;
    image.raster.assign(64, 1);
    image.rasterHeight = 128;
    image.bandHeight = 128;

    LogCapture log;
    image.adjustTo(110, 90);
    ASSERT_EQ(image.width, 110);
    ASSERT_EQ(image.height, 90);
    EXPECT_EQ(image.bytesPerLine, 110);
    EXPECT_TRUE(image.tempFilePath.empty());
    EXPECT_FALSE(image.savedToDisk);
    EXPECT_TRUE(image.raster.empty());
    EXPECT_EQ(image.rasterHeight, 0);
    EXPECT_EQ(image.bandHeight, 0);
    EXPECT_TRUE(log.contains("[Debug] Adjusting image from 100x100 to 110x90"));
    for (int y = 0; y < 90; ++y) {
        for (int x = 0; x < 110; ++x) {
            // Picture at columns 5 to 104, source rows 5 to 94.
            const bool inside = x >= 5 && x < 105;
            // Inside the picture, destination (x, y) reads source (x - 5, y + 5). For example, (5,
            // 0) reads source (0, 5), whose value is 6.
            const int expected = inside ? (x - 5) + (y + 5) + 1 : 0;
            ASSERT_EQ(pixel(image, 0, x, y), expected) << x << "," << y;
        }
    }

    LogCapture again;
    const std::vector<uint8_t> before = image.data;
    // A second call at the same size must leave the bytes alone and log a warning instead.
    image.adjustTo(110, 90);
    EXPECT_EQ(image.data, before);
    EXPECT_TRUE(
        again.contains("[Warning] Image is already at the target size, no adjustment needed."));
}

// adjustTo works inside the page's own buffer, moving rows up or down and
// sideways in one or two passes: every way of cropping and padding, rows
// with padding bytes, several planes, must give what centring a copy in a
// fresh zero frame gives.
TEST(ImageTransformsTest, AdjustToInPlaceMatchesACentredCopy) {
    struct Case {
        int width, height, padding, targetWidth, targetHeight;
        Image::Format format;
    };
    // The last case has a target width of 0, so the result holds no bytes.
    const Case cases[] = {
        {40, 30, 0, 30, 20, Image::Format::Gray},  // crop both ways
        {40, 30, 0, 51, 45, Image::Format::Gray},  // pad both ways
        {40, 30, 0, 47, 21, Image::Format::Gray},  // wider rows, fewer of them
        {40, 30, 0, 33, 41, Image::Format::Gray},  // narrower rows, more of them
        {40, 30, 7, 44, 30, Image::Format::Gray},  // padded within the old row bytes
        {40, 30, 7, 49, 29, Image::Format::Gray},  // wider than the old row bytes
        {39, 31, 5, 20, 60, Image::Format::Cmyk}, {39, 31, 5, 60, 20, Image::Format::Cmyk},
        {39, 31, 5, 17, 13, Image::Format::Cmyk}, {39, 31, 0, 70, 64, Image::Format::Cmyk},
        {39, 31, 0, 39, 64, Image::Format::Cmyk},  // same width, more rows
        {39, 31, 3, 39, 12, Image::Format::Cmyk},  // same width, fewer rows
        {12, 9, 0, 0, 5, Image::Format::Gray},     // nothing left
    };
    for (const Case& c : cases) {
        Image image;
        image.resize(c.width, c.height, c.width + c.padding, c.format);
        // The seed changes from case to case, so the cases use different patterns.
        image.data = patternSamples(image.dataSize(), c.width * 7 + c.targetHeight);
        Image expected;
        // The reference is a fresh zero frame of the target size with unpadded rows, filled by
        // cover, which centres the source on each axis.
        expected.resize(c.targetWidth, c.targetHeight, c.targetWidth, c.format);
        expected.cover(image);

        image.adjustTo(c.targetWidth, c.targetHeight);
        ASSERT_EQ(image.width, c.targetWidth);
        ASSERT_EQ(image.height, c.targetHeight);
        EXPECT_EQ(image.bytesPerLine, c.targetWidth);
        EXPECT_EQ(image.data, expected.data) << c.width << "x" << c.height << "+" << c.padding
                                             << " to " << c.targetWidth << "x" << c.targetHeight;
    }
}

// A 101x7 picture with 5 padding bytes halves to 50x3, dropping the last column and the last row.
TEST(ImageTransformsTest, HalvingInPlaceAveragesWideRowsAndKeepsTheMemory) {
    // Rows wide enough for the vector path, an odd width and padding bytes.
    Image image = paddedCmyk(101, 7, 5, 23);
    const Image original = image;
    const uint8_t* memory = image.data.data();
    image.to600Dpi();
    ASSERT_EQ(image.width, 50);
    ASSERT_EQ(image.height, 3);
    EXPECT_EQ(image.data.size(), image.dataSize());
    // The pointer is unchanged, so the result is written into the allocation the picture already
    // had.
    EXPECT_EQ(image.data.data(), memory) << "halving needs no second buffer";
    for (int plane = 0; plane < 4; ++plane)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 50; ++x) {
                const int sum = pixel(original, plane, 2 * x, 2 * y) +
                                pixel(original, plane, 2 * x + 1, 2 * y) +
                                pixel(original, plane, 2 * x, 2 * y + 1) +
                                pixel(original, plane, 2 * x + 1, 2 * y + 1);
                ASSERT_EQ(pixel(image, plane, x, y), sum >> 2) << plane << ":" << x << "," << y;
            }
}

// Each spare overload must give the same data as the plain call. Afterwards the spare holds at
// least (37 + 3) * 21 * 4 bytes, the size of the padded source planes.
TEST(ImageTransformsTest, TurnsAndScalingsReuseTheSpareTheyAreGiven) {
    std::vector<uint8_t> spare;
    Image first = paddedCmyk(37, 21, 3, 5);
    Image fresh = first;
    first.rotate270Angle(spare);
    fresh.rotate270Angle();
    EXPECT_EQ(first.data, fresh.data);
    ASSERT_GE(spare.capacity(), size_t(40) * 21 * 4) << "the old planes are kept as the spare";

    // A second page of the same size is turned into the kept memory.
    Image second = paddedCmyk(37, 21, 3, 6);
    Image secondFresh = second;
    const uint8_t* kept = spare.data();
    // A page of the same size then takes over the spare's memory as its data, which the pointer
    // comparison shows.
    second.rotate90Angle(spare);
    secondFresh.rotate90Angle();
    EXPECT_EQ(second.data.data(), kept);
    EXPECT_EQ(second.data, secondFresh.data);

    Image scaled = paddedCmyk(30, 20, 0, 7);
    Image scaledFresh = scaled;
    kept = spare.data();
    // The spare now holds what the previous turn left behind, and the scale writes its result into
    // that memory.
    scaled.scale(0.5f, 0.75f, spare);
    scaledFresh.scale(0.5f, 0.75f);
    EXPECT_EQ(scaled.data.data(), kept);
    EXPECT_EQ(scaled.data, scaledFresh.data);
    EXPECT_EQ(scaled.width, scaledFresh.width);

    Image fitted = paddedCmyk(30, 20, 0, 8);
    Image fittedFresh = fitted;
    fitted.scaleTo(25, 40, true, spare);
    fittedFresh.scaleTo(25, 40, true);
    EXPECT_EQ(fitted.data, fittedFresh.data);
}

// The source and destination are both 4 pixels wide, so nothing shifts sideways. Vertically the
// offset is (6 - 2) / 2 = 2, so only rows 2 and 3 get 0xEE.
TEST(ImageTransformsTest, CoverCentresEachAxisOnItsOwnAndStaysInsideRows) {
    // Source rows carry 6 bytes of padding; the destination is as wide as the
    // picture, so copying whole source rows would run into the next row.
    Image source;
    source.resize(4, 2, 10, Image::Format::Cmyk);
    std::fill(source.data.begin(), source.data.end(), 0xEE);
    Image destination;
    destination.resize(4, 6, 4, Image::Format::Cmyk);
    destination.cover(source);
    for (int plane = 0; plane < 4; ++plane) {
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < 4; ++x) {
                ASSERT_EQ(pixel(destination, plane, x, y), (y == 2 || y == 3) ? 0xEE : 0)
                    << plane << ":" << x << "," << y;
            }
        }
    }

    // A Gray destination takes only the first plane of a CMYK source; a CMYK
    // destination over a Gray source leaves its other planes blank.
    Image gray;
    gray.resize(4, 2, 4, Image::Format::Gray);
    gray.cover(source);
    // 8 bytes, one 4x2 plane.
    EXPECT_EQ(std::count(gray.data.begin(), gray.data.end(), 0xEE), 8);
    Image cmyk;
    cmyk.resize(4, 2, 4, Image::Format::Cmyk);
    cmyk.cover(gray);
    // Again 8 bytes: only the first plane receives samples from the gray source.
    EXPECT_EQ(std::count(cmyk.data.begin(), cmyk.data.end(), 0xEE), 8);
}

// An emptied data buffer stands for a parked image. Every call must leave the width and height
// alone, and rotate90Angle must log an error giving the method name and a byte count of 0.
TEST(ImageTransformsTest, ParkedImageIsLeftAloneByPixelOperations) {
    Image image = grayImage(10, 10, patternSamples(100));
    image.data.clear();  // as after saveToDisk
    LogCapture log;
    image.rotate90Angle();
    image.flipHorizontal();
    image.to600Dpi();
    image.adjustTo(20, 20);
    EXPECT_EQ(image.width, 10);
    EXPECT_EQ(image.height, 10);
    EXPECT_TRUE(log.contains("[Error] rotate90Angle: image data holds 0 bytes"));
}

// Turns single-plane pictures counter-clockwise with a spare buffer and checks every pixel against
// turned, covering odd widths, a one-pixel width and padded rows.
TEST(ImageTransformsTest, OnePlaneCounterClockwiseTurnNeedsHalfAPageBeside) {
    struct Case {
        int width, height, padding;
    };
    // Odd and even widths, a single column, rows wider than the picture and
    // sizes off the kernel's block grid.
    for (const Case& c : {Case{70, 45, 0}, Case{71, 45, 0}, Case{1, 9, 0}, Case{2, 1, 0},
                          Case{37, 21, 3}, Case{64, 64, 5}, Case{129, 17, 1}}) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << "+" << c.padding);
        Image image;
        image.resize(c.width, c.height, c.width + c.padding, Image::Format::Gray);
        image.data = patternSamples(image.dataSize(), static_cast<unsigned>(c.width));
        const Image original = image;
        std::vector<uint8_t> spare;
        image.rotate270Angle(spare);
        ASSERT_EQ(image.width, c.height);
        ASSERT_EQ(image.height, c.width);
        ASSERT_EQ(image.bytesPerLine, c.height);
        ASSERT_EQ(image.data.size(), image.dataSize());
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const auto to = turned(Turn::ThreeQuarters, x, y, c.width, c.height);
                ASSERT_EQ(pixel(image, 0, to.first, to.second), pixel(original, 0, x, y))
                    << x << "," << y;
            }
        // The spare may hold no more than half the width, rounded up, times the height. For
        // example, 71x45 allows 36 * 45 = 1620 bytes.
        EXPECT_LE(spare.size(), size_t((c.width + 1) / 2) * c.height) << "half a page aside";
    }
}
