/*
 * Tests JbigEncoder by encoding one-bit bands, checking the 20-byte BIH and the stripe markers in
 * the output, then decoding with JBIG-KIT's own decoder and comparing the bits. Bitmap keeps bits
 * in the same row layout the decoder returns, so a decoded image can be compared with a single ==.
 * Generators make white, black, stroke, dithered and random bands of any size. encode returns a
 * pointer and length into the encoder's own buffer, so tests copy the output before the next call.
 * The last test checks how that buffer grows and is reused.
 */
#include <gtest/gtest.h>
// JBIG-KIT's header declares C functions without a C++ guard.
extern "C" {
#include <jbig.h>
}

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "printer/JbigEncoder.h"

namespace {

// A one-bit bitmap in JBIG-KIT layout: rows of (width + 7) / 8 bytes, 1 = black.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> bits;

    // width and height are declared before bits, so stride() already sees them when bits is sized
    // and zeroed. Each row rounds up to whole bytes (width 9 gives 2), and bits run most
    // significant first: x = 9 is byte 1, mask 0x40.
    Bitmap(int w, int h) : width(w), height(h), bits(stride() * h, 0) {}
    int stride() const { return (width + 7) / 8; }
    void set(int x, int y) { bits[y * stride() + x / 8] |= 0x80 >> (x % 8); }
    bool get(int x, int y) const { return bits[y * stride() + x / 8] & (0x80 >> (x % 8)); }
};

struct Decoded {
    int result = 0;
    unsigned long width = 0;
    unsigned long height = 0;
    std::vector<unsigned char> bits;
};

// The whole buffer goes to the decoder in one call. Dimensions and plane 0 are copied only on
// JBG_EOK, so a failure returns just its result code with empty bits. The decoder state is freed
// on both paths.
Decoded decodeBie(const unsigned char* data, unsigned long length) {
    Decoded decoded;
    jbg_dec_state state;
    jbg_dec_init(&state);
    size_t consumed = 0;
    decoded.result = jbg_dec_in(&state, const_cast<unsigned char*>(data), length, &consumed);
    if (decoded.result == JBG_EOK) {
        decoded.width = jbg_dec_getwidth(&state);
        decoded.height = jbg_dec_getheight(&state);
        const unsigned char* image = jbg_dec_getimage(&state, 0);
        decoded.bits.assign(image, image + jbg_dec_getsize(&state));
    }
    jbg_dec_free(&state);
    return decoded;
}

// Reads the four-byte big-endian fields of the BIH, such as width and height.
uint32_t bigEndian32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Starts at byte 20 to skip the BIH. After a match it steps past the marker byte, so a pair is
// never counted twice. JBIG stuffs data bytes equal to 0xFF as 0xFF 0x00, so a pair like 0xFF 0x03
// in the stream can only be a marker.
int countStripeEnds(const unsigned char* data, unsigned long length, unsigned char marker) {
    int count = 0;
    for (unsigned long i = 20; i + 1 < length; ++i) {
        if (data[i] == 0xFF && data[i + 1] == marker) {
            ++count;
            ++i;
        }
    }
    return count;
}

Bitmap whiteBand(int w, int h) {
    return Bitmap(w, h);
}

Bitmap blackBand(int w, int h) {
    Bitmap b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.set(x, y);
    return b;
}

// Glyph-like strokes: rows of short vertical and horizontal bars.
Bitmap textBand(int w, int h) {
    Bitmap b(w, h);
    for (int x0 = 40; x0 + 30 < w; x0 += 48) {
        for (int y = 20; y < std::min(h, 100); ++y) {
            for (int x = x0; x < x0 + 5; ++x) b.set(x, y);
        }
        for (int x = x0; x < x0 + 30; ++x) {
            if (h > 60) b.set(x, 60);
            if (h > 61) b.set(x, 61);
        }
    }
    return b;
}

// A 4x4 ordered dither of a horizontal gray ramp.
Bitmap ditheredBand(int w, int h) {
    // x * 16 / w ramps from 0 to 15 across the band, and a pixel is black where the ramp exceeds
    // the cell's threshold. The threshold-15 cell is never exceeded, so it stays white.
    static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    Bitmap b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (x * 16 / w > bayer[y % 4][x % 4]) b.set(x, y);
    return b;
}

Bitmap noiseBand(int w, int h, unsigned seed) {
    Bitmap b(w, h);
    std::mt19937 random(seed);
    for (unsigned char& byte : b.bits) byte = static_cast<unsigned char>(random());
    // Clear the padding bits so the bitmap equals what the decoder returns.
    if (w % 8)
        for (int y = 0; y < h; ++y) b.bits[y * b.stride() + b.stride() - 1] &= 0xFF << (8 - w % 8);
    return b;
}

}  // namespace

// Heights test the stripe count: 100 rows or 1 row give one stripe, and 300 rows give (300 + 127)
// / 128 = 3.
TEST(JbigEncoder, BandsDecodeBackToTheSameBitsWithTheFixedHeader) {
    struct Case {
        std::string name;
        Bitmap bitmap;
    } cases[] = {
        {"white 2048x128", whiteBand(2048, 128)},
        {"black 2048x128", blackBand(2048, 128)},
        {"text 4992x128", textBand(4992, 128)},
        {"dither 256x128", ditheredBand(256, 128)},
        {"noise 1024x128", noiseBand(1024, 128, 1)},
        {"odd width 1x128", blackBand(1, 128)},
        {"odd width 9x128", noiseBand(9, 128, 2)},
        {"odd width 1001x128", textBand(1001, 128)},
        {"short band 2048x100", textBand(2048, 100)},
        {"single row 300x1", noiseBand(300, 1, 3)},
        {"three stripes 512x300", ditheredBand(512, 300)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JbigEncoder encoder;
        unsigned char* data = nullptr;
        unsigned long length = 0;
        ASSERT_TRUE(encoder.encode(c.bitmap.bits.data(), c.bitmap.width, c.bitmap.height,
                                   c.bitmap.stride(), data, length));
        // At least the 20-byte BIH must be present.
        ASSERT_GE(length, 20u);

        // BIH: DL, D, P, fill, XD, YD, L0, MX, MY, order, options.
        EXPECT_EQ(data[0], 0);
        EXPECT_EQ(data[1], 0);
        EXPECT_EQ(data[2], 1);
        EXPECT_EQ(data[3], 0);
        EXPECT_EQ(bigEndian32(data + 4), uint32_t(c.bitmap.width));
        EXPECT_EQ(bigEndian32(data + 8), uint32_t(c.bitmap.height));
        EXPECT_EQ(bigEndian32(data + 12), 128u);
        EXPECT_EQ(data[16], 0);
        EXPECT_EQ(data[17], 0);
        EXPECT_EQ(data[18], 0x00);
        EXPECT_EQ(data[19], 0x08);

        // One SDRST-terminated stripe per 128 lines, no SDNORM, ending the BIE.
        EXPECT_EQ(countStripeEnds(data, length, 0x03), (c.bitmap.height + 127) / 128);
        EXPECT_EQ(countStripeEnds(data, length, 0x02), 0);
        // The stream ends with the final stripe's SDRST marker.
        EXPECT_EQ(data[length - 2], 0xFF);
        EXPECT_EQ(data[length - 1], 0x03);

        Decoded decoded = decodeBie(data, length);
        ASSERT_EQ(decoded.result, JBG_EOK) << jbg_strerror(decoded.result);
        EXPECT_EQ(decoded.width, unsigned(c.bitmap.width));
        EXPECT_EQ(decoded.height, unsigned(c.bitmap.height));
        EXPECT_TRUE(decoded.bits == c.bitmap.bits) << "decoded bits differ";
    }
}

// Compares the whole BIH for a white 2048x128 band against fixed bytes, and checks that the band
// compresses to under 64 bytes.
TEST(JbigEncoder, WhiteBandHeaderIsByteExact) {
    Bitmap white = whiteBand(2048, 128);
    JbigEncoder encoder;
    unsigned char* data = nullptr;
    unsigned long length = 0;
    ASSERT_TRUE(encoder.encode(white.bits.data(), 2048, 128, 256, data, length));
    const unsigned char expected[20] = {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00,
                                        0x00, 0x80, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x08};
    ASSERT_GE(length, 20u);
    EXPECT_EQ(std::memcmp(data, expected, 20), 0);
    EXPECT_LT(length, 64u) << "a white band compresses to a few bytes";
}

TEST(JbigEncoder, PaddingBitsAndWiderStridesDoNotChangeTheImage) {
    Bitmap band = textBand(1001, 128);
    JbigEncoder encoder;
    unsigned char* data = nullptr;
    unsigned long length = 0;
    ASSERT_TRUE(
        encoder.encode(band.bits.data(), band.width, band.height, band.stride(), data, length));
    // Copied because data points into the encoder's buffer, which the next encode overwrites.
    const std::vector<unsigned char> reference(data, data + length);

    // The same rows with 7 bytes of garbage after each one.
    const int paddedStride = band.stride() + 7;
    std::vector<unsigned char> padded(paddedStride * band.height, 0xA5);
    for (int y = 0; y < band.height; ++y)
        std::memcpy(&padded[y * paddedStride], &band.bits[y * band.stride()], band.stride());
    // Rows with 7 trailing 0xA5 bytes must encode to exactly the same stream, so bytes past each
    // row's content have no effect.
    ASSERT_TRUE(encoder.encode(padded.data(), band.width, band.height, paddedStride, data, length));
    EXPECT_EQ(std::vector<unsigned char>(data, data + length), reference);

    // The unused low bits of each row's last byte set to 1.
    Bitmap dirty = band;
    // Width 1001 leaves 1001 % 8 = 1 pixel bit in each row's last byte, so 0x7F sets exactly its
    // seven unused bits.
    for (int y = 0; y < band.height; ++y) dirty.bits[y * band.stride() + band.stride() - 1] |= 0x7F;
    ASSERT_TRUE(
        encoder.encode(dirty.bits.data(), band.width, band.height, band.stride(), data, length));
    Decoded decoded = decodeBie(data, length);
    ASSERT_EQ(decoded.result, JBG_EOK);
    EXPECT_TRUE(decoded.bits == band.bits) << "padding bits leaked into the image";
}

// Each case must fail and reset length to 0. It starts at 99 so the reset is visible. In the
// short-stride case, 7 bytes is less than the (64 + 7) / 8 = 8 needed per row.
TEST(JbigEncoder, RejectsImpossibleGeometryWithAnEmptyResult) {
    Bitmap band = whiteBand(64, 8);
    struct Case {
        const char* name;
        const unsigned char* bitmap;
        int width, height, bytesPerLine;
    } cases[] = {
        {"no bitmap", nullptr, 64, 8, 8},
        {"zero width", band.bits.data(), 0, 8, 8},
        {"zero height", band.bits.data(), 64, 0, 8},
        {"negative width", band.bits.data(), -8, 8, 8},
        {"short stride", band.bits.data(), 64, 8, 7},
    };
    for (const Case& c : cases) {
        JbigEncoder encoder;
        unsigned char* data = nullptr;
        unsigned long length = 99;
        EXPECT_FALSE(encoder.encode(c.bitmap, c.width, c.height, c.bytesPerLine, data, length))
            << c.name;
        EXPECT_EQ(length, 0u) << c.name;
    }
}

TEST(JbigEncoder, BufferDoublesForLargeBandsAndIsReusedBySmallerOnes) {
    JbigEncoder encoder;
    EXPECT_EQ(encoder.bufferSize(), 1024u);

    unsigned char* data = nullptr;
    unsigned long length = 0;
    Bitmap small = textBand(2048, 128);
    ASSERT_TRUE(encoder.encode(small.bits.data(), 2048, 128, 256, data, length));
    ASSERT_LE(length, 1024u);
    EXPECT_EQ(encoder.bufferSize(), 1024u);
    const std::vector<unsigned char> smallBie(data, data + length);

    // Noise barely compresses: about 32 KiB of output for a 2048x128 band.
    Bitmap noise = noiseBand(2048, 128, 7);
    ASSERT_TRUE(encoder.encode(noise.bits.data(), 2048, 128, 256, data, length));
    ASSERT_GT(length, 16384u);
    // Doubling from 1024 until the size reaches the output length. A length of 33000, for example,
    // gives 65536.
    size_t expectedSize = 1024;
    while (expectedSize < length) expectedSize *= 2;
    EXPECT_EQ(encoder.bufferSize(), expectedSize);
    const std::vector<unsigned char> noiseBie(data, data + length);
    const unsigned char* grownBuffer = data;
    Decoded decoded = decodeBie(data, length);
    ASSERT_EQ(decoded.result, JBG_EOK);
    EXPECT_TRUE(decoded.bits == noise.bits);

    // A smaller band afterwards reports its own length, reuses the grown
    // buffer in place, and leaves the older bytes behind it untouched.
    ASSERT_TRUE(encoder.encode(small.bits.data(), 2048, 128, 256, data, length));
    EXPECT_EQ(data, grownBuffer);
    EXPECT_EQ(encoder.bufferSize(), expectedSize);
    EXPECT_EQ(std::vector<unsigned char>(data, data + length), smallBie);
    // The 256 bytes right after the small band's output still match the noise stream, so encoding
    // writes only its own length and does not clear the buffer.
    EXPECT_EQ(std::memcmp(data + length, noiseBie.data() + length, 256), 0);
}
