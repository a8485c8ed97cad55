/*
 * Tests ditherRasterProcess, which screens rows of 8-bit gray or RGB samples into packed 1-bit
 * planes. It compares each sample, after optional toner-save lightening, with a threshold matrix
 * chosen by quality and channel. The helpers build an independent pixel-by-pixel reference from
 * the pieces the kernel exposes: thresholdScreen, lutcmm_ColorMap and lightGammaTable. The tests
 * match the kernel against that reference and also check the tables themselves, the share of dots
 * each flat level prints, toner save, zero input, row padding and refused arguments.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "color/ColorMap.h"
#include "color/Halftone.h"
#include "color/HalftoneTables.h"

namespace {

using Channel = Image::ColorChannel;

// ditherRasterProcess hands back a buffer the caller releases with std::free, so the unique_ptr
// uses this deleter instead of delete.
struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};

// Screens `data` and returns the packed planes (empty on failure).
std::vector<unsigned char> dither(const std::vector<unsigned char>& data, bool color, int width,
                                  int height, int bytesPerLine, int quality, int tonerSave) {
    unsigned char* result = nullptr;
    const bool ok = ditherRasterProcess(const_cast<unsigned char*>(data.data()), color, width,
                                        height, bytesPerLine, quality, tonerSave, &result);
    // On failure no buffer is taken, so the helper reports failure as an empty vector.
    if (!ok) return {};
    // owner frees the kernel's buffer when the function returns, after its bytes have been copied
    // into the vector.
    std::unique_ptr<unsigned char, FreeDeleter> owner(result);
    // Planes are stored one after another, each holding height rows of (width + 7) / 8 bytes with
    // no padding. A width-10 gray image 3 rows high gives 2 * 3 * 1 = 6 bytes, and colour
    // multiplies that by four.
    const size_t size = static_cast<size_t>((width + 7) / 8) * height * (color ? 4 : 1);
    return std::vector<unsigned char>(result, result + size);
}

bool bitAt(const std::vector<unsigned char>& planes, int width, int height, int plane, int x,
           int y) {
    const int rowBytes = (width + 7) / 8;
    // Bits run most significant first: pixel 0 is 0x80 of byte 0, and pixel 9 is 0x40 of byte 1.
    return planes[(plane * height + y) * rowBytes + x / 8] & (0x80 >> (x % 8));
}

// Maps an image pixel to its threshold. Rows are grouped into strips of screen.height rows, each
// strip reads the matrix shifted stripShift columns further than the one above, and the screen is
// anchored at pixel (0, 0).
int threshold(const ThresholdScreen& screen, int x, int y) {
    const int strip = y / screen.height;
    // The second modulo brings C++'s negative remainder back into range. On the 108-wide gray
    // screen with shift 15, pixel (0, 12) lies in strip 2, so (0 - 30) % 108 = -30, which becomes
    // column 78.
    const int column =
        ((x - strip * screen.stripShift) % screen.width + screen.width) % screen.width;
    return screen.table[(y % screen.height) * screen.width + column];
}

// The toner-save curve written out from its definition.
int tonerSaved(int value, int mode) {
    // Mode 0 leaves the value alone. Modes 1, 2 and 3 scale the light-gamma curve by 192, 144 and
    // 80 out of 255, and any other mode keeps the curve at the full 255. For 255 in mode 1 the
    // table gives 201, and 201 * 192 / 255 truncates to 151.
    if (mode == 0) return value;
    const int factor = mode == 1 ? 192 : mode == 2 ? 144 : mode == 3 ? 80 : 255;
    return lightGammaTable[value] * factor / 255;
}

// Straightforward screening, pixel by pixel with divisions, as a reference.
std::vector<unsigned char> referenceDither(const std::vector<unsigned char>& data, bool color,
                                           int width, int height, int bytesPerLine, int quality,
                                           int tonerSave) {
    const int planes = color ? 4 : 1;
    const int rowBytes = (width + 7) / 8;
    std::vector<unsigned char> out(static_cast<size_t>(rowBytes) * height * planes, 0);
    // Any nonzero quality selects the Fineness screens.
    const Quality q = quality ? Quality::Fineness : Quality::Normal;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char ink[4] = {data[y * bytesPerLine + x], 0, 0, 0};
            if (color) {
                // Colour samples take three bytes per pixel starting at 3 * x. Each row still
                // starts at y * bytesPerLine, so padding after the pixels is never read.
                unsigned char rgb[3] = {data[y * bytesPerLine + 3 * x],
                                        data[y * bytesPerLine + 3 * x + 1],
                                        data[y * bytesPerLine + 3 * x + 2]};
                lutcmm_ColorMap(rgb, ink, 3);
            }
            for (int plane = 0; plane < planes; ++plane) {
                // Colour plane indices are cast straight to ColorChannel, so plane order follows
                // that enum's values. Gray always uses the Black screen.
                const Channel channel = color ? static_cast<Channel>(plane) : Channel::Black;
                // A dot prints only when the threshold is strictly below the toner-saved level. So
                // level 0 never prints, and level 255 prints every cell except those holding 255.
                if (threshold(thresholdScreen(q, channel), x, y) <
                    tonerSaved(ink[plane], tonerSave))
                    out[(plane * height + y) * rowBytes + x / 8] |= 0x80 >> (x % 8);
            }
        }
    return out;
}

// tableRows counts the matrix rows stored in table, so tableRows / height gives the number of
// strips checked separately. The Normal screens use 6-row strips; the Fineness ones are square and
// unshifted.
struct ScreenCase {
    const char* name;
    Quality quality;
    Channel channel;
    const unsigned char* table;
    int width, height, stripShift, tableRows;
};

const ScreenCase kScreens[] = {
    {"cyan", Quality::Normal, Channel::Cyan, cyanThresholdData, 96, 6, 76, 96},
    {"magenta", Quality::Normal, Channel::Magenta, magentaThresholdData, 96, 6, 20, 6},
    {"yellow", Quality::Normal, Channel::Yellow, yellowThresholdData, 108, 6, 93, 6},
    {"gray", Quality::Normal, Channel::Black, grayThresholdData, 108, 6, 15, 6},
    {"cyanFineness", Quality::Fineness, Channel::Cyan, cyanThresholdDataFineness, 80, 80, 0, 80},
    {"magentaFineness", Quality::Fineness, Channel::Magenta, magentaThresholdDataFineness, 80, 80,
     0, 80},
    {"yellowFineness", Quality::Fineness, Channel::Yellow, yellowThresholdDataFineness, 80, 80, 0,
     80},
    {"grayFineness", Quality::Fineness, Channel::Black, grayThresholdDataFineness, 64, 64, 0, 64},
};

// Fraction of a level that should print: (v - 1) / 255, none for 0.
double expectedCoverage(int level) {
    // With thresholds spread evenly over 1 to 255, the cells below level v number (v - 1) out of
    // 255. Level 128 should therefore print 127 / 255, about 49.8 %.
    return level == 0 ? 0.0 : (level - 1) / 255.0;
}

// Pins which table, size and shift thresholdScreen returns for each quality and channel. The
// reference relies on these through threshold().
TEST(Halftone, ScreensAreTheDocumentedMatrices) {
    for (const ScreenCase& c : kScreens) {
        const ThresholdScreen& screen = thresholdScreen(c.quality, c.channel);
        EXPECT_EQ(screen.table, c.table) << c.name;
        EXPECT_EQ(screen.width, c.width) << c.name;
        EXPECT_EQ(screen.height, c.height) << c.name;
        EXPECT_EQ(screen.stripShift, c.stripShift) << c.name;
    }
}

// Every six-row strip and every square matrix holds thresholds 1 to 255 so
// that a flat level prints its share of dots, and never fewer for a darker level.
TEST(Halftone, EveryMatrixReproducesFlatLevels) {
    for (const ScreenCase& c : kScreens) {
        const int cellsPerStrip = c.width * c.height;
        // Each strip gets its own histogram, so the 96-row cyan table with 6-row strips is checked
        // as 16 separate strips.
        for (int strip = 0; strip < c.tableRows / c.height; ++strip) {
            const unsigned char* cells = c.table + strip * cellsPerStrip;
            int histogram[256] = {};
            for (int i = 0; i < cellsPerStrip; ++i) histogram[cells[i]]++;
            EXPECT_EQ(histogram[0], 0) << c.name;
            EXPECT_GT(histogram[1], 0) << c.name;
            EXPECT_GT(histogram[255], 0) << c.name;
            // Because histogram[level] is added only after the check, below counts exactly the
            // cells whose threshold is under level, which is the share that level prints.
            int below = 0;  // cells with a threshold below the level
            for (int level = 0; level < 256; ++level) {
                const double coverage = static_cast<double>(below) / cellsPerStrip;
                ASSERT_NEAR(coverage, expectedCoverage(level), 0.02)
                    << c.name << " strip " << strip << " level " << level;
                below += histogram[level];
            }
        }
    }
}

// The same through the kernel: over whole periods a flat image prints its
// share, in both qualities, for the gray screen and each ink.
TEST(Halftone, FlatLevelsPrintTheirShareOverWholePeriods) {
    for (int quality = 0; quality < 2; ++quality) {
        // 108 x 12 covers the 108-wide Normal gray matrix over two strips, and 64 x 64 covers the
        // whole Fineness gray matrix, so every threshold is sampled equally often.
        const int width = quality ? 64 : 108, height = quality ? 64 : 12;
        double previous = 0.0;
        for (int level = 0; level < 256; ++level) {
            const std::vector<unsigned char> image(width * height, level);
            const auto planes = dither(image, false, width, height, width, quality, 0);
            int set = 0;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) set += bitAt(planes, width, height, 0, x, y);
            const double coverage = static_cast<double>(set) / (width * height);
            ASSERT_NEAR(coverage, expectedCoverage(level), 0.02) << quality << ' ' << level;
            // Coverage may stay the same between neighbouring levels but must never drop as the
            // level rises.
            ASSERT_GE(coverage, previous) << quality << ' ' << level;
            previous = coverage;
        }
    }
}

TEST(Halftone, ColourPlanesPrintTheShareOfTheirInk) {
    for (int quality = 0; quality < 2; ++quality) {
        // Whole periods of all four screens at once.
        const int width = quality ? 320 : 864, height = quality ? 320 : 36;
        const unsigned char colours[][3] = {{0, 255, 255},   {255, 0, 255},  {255, 255, 0},
                                            {128, 128, 128}, {200, 100, 50}, {30, 60, 90}};
        for (const auto& rgb : colours) {
            std::vector<unsigned char> image(width * height * 3);
            for (size_t i = 0; i < image.size(); ++i) image[i] = rgb[i % 3];
            unsigned char ink[4];
            // The expected share for each plane comes from mapping the same colour once, so the
            // comparison tests the screening, not the colour map.
            lutcmm_ColorMap(const_cast<unsigned char*>(rgb), ink, 3);
            const auto planes = dither(image, true, width, height, width * 3, quality, 0);
            for (int plane = 0; plane < 4; ++plane) {
                int set = 0;
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x)
                        set += bitAt(planes, width, height, plane, x, y);
                EXPECT_NEAR(static_cast<double>(set) / (width * height),
                            expectedCoverage(ink[plane]), 0.02)
                    << quality << " plane " << plane << " ink " << int(ink[plane]);
            }
        }
    }
}

// Compares the first 16 thresholds of the first two rows of each gray matrix. Rows are 108 and 64
// entries long, hence the two strides.
TEST(Halftone, BlackScreensStartWithTheCalibratedThresholds) {
    const unsigned char normal[2][16] = {
        {1, 107, 241, 200, 80, 54, 169, 252, 153, 1, 108, 241, 202, 81, 56, 170},
        {18, 172, 253, 133, 8, 122, 231, 210, 90, 19, 173, 253, 134, 8, 123, 232}};
    const unsigned char fineness[2][16] = {
        {237, 165, 34, 26, 18, 75, 206, 228, 234, 161, 30, 22, 14, 71, 202, 232},
        {191, 140, 98, 91, 83, 124, 147, 180, 188, 136, 95, 87, 79, 120, 151, 184}};
    for (int row = 0; row < 2; ++row)
        for (int x = 0; x < 16; ++x) {
            EXPECT_EQ(grayThresholdData[row * 108 + x], normal[row][x]) << row << ',' << x;
            EXPECT_EQ(grayThresholdDataFineness[row * 64 + x], fineness[row][x]) << row << ',' << x;
        }
}

TEST(Halftone, LightGammaTableIsTheCalibratedCurve) {
    const unsigned char expected[256] = {
        0,   4,   6,   8,   9,   10,  11,  12,  12,  13,  14,  14,  15,  15,  16,  17,  17,  18,
        18,  19,  19,  20,  20,  21,  22,  22,  23,  23,  24,  24,  25,  25,  26,  26,  27,  27,
        28,  28,  29,  30,  30,  31,  31,  32,  32,  33,  33,  34,  34,  35,  35,  36,  36,  37,
        37,  38,  38,  39,  39,  40,  40,  41,  41,  42,  42,  43,  43,  44,  44,  45,  45,  46,
        46,  47,  47,  48,  48,  49,  49,  50,  50,  51,  51,  52,  52,  53,  53,  54,  54,  55,
        55,  56,  56,  57,  57,  58,  58,  59,  59,  60,  60,  61,  61,  62,  62,  63,  63,  64,
        64,  65,  66,  66,  67,  67,  68,  68,  69,  69,  70,  70,  71,  71,  72,  72,  73,  73,
        74,  74,  75,  75,  76,  76,  77,  77,  78,  78,  79,  79,  80,  80,  81,  81,  82,  83,
        83,  84,  84,  85,  85,  86,  86,  87,  87,  88,  88,  89,  90,  90,  91,  91,  92,  92,
        93,  93,  94,  95,  95,  96,  96,  97,  97,  98,  99,  99,  100, 100, 101, 102, 102, 103,
        103, 104, 105, 105, 106, 106, 107, 108, 108, 109, 109, 110, 111, 111, 112, 113, 113, 114,
        115, 115, 116, 117, 117, 118, 119, 119, 120, 121, 122, 122, 123, 124, 125, 125, 126, 127,
        128, 129, 129, 128, 131, 132, 133, 134, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143,
        145, 146, 147, 148, 149, 151, 152, 154, 155, 157, 159, 161, 164, 167, 172, 177, 182, 187,
        191, 195, 199, 201};
    // Checks all 256 entries, so any edit to lightGammaTable shows up here and in the toner-save
    // values derived from it.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(lightGammaTable[i], expected[i]) << i;
}

TEST(Halftone, TonerSaveLightensBeforeTheComparison) {
    struct Case {
        TonerSaveMode mode;
        int factor, from255, from128;
    };
    // from255 and from128 follow tonerSaved's formula. lightGammaTable[128] is 75, so 75 * 144 /
    // 255 truncates to 42 for Middle, and 75 * 80 / 255 truncates to 23 for Strong.
    const Case cases[] = {{TonerSaveMode::Weak, 192, 151, 56},
                          {TonerSaveMode::Middle, 144, 113, 42},
                          {TonerSaveMode::Strong, 80, 63, 23}};
    for (const Case& c : cases) {
        const int mode = static_cast<int>(c.mode);
        EXPECT_EQ(tonerSaveFactor(c.mode), c.factor);
        EXPECT_EQ(tonerSaveValue(255, mode), c.from255);
        EXPECT_EQ(tonerSaveValue(128, mode), c.from128);
        // A flat 255 (128) under toner save prints exactly like a flat 63 (23)
        // without it, in both qualities.
        for (int quality = 0; quality < 2; ++quality) {
            // Identical packed output shows that the kernel compares only the toner-saved value.
            // 216 x 12 spans two periods of the 108-wide gray screen across two strips.
            for (const auto& pair :
                 {std::make_pair(255, c.from255), std::make_pair(128, c.from128)}) {
                const std::vector<unsigned char> saved(216 * 12, pair.first);
                const std::vector<unsigned char> plain(216 * 12, pair.second);
                EXPECT_EQ(dither(saved, false, 216, 12, 216, quality, mode),
                          dither(plain, false, 216, 12, 216, quality, 0))
                    << mode << ' ' << quality << ' ' << pair.first;
            }
        }
    }
    // Mode 0 passes values through unchanged.
    EXPECT_EQ(tonerSaveValue(200, 0), 200);
}

// The fast kernel against the pixel-by-pixel reference: random samples, odd
// widths, row padding, every quality, colour and toner-save mode (7 is not a
// mode: the curve applies at full strength). Rows beyond one strip check the
// anchoring at the top-left pixel and the strip shifts.
TEST(Halftone, KernelMatchesThePixelByPixelReference) {
    // A fixed seed makes any failing case reproduce exactly.
    std::mt19937 random(12345);
    for (int color = 0; color < 2; ++color)
        for (int quality = 0; quality < 2; ++quality)
            for (int mode : {0, 1, 2, 3, 7})
                for (int width : {1, 13, 200}) {
                    // 170 rows run past two 80-row Fineness matrices, and 40 rows span several
                    // 6-row Normal strips, so the screens wrap vertically in both qualities.
                    const int height = quality ? 170 : 40;
                    // Five padding bytes per row check that the kernel steps by bytesPerLine
                    // rather than by the pixel count.
                    const int bytesPerLine = width * (color ? 3 : 1) + 5;
                    std::vector<unsigned char> image(bytesPerLine * height);
                    for (auto& byte : image) byte = static_cast<unsigned char>(random());
                    // Long runs of the curve's odd spot 219 and its neighbours.
                    for (int x = 0; x < width && !color; ++x) image[x] = 216 + x % 5;
                    const auto expected =
                        referenceDither(image, color, width, height, bytesPerLine, quality, mode);
                    // Width 1 leaves seven unused bits in each byte, and these must equal the
                    // reference's zeros.
                    ASSERT_EQ(dither(image, color, width, height, bytesPerLine, quality, mode),
                              expected)
                        << "color " << color << " quality " << quality << " mode " << mode
                        << " width " << width;
                }
}

// Rows of zero samples are not screened, only cleared: the rows after them
// must still read the screen rows and strip shifts their position gives.
TEST(Halftone, RowsOfZeroSamplesAreSkippedWithoutMovingTheScreen) {
    std::mt19937 random(777);
    for (int quality = 0; quality < 2; ++quality)
        for (int mode : {0, 2})
            for (int width : {19, 300}) {
                const int height = 150;
                const int bytesPerLine = width + 3;
                std::vector<unsigned char> image(bytesPerLine * height);
                for (auto& byte : image) byte = static_cast<unsigned char>(random());
                // Rows 40 to 100 cross Normal strip boundaries at 42, 48 and onward, as well as
                // the 80-row Fineness matrix edge. Rows with y % 7 == 3 keep their last sample, so
                // they are nearly but not entirely white.
                for (int y = 0; y < height; ++y) {
                    // Single white rows, a white run across a strip and a
                    // matrix edge, and rows white but for their last sample.
                    const bool white = y % 5 == 1 || (y >= 40 && y < 101);
                    if (white || y % 7 == 3)
                        std::fill(image.begin() + y * bytesPerLine,
                                  image.begin() + y * bytesPerLine + width - (white ? 0 : 1), 0);
                }
                // The reference screens every row, so equality shows that skipping white rows kept
                // the right screen row and strip shift for every row after them.
                ASSERT_EQ(dither(image, false, width, height, bytesPerLine, quality, mode),
                          referenceDither(image, false, width, height, bytesPerLine, quality, mode))
                    << "quality " << quality << " mode " << mode << " width " << width;
            }
}

TEST(Halftone, StripsShiftAndTheScreenIsAnchoredTopLeft) {
    // 216 columns are two matrix widths, and 18 rows are three 6-row strips.
    const int width = 216, height = 18;
    const std::vector<unsigned char> image(width * height, 255);
    // At level 255 every threshold below 255 prints, so a pixel stays clear exactly where its
    // threshold equals 255.
    const auto planes = dither(image, false, width, height, width, 0, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Row 6 reads matrix row 0 shifted by 15, row 12 shifted by 30.
            const int shift = 15 * (y / 6);
            // The formula of threshold() written out for the gray Normal screen.
            const int column = ((x - shift) % 108 + 108) % 108;
            const bool white = grayThresholdData[(y % 6) * 108 + column] == 255;
            ASSERT_EQ(bitAt(planes, width, height, 0, x, y), !white) << x << ',' << y;
        }
}

TEST(Halftone, ZeroNeverPrints) {
    for (int color = 0; color < 2; ++color)
        for (int mode : {0, 3}) {
            // Zero colorant: white pixels in the colour case.
            const std::vector<unsigned char> image(37 * 9 * 3, color ? 255 : 0);
            // lightGammaTable[0] is 0, so toner-save mode 3 must also keep zero at zero.
            const auto planes = dither(image, color, 37, 9, 37 * 3, 1, mode);
            ASSERT_FALSE(planes.empty());
            for (unsigned char byte : planes) ASSERT_EQ(byte, 0);
        }
}

TEST(Halftone, RowTailsAreZeroAndRowsFollowTheInputStride) {
    // Width 10: two bytes a row, the last six bits 0 even at full colorant.
    std::vector<unsigned char> image(3 * 16, 0);
    // Stride 16 puts row 1 at byte 16, so only that row holds colorant.
    for (int x = 0; x < 10; ++x) image[16 + x] = 255;  // only row 1
    const auto planes = dither(image, false, 10, 3, 16, 0, 0);
    // 2 bytes per row times 3 rows, in a single plane.
    ASSERT_EQ(planes.size(), 6u);
    // Bytes 0-1 are row 0 and bytes 4-5 are row 2, both from zero input.
    EXPECT_EQ(planes[0] | planes[1] | planes[4] | planes[5], 0);
    // planes[3] holds pixels 8 and 9 in its top two bits. Its low six bits lie beyond the width.
    EXPECT_EQ(planes[3] & 0x3f, 0);
    // Pixels 0 to 7 at full colorant must print at least one dot.
    EXPECT_NE(planes[2], 0);
}

TEST(Halftone, EmptyAndInvalidInputs) {
    unsigned char* result = nullptr;
    unsigned char pixel = 255;
    // Zero rows succeed and still return a buffer that has to be freed.
    ASSERT_TRUE(ditherRasterProcess(&pixel, 0, 100, 0, 100, 0, 0, &result));
    ASSERT_NE(result, nullptr);
    std::free(result);
    // Rows shorter than the pixels they must hold are refused.
    result = nullptr;
    std::vector<unsigned char> image(100 * 3, 0);
    // Gray rows need bytesPerLine >= width, so 99 < 100 is refused. Colour needs 3 * width, so 299
    // < 300 is refused.
    EXPECT_FALSE(ditherRasterProcess(image.data(), 0, 100, 3, 99, 0, 0, &result));
    EXPECT_FALSE(ditherRasterProcess(image.data(), 1, 100, 1, 299, 0, 0, &result));
    // None of these refusals writes result, which is why it still reads nullptr below.
    EXPECT_FALSE(ditherRasterProcess(nullptr, 0, 100, 3, 100, 0, 0, &result));
    EXPECT_EQ(result, nullptr);
    // A size whose buffer cannot even be counted fails instead of wrapping.
    EXPECT_FALSE(ditherRasterProcess(image.data(), 1, ~0ul / 2, ~0ul / 2, ~0ul, 0, 0, &result));
    EXPECT_EQ(result, nullptr);
}

}  // namespace
