/*
 * Compares Image::rasterize and BandRasterizer with ditherRasterProcess, the screening kernel, on
 * gray images. rasterize must place the kernel's packed rows at the top left of a raster padded to
 * the byte alignment and to whole bands, with zeros everywhere else. Other tests cover Fineness
 * halving, reuse of raster memory, band-by-band output that must match the whole raster, CMYK
 * planes, and refused inputs and geometry.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "color/BandRasterizer.h"
#include "color/Halftone.h"
#include "image/Image.h"
#include "tests/unit/ImageTestSupport.h"

namespace {

using image_test::grayImage;
using image_test::LogCapture;
using image_test::patternSamples;

// The packed planes the kernel makes for an image, for comparison.
std::vector<unsigned char> screened(const Image& image, Quality quality, TonerSaveMode mode) {
    // The kernel hands its output back through result, which is released with std::free; its rows
    // are packed one bit per pixel with no padding, (width + 7) / 8 bytes each.
    unsigned char* result = nullptr;
    EXPECT_TRUE(ditherRasterProcess(
        const_cast<uint8_t*>(image.data.data()), 0, image.width, image.height, image.bytesPerLine,
        static_cast<unsigned char>(quality), static_cast<unsigned char>(mode), &result));
    const size_t size = static_cast<size_t>((image.width + 7) / 8) * image.height;
    std::vector<unsigned char> planes(result, result + size);
    std::free(result);
    return planes;
}

TEST(Rasterize, RasterIsPaddedToTheAlignmentAndWholeBands) {
    LogCapture log;
    // Width 10, rows 12 bytes apart, height 130: full colorant everywhere.
    Image image;
    image.resize(10, 130, 12, Image::Format::Gray);
    std::fill(image.data.begin(), image.data.end(), 255);
    for (int y = 0; y < 130; ++y) image.data[y * 12 + 10] = image.data[y * 12 + 11] = 0;
    const auto expected = screened(image, Quality::Normal, TonerSaveMode::Off);

    ASSERT_TRUE(image.rasterize(Quality::Normal, TonerSaveMode::Off, 32, 128));
    // An alignment of 32 bytes gives 256 pixels per raster row, and 130 rows round up to two bands
    // of 128, which is 256 rows.
    EXPECT_EQ(image.rasterBytesPerLine, 32);
    EXPECT_EQ(image.rasterWidth, 256);
    EXPECT_EQ(image.rasterHeight, 256);
    EXPECT_EQ(image.bandHeight, 128);
    ASSERT_EQ(image.raster.size(), 32u * 256u);
    EXPECT_TRUE(
        log.contains("Dither gray raster: image 10x130, bytesPerLine=12; raster 256x256, "
                     "bytesPerLine=32"));
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 32; ++x) {
            const uint8_t byte = image.raster[y * 32 + x];
            // Only the 2 bytes that hold the 10 pixels of each of the 130 image rows carry
            // screened bits; everything else must be zero.
            if (y < 130 && x < 2) {
                ASSERT_EQ(byte, expected[y * 2 + x]) << x << ',' << y;
            } else {
                ASSERT_EQ(byte, 0) << x << ',' << y;
            }
        }
    // The low six bits of byte 1 are pixels 10 to 15, past the image width, and must stay blank
    // even at full colorant.
    EXPECT_EQ(image.raster[1] & 0x3f, 0);
    EXPECT_NE(image.raster[0], 0);
    EXPECT_FALSE(image.isBlankBand(0, Image::ColorChannel::Black));
    // Band 1 covers rows 128 to 255 and holds image rows 128 and 129, so it is not blank.
    EXPECT_FALSE(image.isBlankBand(1, Image::ColorChannel::Black));  // rows 128 and 129
}

TEST(Rasterize, FinenessScreensTheHalvedImage) {
    // 21 x 13 halves to 10 x 6: the odd last column and row are dropped.
    Image image = grayImage(21, 13, patternSamples(21 * 13));
    Image halved = image;
    // to600Dpi halves each side; rasterize on Fineness must do the same to the image itself, as
    // the width and height checks after it show.
    halved.to600Dpi();
    ASSERT_EQ(halved.width, 10);
    const auto expected = screened(halved, Quality::Fineness, TonerSaveMode::Middle);

    ASSERT_TRUE(image.rasterize(Quality::Fineness, TonerSaveMode::Middle, 4, 8));
    EXPECT_EQ(image.width, 10);
    EXPECT_EQ(image.height, 6);
    // An alignment of 4 gives 4 bytes per row, and the 6 rows pad to one band of 8.
    EXPECT_EQ(image.rasterBytesPerLine, 4);
    EXPECT_EQ(image.rasterHeight, 8);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 2; ++x) ASSERT_EQ(image.raster[y * 4 + x], expected[y * 2 + x]);
}

// The raster's memory is kept from page to page: whatever an earlier page
// left in it, every byte of the new raster is the screened page or white.
TEST(Rasterize, ReusedRasterMemoryIsOverwrittenWhole) {
    std::vector<uint8_t> samples = patternSamples(70 * 140, 3);
    std::fill(samples.begin() + 70 * 20, samples.begin() + 70 * 90, 0);  // white rows
    Image fresh = grayImage(70, 140, samples);
    ASSERT_TRUE(fresh.rasterize(Quality::Normal, TonerSaveMode::Weak, 32, 128));

    Image reused = grayImage(70, 140, samples);
    // Prefilling with 0xFF and then shrinking to half leaves a raster of the wrong size full of
    // set bits, as an earlier page might, and the result must still equal the fresh raster.
    reused.raster.assign(fresh.raster.size() + 100, 0xFF);
    reused.raster.resize(fresh.raster.size() / 2);
    ASSERT_TRUE(reused.rasterize(Quality::Normal, TonerSaveMode::Weak, 32, 128));
    EXPECT_EQ(reused.raster, fresh.raster);
    EXPECT_TRUE(reused.isBlankBand(1, Image::ColorChannel::Black) ==
                fresh.isBlankBand(1, Image::ColorChannel::Black));
}

// The page output screens band by band into one band of memory: every band
// must be the band rasterize makes, for page after page through the same
// (reused) band rasterizer, with white rows, toner save, Fineness pages
// halved beforehand, and a last band that runs past the page.
TEST(Rasterize, BandByBandGivesTheBandsOfTheWholeRaster) {
    struct Case {
        int width, height;
        Quality quality;
        TonerSaveMode mode;
    };
    // One BandRasterizer serves all three pages in turn, so nothing from one page may show in the
    // next.
    BandRasterizer bands;
    for (const Case& c : {Case{300, 300, Quality::Normal, TonerSaveMode::Off},
                          Case{301, 517, Quality::Fineness, TonerSaveMode::Strong},
                          Case{90, 70, Quality::Normal, TonerSaveMode::Weak}}) {
        std::vector<uint8_t> samples = patternSamples(size_t(c.width) * c.height, c.width);
        std::fill(samples.begin() + c.width * 10, samples.begin() + c.width * 60, 0);
        Image whole = grayImage(c.width, c.height, samples);
        ASSERT_TRUE(whole.rasterize(c.quality, c.mode, 32, 16));

        Image page = grayImage(c.width, c.height, samples);
        // rasterize halves Fineness pages itself, but the band rasterizer is handed the page
        // already halved.
        if (c.quality == Quality::Fineness) page.to600Dpi();
        ASSERT_TRUE(bands.start(page, c.quality, c.mode, 32, 16));
        // start only sets up the raster geometry; the bits come from nextBand, and page.raster
        // stays empty.
        EXPECT_TRUE(page.raster.empty());
        ASSERT_EQ(page.rasterHeight, whole.rasterHeight);
        ASSERT_EQ(page.rasterBytesPerLine, whole.rasterBytesPerLine);
        for (int band = 0; band < whole.rasterHeight / 16; ++band) {
            // Each call returns the next band of bandSize bytes, which must equal that band of the
            // whole raster, including the last band that runs past the page.
            const uint8_t* bits = bands.nextBand();
            ASSERT_TRUE(std::equal(bits, bits + whole.bandSize(), whole.bandDataK(band)))
                << c.width << "x" << c.height << " band " << band;
        }
    }

    Image cmyk;
    cmyk.resize(10, 10, 10, Image::Format::Cmyk);
    // The band rasterizer refuses a CMYK image.
    EXPECT_FALSE(bands.start(cmyk, Quality::Normal, TonerSaveMode::Off, 32, 16));
}

TEST(Rasterize, AllZeroImageGivesAnEmptyRaster) {
    for (TonerSaveMode mode : {TonerSaveMode::Off, TonerSaveMode::Strong}) {
        // All-zero samples carry no colorant, so the band must be blank in every toner-save mode
        // tried.
        Image image = grayImage(300, 7, std::vector<uint8_t>(300 * 7, 0));
        ASSERT_TRUE(image.rasterize(Quality::Normal, mode, 32, 128));
        EXPECT_TRUE(image.isBlankBand(0, Image::ColorChannel::Black));
    }
}

TEST(Rasterize, CmykImageGetsFourPlanes) {
    // Full cyan on the left half, full black on the right half.
    Image image;
    image.resize(64, 10, 64, Image::Format::Cmyk);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 32; ++x) {
            image.data[y * 64 + x] = 255;
            // The planes follow one another at 640 bytes each for 64x10, so offset 3*640 is the
            // fourth plane, which this test treats as black.
            image.data[3 * 640 + y * 64 + 32 + x] = 255;
        }
    ASSERT_TRUE(image.rasterize(Quality::Normal, TonerSaveMode::Off, 32, 16));
    // Four planes of one 16-row band with 32-byte rows, since the 10 image rows fit in one band.
    ASSERT_EQ(image.raster.size(), 4u * 32u * 16u);
    auto ink = [&](Image::ColorChannel channel, int firstByte, int lastByte) {
        // Any channel other than cyan or black maps to the magenta plane here.
        const uint8_t* band = channel == Image::ColorChannel::Cyan    ? image.bandDataC(0)
                              : channel == Image::ColorChannel::Black ? image.bandDataK(0)
                                                                      : image.bandDataM(0);
        int set = 0;
        for (int y = 0; y < 10; ++y)
            for (int x = firstByte; x < lastByte; ++x) set += __builtin_popcount(band[y * 32 + x]);
        return set;
    };
    // Cyan prints mostly cyan; black prints a rich black with black dominant.
    EXPECT_GT(ink(Image::ColorChannel::Cyan, 0, 4), 200);
    EXPECT_EQ(ink(Image::ColorChannel::Magenta, 0, 4), 0);
    EXPECT_EQ(ink(Image::ColorChannel::Black, 0, 4), 0);
    // 32 pixels by 10 rows give 320 possible dots, and black must set more than 280 of them.
    EXPECT_GT(ink(Image::ColorChannel::Black, 4, 8), 280);
    for (auto channel : {Image::ColorChannel::Cyan, Image::ColorChannel::Black})
        EXPECT_EQ(ink(channel, 8, 32), 0);
}

TEST(Rasterize, ImageWithoutPixelDataFails) {
    LogCapture log;
    Image image = grayImage(40, 4, std::vector<uint8_t>(160, 200));
    image.data.clear();  // as after parking it on disk
    EXPECT_FALSE(image.rasterize(Quality::Normal, TonerSaveMode::Off, 32, 128));
    EXPECT_TRUE(log.contains("Dithering failed"));
    // The raster is sized, and zero.
    EXPECT_EQ(image.raster.size(), 32u * 128u);
    EXPECT_TRUE(image.isBlankBand(0, Image::ColorChannel::Black));

    Image unsupported;
    unsupported.resize(40, 4, 40, Image::Format::Unsupported);
    EXPECT_FALSE(unsupported.rasterize(Quality::Normal, TonerSaveMode::Off, 32, 128));
}

TEST(Rasterize, GeometryBeyondThirtyTwoBitsIsRefused) {
    LogCapture log;
    struct Case {
        int width, height, alignment, band;
    };
    // INT_MAX pixels overflow the bit count of a row, INT_MAX - 5 rows overflow when rounded up to
    // a multiple of 128, and a zero alignment or band height leaves nothing to round to. Each case
    // must be refused with the raster left empty.
    const Case cases[] = {
        {INT_MAX, 1, 32, 128},      // row bits overflow
        {8, INT_MAX - 5, 32, 128},  // padded height overflows
        {8, 8, 0, 128},             // no alignment
        {8, 8, 32, 0},              // no band height
    };
    for (const Case& c : cases) {
        Image image;
        image.width = c.width;
        image.height = c.height;
        image.bytesPerLine = c.width;
        image.channels = 1;
        EXPECT_FALSE(image.rasterize(Quality::Normal, TonerSaveMode::Off, c.alignment, c.band))
            << c.width << ' ' << c.height;
        EXPECT_TRUE(image.raster.empty());
    }
}

}  // namespace
