// PNG documents read with libpng's checked reader: each file that once hung
// or misprinted the application decodes right or is refused with a reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "printerapp/documents/PngFilter.h"

namespace {

const std::string kFixtures = QV_SOURCE_DIR "/tests/fixtures/printer-app/";
constexpr int kMaxSide = 16384;
constexpr size_t kMaxBytes = size_t(256) << 20;

double darkFraction(const PngFilter::Picture& picture) {
    const auto dark = std::count_if(picture.pixels.begin(), picture.pixels.end(),
                                    [](uint8_t gray) { return gray < 128; });
    return double(dark) / picture.pixels.size();
}

TEST(PngFilter, EachDamagedOrOddFileDecodesRightOrSaysWhy) {
    struct Case {
        const char* file;
        bool decodes;
        int width, height, ppi;
        const char* error;  // a part of the reason, when refused
    } cases[] = {
        // 1 bit per pixel: expanded to gray, not read as black.
        {"10-gray1bit.png", true, 800, 600, 0, ""},
        // 300 x 150 pixels per inch: rows repeated so the pixels are square.
        {"12-nonsquare-dpi.png", true, 200, 400, 300, ""},
        {"13-truncated.png", false, 0, 0, 0, "The PNG file is damaged"},
        // The image data is whole; only the end marker is missing.
        {"14-no-iend.png", true, 1240, 1754, 150, ""},
        {"15-too-wide.png", false, 0, 0, 0, "20000 x 8 pixels is larger than the 16384"},
        {"missing.png", false, 0, 0, 0, "cannot be opened"},
        {"truncated.pdf", false, 0, 0, 0, "cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        PngFilter::Picture picture;
        std::string error;
        ASSERT_EQ(PngFilter::decode(kFixtures + c.file, kMaxSide, kMaxBytes, picture, error),
                  c.decodes)
            << error;
        if (!c.decodes) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(picture.width, c.width);
        EXPECT_EQ(picture.height, c.height);
        EXPECT_EQ(picture.ppi, c.ppi);
        EXPECT_EQ(picture.pixels.size(), size_t(c.width) * c.height);
    }
}

TEST(PngFilter, AOneBitPictureKeepsItsWhite) {
    PngFilter::Picture picture;
    std::string error;
    ASSERT_TRUE(
        PngFilter::decode(kFixtures + "10-gray1bit.png", kMaxSide, kMaxBytes, picture, error));
    // About half black, as the file is; a misread 1-bit picture is all black.
    EXPECT_NEAR(darkFraction(picture), 0.51, 0.02);
}

TEST(PngFilter, ALimitBelowThePictureRefusesItBeforeDecoding) {
    PngFilter::Picture picture;
    std::string error;
    EXPECT_FALSE(PngFilter::decode(kFixtures + "10-gray1bit.png", 700, kMaxBytes, picture, error));
    EXPECT_NE(error.find("800 x 600 pixels"), std::string::npos) << error;
    EXPECT_FALSE(PngFilter::decode(kFixtures + "10-gray1bit.png", kMaxSide, 1000, picture, error));
}

}  // namespace
