/*
 * Converts RGB to CMYK by trilinear interpolation in the 17-node grid. Each result is kept in a
 * direct-mapped cache keyed by the three complements, and lutcmm_ColorMap calls interpolate only
 * on a cache miss.
 */
#include "color/ColorMap.h"

LutcmmCacheEntry lutcmm_ImageCache[kLutcmmCacheEntries];

namespace {

// Byte steps between neighbouring nodes along the red, green and blue complements: 289 nodes, 17
// nodes and one node, at four bytes per node.
constexpr int kNodeStride[3] = {289 * 4, 17 * 4, 4};

// Trilinear interpolation in the cell whose base node is (a, b, c) / 16.
void interpolate(int a, int b, int c, unsigned char* output) {
    const unsigned char* base = lutcmmLUTTableImage + (a >> 4) * kNodeStride[0] +
                                (b >> 4) * kNodeStride[1] + (c >> 4) * kNodeStride[2];
    // The high four bits pick the cell and the low four the position inside it. A complement of
    // 255 gives node 15 and fraction 15, so the upper corner, node 16, still lies inside the grid.
    const int fraction[3] = {a & 15, b & 15, c & 15};
    unsigned sum[4] = {0, 0, 0, 0};
    for (int corner = 0; corner < 8; ++corner) {
        int weight = 1;
        const unsigned char* node = base;
        for (int axis = 0; axis < 3; ++axis) {
            const bool upper = (corner >> (2 - axis)) & 1;
            weight *= upper ? fraction[axis] : 16 - fraction[axis];
            if (upper) node += kNodeStride[axis];
        }
        for (int ink = 0; ink < 4; ++ink) sum[ink] += weight * node[ink];
    }
    // The eight weights add up to 4096.
    for (int ink = 0; ink < 4; ++ink) output[ink] = static_cast<unsigned char>(sum[ink] >> 12);
}

}  // namespace

void lutcmm_ColorMap(unsigned char* input, unsigned char* output, unsigned char channelCount) {
    if (channelCount == 1) {
        output[0] = input[0];
        return;
    }
    const unsigned char a = 255 - input[0];
    const unsigned char b = 255 - input[1];
    const unsigned char c = 255 - input[2];
    // Colours that share the low five bits of every complement share an entry and evict each
    // other; pure red (complements 0, 255, 255) uses entry 31 << 5 | 31 = 1023.
    LutcmmCacheEntry& entry = lutcmm_ImageCache[(a & 31) << 10 | (b & 31) << 5 | (c & 31)];
    if (entry.key[0] != a || entry.key[1] != b || entry.key[2] != c) {
        interpolate(a, b, c, entry.result);
        entry.key[0] = a;
        entry.key[1] = b;
        entry.key[2] = c;
    }
    for (int ink = 0; ink < 4; ++ink) output[ink] = entry.result[ink];
}
