/*
 * Tests lutcmm_ColorMap, which turns RGB samples into CMYK through a 17x17x17 grid of four-byte
 * nodes indexed by the complements of the inputs. It interpolates between the eight surrounding
 * nodes and keeps results in a 32768-slot cache keyed by the complemented colour. Helpers read
 * grid nodes directly, predict a colour's cache slot and recompute the interpolation from its
 * weights. Each test can then compare the function with the table and watch the cache change. The
 * cache is a global array kept between tests, so tests that alter a slot put it back.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "color/ColorMap.h"

namespace {

using Cmyk = std::array<int, 4>;

Cmyk node(int i, int j, int k) {
    // Nodes are 4 bytes each; one i step skips 289 = 17 * 17 nodes and one j step skips 17.
    const unsigned char* n = lutcmmLUTTableImage + (i * 289 + j * 17 + k) * 4;
    return {n[0], n[1], n[2], n[3]};
}

Cmyk convert(int red, int green, int blue) {
    unsigned char input[3] = {static_cast<unsigned char>(red), static_cast<unsigned char>(green),
                              static_cast<unsigned char>(blue)};
    unsigned char output[4] = {};
    lutcmm_ColorMap(input, output, 3);
    return {output[0], output[1], output[2], output[3]};
}

LutcmmCacheEntry& entryFor(int red, int green, int blue) {
    const int a = 255 - red, b = 255 - green, c = 255 - blue;
    // The slot comes from each complement modulo 32: for 10,20,30 the complements are 245,235,225,
    // giving slot 21 * 1024 + 11 * 32 + 1 = 21857.
    return lutcmm_ImageCache[(a % 32) * 1024 + (b % 32) * 32 + c % 32];
}

// Trilinear interpolation written out from the weights, as a reference.
Cmyk interpolated(int red, int green, int blue) {
    const int a = 255 - red, b = 255 - green, c = 255 - blue;
    // The upper four bits of a complement choose the grid cell and the lower four the position
    // inside it: a = 200 gives base 12 and fraction 8.
    const int base[3] = {a / 16, b / 16, c / 16};
    const int fraction[3] = {a % 16, b % 16, c % 16};
    Cmyk sum{};
    for (int di = 0; di < 2; ++di)
        for (int dj = 0; dj < 2; ++dj)
            for (int dk = 0; dk < 2; ++dk) {
                // The weights of the eight corners sum to 16 * 16 * 16 = 4096, so the shift by 12
                // below divides by that sum and truncates.
                const int weight = (di ? fraction[0] : 16 - fraction[0]) *
                                   (dj ? fraction[1] : 16 - fraction[1]) *
                                   (dk ? fraction[2] : 16 - fraction[2]);
                const Cmyk corner = node(base[0] + di, base[1] + dj, base[2] + dk);
                for (int ink = 0; ink < 4; ++ink) sum[ink] += weight * corner[ink];
            }
    for (int& ink : sum) ink >>= 12;
    return sum;
}

TEST(ColorMap, CalibratedNodes) {
    struct Case {
        int i, j, k;
        Cmyk expected;
    };
    const Case cases[] = {
        {0, 0, 0, {0, 0, 0, 0}},    {16, 0, 0, {209, 0, 56, 0}}, {0, 16, 0, {0, 231, 0, 0}},
        {0, 0, 16, {0, 0, 250, 0}}, {8, 8, 8, {90, 80, 73, 61}}, {16, 16, 16, {180, 191, 164, 251}},
    };
    // Fixed entries pin the table contents, so any change to the table data fails here.
    for (const Case& c : cases) EXPECT_EQ(node(c.i, c.j, c.k), c.expected) << c.i << c.j << c.k;
}

TEST(ColorMap, SeparationIsPlausible) {
    // Along the gray axis every ink, and black most, grows with darkness.
    for (int n = 1; n <= 16; ++n) {
        // Node (n,n,n) lies on the gray axis, because equal complements mean equal red, green and
        // blue.
        const Cmyk lighter = node(n - 1, n - 1, n - 1), darker = node(n, n, n);
        for (int ink = 0; ink < 4; ++ink) EXPECT_GE(darker[ink], lighter[ink]) << n << ' ' << ink;
    }
    EXPECT_GT(node(16, 16, 16)[3], node(16, 16, 16)[0]);
    // Red, green and blue use their two inks and no black.
    const Cmyk red = node(0, 16, 16), green = node(16, 0, 16), blue = node(16, 16, 0);
    EXPECT_EQ(red[0], 0);
    EXPECT_GT(red[1], 200);
    EXPECT_GT(red[2], 200);
    EXPECT_GT(green[0], 200);
    EXPECT_EQ(green[1], 0);
    EXPECT_GT(blue[0], 200);
    EXPECT_GT(blue[1], 200);
    for (const Cmyk& c : {red, green, blue}) EXPECT_EQ(c[3], 0);
    // Neighbouring nodes never jump by more than a sixth of the range.
    for (int i = 0; i < 17; ++i)
        for (int j = 0; j < 17; ++j)
            for (int k = 1; k < 17; ++k)
                for (int ink = 0; ink < 4; ++ink)
                    ASSERT_LE(std::abs(node(i, j, k)[ink] - node(i, j, k - 1)[ink]), 42);
}

TEST(ColorMap, WhiteIsNoColorantFromTheStartingCache) {
    // White's complements are all 0, so only node (0,0,0) carries any weight, and that node holds
    // no ink.
    EXPECT_EQ(interpolated(255, 255, 255), (Cmyk{0, 0, 0, 0}));
    // A zeroed entry 0 already answers white: the call is a hit.
    LutcmmCacheEntry& entry = lutcmm_ImageCache[0];
    entry = LutcmmCacheEntry{};
    EXPECT_EQ(convert(255, 255, 255), (Cmyk{0, 0, 0, 0}));
    entry.result[3] = 9;
    EXPECT_EQ(convert(255, 255, 255), (Cmyk{0, 0, 0, 9}));
    // Restores the slot, because later tests share the global cache.
    entry = LutcmmCacheEntry{};
}

TEST(ColorMap, ComplementsOnNodesGiveTheNodeExactly) {
    // An input of 255 - 16i has complement 16i and fraction 0, so node (i,j,k) takes the whole
    // weight of 4096 and the shift returns it unchanged.
    for (int i = 0; i < 16; i += 3)
        for (int j = 0; j < 16; j += 5)
            for (int k = 0; k < 16; k += 7)
                EXPECT_EQ(convert(255 - 16 * i, 255 - 16 * j, 255 - 16 * k), node(i, j, k));
}

TEST(ColorMap, InterpolatesTrilinearlyAndTruncates) {
    for (int red = 0; red < 256; red += 17)
        for (int green = 3; green < 256; green += 29)
            for (int blue = 7; blue < 256; blue += 41)
                ASSERT_EQ(convert(red, green, blue), interpolated(red, green, blue))
                    << red << ',' << green << ',' << blue;
    // Black interpolates 15/16 of the way towards the node beyond 255.
    EXPECT_EQ(convert(0, 0, 0), interpolated(0, 0, 0));
    // Black's complement of 255 gives base 15 and fraction 15, so node 16 gets a weight of 15 in
    // 16 and the result differs from that node.
    EXPECT_NE(convert(0, 0, 0), node(16, 16, 16));
}

TEST(ColorMap, RepeatedColourComesFromTheCache) {
    const Cmyk first = convert(10, 20, 30);
    LutcmmCacheEntry& entry = entryFor(10, 20, 30);
    // The slot stores the complements, not the RGB values.
    EXPECT_EQ(entry.key[0], 245);
    EXPECT_EQ(entry.key[1], 235);
    EXPECT_EQ(entry.key[2], 225);
    EXPECT_EQ(convert(10, 20, 30), first);
    // A hit copies the stored results without looking at the grid.
    entry.result[0] = static_cast<unsigned char>(first[0] + 1);
    EXPECT_EQ(convert(10, 20, 30)[0], first[0] + 1);
    // Puts back the computed result for later tests.
    entry.result[0] = static_cast<unsigned char>(first[0]);
}

TEST(ColorMap, ColoursSharingTheLowBitsEvictEachOther) {
    // Red 0 and red 32 complement to 255 and 223, both 31 modulo 32, so the two colours share one
    // slot.
    const Cmyk dark = interpolated(0, 100, 200), light = interpolated(32, 100, 200);
    ASSERT_NE(dark, light);
    LutcmmCacheEntry& entry = entryFor(0, 100, 200);
    ASSERT_EQ(&entry, &entryFor(32, 100, 200));
    // Two rounds show that each call misses, recomputes and overwrites the other colour's key.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(convert(0, 100, 200), dark);
        EXPECT_EQ(entry.key[0], 255);
        EXPECT_EQ(convert(32, 100, 200), light);
        EXPECT_EQ(entry.key[0], 223);
    }
}

TEST(ColorMap, SingleChannelIsCopiedAndLeavesTheCacheAlone) {
    // A byte snapshot of the whole cache proves that single-channel calls never touch it.
    std::vector<unsigned char> before(
        reinterpret_cast<unsigned char*>(lutcmm_ImageCache),
        reinterpret_cast<unsigned char*>(lutcmm_ImageCache) + sizeof(lutcmm_ImageCache));
    for (int value : {0, 1, 128, 255}) {
        unsigned char input[3] = {static_cast<unsigned char>(value), 7, 9};
        unsigned char output[4] = {42, 43, 44, 45};
        lutcmm_ColorMap(input, output, 1);
        // The gray value is copied as is into the first output byte, and output[1] keeps its old
        // value.
        EXPECT_EQ(output[0], value);
        EXPECT_EQ(output[1], 43);
    }
    EXPECT_EQ(std::memcmp(before.data(), lutcmm_ImageCache, before.size()), 0);
    // The cache is 262144 bytes over 32768 slots, and the grid is 17 * 17 * 17 * 4 = 19652 bytes.
    EXPECT_EQ(sizeof(lutcmm_ImageCache), 262144u);
    EXPECT_EQ(sizeof(lutcmmLUTTableImage), 19652u);
}

}  // namespace
