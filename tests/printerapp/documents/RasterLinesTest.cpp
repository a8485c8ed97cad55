// Raster lines from PAPPL turned into the filter's 8-bit black lines, for
// widths that do and do not fill whole words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "printerapp/documents/RasterLines.h"

namespace {

// Four rows are enough, since only one line is converted.
cups_page_header2_t pageHeader(unsigned width, cups_cspace_t space, unsigned bits) {
    cups_page_header2_t header{};
    header.cupsWidth = width;
    header.cupsHeight = 4;
    header.cupsColorSpace = space;
    header.cupsBitsPerColor = header.cupsBitsPerPixel = bits;
    // Rounded up to whole bytes: width 9 at 1 bit is (9 + 7) / 8 = 2 bytes, with 7 bits of the
    // last byte unused.
    header.cupsBytesPerLine = (width * bits + 7) / 8;
    return header;
}

// Widths 1, 7, 9 and 17 leave a partly used last byte at 1 bit, and 8 fills it exactly. 4961 gives
// 621 bytes with one bit used in the last.
TEST(RasterLines, EachKindOfLineBecomesBlackBytes) {
    for (unsigned width : {1u, 7u, 8u, 9u, 17u, 4961u}) {
        std::vector<unsigned char> gray(width), bits((width + 7) / 8);
        // x * 37 + 11 wraps modulo 256, so the line holds varied gray values; x = 7 gives 270,
        // stored as 14.
        for (unsigned x = 0; x < width; ++x) gray[x] = static_cast<unsigned char>(x * 37 + 11);
        // i * 53 + 7 gives each packed byte a different mix of set and clear bits.
        for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<unsigned char>(i * 53 + 7);
        struct Case {
            cups_cspace_t space;
            unsigned bits;
        } cases[] = {{CUPS_CSPACE_K, 8},
                     {CUPS_CSPACE_SW, 8},
                     {CUPS_CSPACE_W, 8},
                     {CUPS_CSPACE_K, 1},
                     {CUPS_CSPACE_W, 1}};
        for (const Case& c : cases) {
            SCOPED_TRACE("width " + std::to_string(width) + ", space " +
                         std::to_string(int(c.space)) + ", " + std::to_string(c.bits) + " bits");
            // A fresh object per case, so nothing from an earlier page's header carries over.
            RasterLines lines;
            std::string error;
            ASSERT_TRUE(lines.startPage(pageHeader(width, c.space, c.bits), error)) << error;
            // Whatever the input space and depth, the page comes out as black at one byte per
            // pixel: width bytes per line.
            EXPECT_EQ(lines.header().cupsColorSpace, CUPS_CSPACE_K);
            EXPECT_EQ(lines.header().cupsBytesPerLine, width);
            // 8-bit cases pass gray bytes and 1-bit cases pass packed bits; the returned line
            // holds width bytes.
            const unsigned char* out = lines.convert(c.bits == 8 ? gray.data() : bits.data());
            for (unsigned x = 0; x < width; ++x) {
                unsigned char want = 0;
                if (c.bits == 8) {
                    // K values pass through, while SW and W are inverted: 255 - v, so white 255
                    // becomes 0, no toner.
                    want = c.space == CUPS_CSPACE_K ? gray[x] : 255 - gray[x];
                } else {
                    // Bits are packed most significant first: pixel 9 is bit 6 of byte 1.
                    const bool set = (bits[x / 8] >> (7 - x % 8)) & 1;
                    // A set bit is full black in K and white in W; a clear bit is the reverse.
                    want = set == (c.space == CUPS_CSPACE_K) ? 255 : 0;
                }
                ASSERT_EQ(out[x], want) << "pixel " << x;
            }
        }
    }
}

}  // namespace
