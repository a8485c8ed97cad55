#pragma once

#include <cstddef>

// RGB to CMYK conversion through a 17 x 17 x 17 lookup grid with trilinear
// interpolation, behind a direct-mapped cache of recent colours.

// Grid axes are the complements (255 - value) of red, green and blue, red the
// most significant; node n stands for the complement 16 n. Node (i, j, k)
// holds cyan, magenta, yellow and black at byte (i * 289 + j * 17 + k) * 4.
constexpr size_t kLutcmmGridNodes = 17;
constexpr size_t kLutcmmTableSize = kLutcmmGridNodes * kLutcmmGridNodes * kLutcmmGridNodes * 4;
extern const unsigned char lutcmmLUTTableImage[kLutcmmTableSize];

// One cache entry: the three complements, the four results, one spare byte.
struct LutcmmCacheEntry {
    unsigned char key[3];
    unsigned char result[4];
    unsigned char unused;
};
static_assert(sizeof(LutcmmCacheEntry) == 8, "cache entries are 8 bytes");

// Indexed by the low five bits of each complement, red's highest. Zero at
// start: entry 0 then holds white (key 0, 0, 0 -> 0, 0, 0, 0), which is what
// the grid gives for white, so the initial contents are never wrong.
constexpr size_t kLutcmmCacheEntries = 32768;
extern LutcmmCacheEntry lutcmm_ImageCache[kLutcmmCacheEntries];

// With channelCount 1 copies input[0] to output[0] and leaves the cache
// alone. Otherwise reads red, green, blue from input and writes cyan,
// magenta, yellow, black to output.
void lutcmm_ColorMap(unsigned char* input, unsigned char* output, unsigned char channelCount);
