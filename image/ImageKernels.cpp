#include "image/ImageKernels.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

uint64_t load64(const uint8_t* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof(word));
    return word;
}

void store64(uint8_t* bytes, uint64_t word) {
    std::memcpy(bytes, &word, sizeof(word));
}

// Quarter turns are block transposes: a block of source rows is loaded (in
// reverse order for the clockwise turn), transposed in registers, and its
// columns stored as destination rows, `step` bytes apart.
#if defined(__SSE2__)

constexpr int kBlock = 16;

template <bool reverseRows>
void transposeBlock(const uint8_t* source, size_t sourceStride, uint8_t* destination,
                    ptrdiff_t step) {
    __m128i r[16];
    for (int k = 0; k < 16; ++k) {
        const int row = reverseRows ? 15 - k : k;
        r[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + row * sourceStride));
    }
    // Interleave ever wider units: bytes of row pairs, then 16-, 32- and
    // 64-bit groups, until each register holds one source column.
    __m128i t[16];
    for (int i = 0; i < 8; ++i) {
        t[2 * i] = _mm_unpacklo_epi8(r[2 * i], r[2 * i + 1]);
        t[2 * i + 1] = _mm_unpackhi_epi8(r[2 * i], r[2 * i + 1]);
    }
    for (int g = 0; g < 16; g += 4) {
        r[g] = _mm_unpacklo_epi16(t[g], t[g + 2]);
        r[g + 1] = _mm_unpackhi_epi16(t[g], t[g + 2]);
        r[g + 2] = _mm_unpacklo_epi16(t[g + 1], t[g + 3]);
        r[g + 3] = _mm_unpackhi_epi16(t[g + 1], t[g + 3]);
    }
    for (int h = 0; h < 16; h += 8) {
        for (int i = 0; i < 4; ++i) {
            t[h + 2 * i] = _mm_unpacklo_epi32(r[h + i], r[h + i + 4]);
            t[h + 2 * i + 1] = _mm_unpackhi_epi32(r[h + i], r[h + i + 4]);
        }
    }
    for (int i = 0; i < 8; ++i) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 2 * i * step),
                         _mm_unpacklo_epi64(t[i], t[i + 8]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + (2 * i + 1) * step),
                         _mm_unpackhi_epi64(t[i], t[i + 8]));
    }
}

#else

constexpr int kBlock = 8;

// Transposes an 8 x 8 byte matrix held as eight little-endian words (byte j of
// word i is element (i, j)) by swapping ever smaller off-diagonal blocks.
void transpose8x8(uint64_t (&rows)[8]) {
    for (int i = 0; i < 4; ++i) {
        uint64_t t = ((rows[i] >> 32) ^ rows[i + 4]) & 0x00000000FFFFFFFFull;
        rows[i] ^= t << 32;
        rows[i + 4] ^= t;
    }
    for (int i : {0, 1, 4, 5}) {
        uint64_t t = ((rows[i] >> 16) ^ rows[i + 2]) & 0x0000FFFF0000FFFFull;
        rows[i] ^= t << 16;
        rows[i + 2] ^= t;
    }
    for (int i : {0, 2, 4, 6}) {
        uint64_t t = ((rows[i] >> 8) ^ rows[i + 1]) & 0x00FF00FF00FF00FFull;
        rows[i] ^= t << 8;
        rows[i + 1] ^= t;
    }
}

template <bool reverseRows>
void transposeBlock(const uint8_t* source, size_t sourceStride, uint8_t* destination,
                    ptrdiff_t step) {
    uint64_t words[8];
    for (int k = 0; k < 8; ++k) {
        words[k] = load64(source + (reverseRows ? 7 - k : k) * sourceStride);
    }
    transpose8x8(words);
    for (int j = 0; j < 8; ++j) {
        store64(destination + j * step, words[j]);
    }
}

#endif

// Tiles of 64 x 64 source bytes keep both the rows read and the rows written
// in the first-level cache.
constexpr int kTile = 64;

}  // namespace

std::vector<uint8_t> zeroedBuffer(size_t size) {
    std::vector<uint8_t> buffer;
#if defined(MADV_HUGEPAGE)
    constexpr size_t kHugePageWorthy = size_t(4) << 20;
    constexpr uintptr_t kPageMask = 4095;
    if (size >= kHugePageWorthy) {
        buffer.reserve(size);
        const uintptr_t begin =
            (reinterpret_cast<uintptr_t>(buffer.data()) + kPageMask) & ~kPageMask;
        const uintptr_t end = (reinterpret_cast<uintptr_t>(buffer.data()) + size) & ~kPageMask;
        // Only advice: without huge pages the buffer works the same.
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
#endif
    buffer.resize(size);
    return buffer;
}

bool isAllZero(const uint8_t* bytes, size_t size) {
    constexpr size_t kWordsPerBlock = 32;
    constexpr size_t kBlockBytes = kWordsPerBlock * sizeof(uint64_t);
    size_t offset = 0;
    for (; offset + kBlockBytes <= size; offset += kBlockBytes) {
        uint64_t any = 0;
        for (size_t w = 0; w < kWordsPerBlock; ++w) {
            any |= load64(bytes + offset + w * sizeof(uint64_t));
        }
        if (any != 0) {
            return false;
        }
    }
    for (; offset < size; ++offset) {
        if (bytes[offset] != 0) {
            return false;
        }
    }
    return true;
}

void reverseBytes(uint8_t* bytes, size_t size) {
    if (size < 2) {
        return;
    }
    uint8_t* low = bytes;
    uint8_t* high = bytes + size;
    while (high - low >= 16) {
        high -= 8;
        uint64_t first = __builtin_bswap64(load64(low));
        uint64_t last = __builtin_bswap64(load64(high));
        store64(low, last);
        store64(high, first);
        low += 8;
    }
    std::reverse(low, high);
}

void rotatePlane90(const uint8_t* source, size_t sourceStride, int width, int height,
                   uint8_t* destination, size_t destinationStride) {
    // Destination row y is source column y read from the bottom row up.
    auto destinationAt = [&](int x, int y) { return destination + y * destinationStride + x; };
    auto sourceAt = [&](int x, int y) { return source + y * sourceStride + x; };
    const int fullRows = height - height % kBlock;
    const int fullColumns = width - width % kBlock;
    for (int tileRow = 0; tileRow < fullRows; tileRow += kTile) {
        const int tileRowEnd = std::min(tileRow + kTile, fullRows);
        for (int tileColumn = 0; tileColumn < fullColumns; tileColumn += kTile) {
            const int tileColumnEnd = std::min(tileColumn + kTile, fullColumns);
            for (int row = tileRow; row < tileRowEnd; row += kBlock) {
                for (int column = tileColumn; column < tileColumnEnd; column += kBlock) {
                    transposeBlock<true>(sourceAt(column, row), sourceStride,
                                         destinationAt(height - kBlock - row, column),
                                         static_cast<ptrdiff_t>(destinationStride));
                }
            }
        }
    }
    // The right-most columns and bottom rows that do not fill a block.
    for (int y = 0; y < height; ++y) {
        const int firstColumn = y < fullRows ? fullColumns : 0;
        for (int x = firstColumn; x < width; ++x) {
            *destinationAt(height - 1 - y, x) = *sourceAt(x, y);
        }
    }
}

void rotatePlane270(const uint8_t* source, size_t sourceStride, int width, int height,
                    uint8_t* destination, size_t destinationStride) {
    // Destination row y is source column width - 1 - y read from the top down.
    auto destinationAt = [&](int x, int y) { return destination + y * destinationStride + x; };
    auto sourceAt = [&](int x, int y) { return source + y * sourceStride + x; };
    const int fullRows = height - height % kBlock;
    const int fullColumns = width - width % kBlock;
    for (int tileRow = 0; tileRow < fullRows; tileRow += kTile) {
        const int tileRowEnd = std::min(tileRow + kTile, fullRows);
        for (int tileColumn = 0; tileColumn < fullColumns; tileColumn += kTile) {
            const int tileColumnEnd = std::min(tileColumn + kTile, fullColumns);
            for (int row = tileRow; row < tileRowEnd; row += kBlock) {
                for (int column = tileColumn; column < tileColumnEnd; column += kBlock) {
                    transposeBlock<false>(sourceAt(column, row), sourceStride,
                                          destinationAt(row, width - 1 - column),
                                          -static_cast<ptrdiff_t>(destinationStride));
                }
            }
        }
    }
    for (int y = 0; y < height; ++y) {
        const int firstColumn = y < fullRows ? fullColumns : 0;
        for (int x = firstColumn; x < width; ++x) {
            *destinationAt(y, width - 1 - x) = *sourceAt(x, y);
        }
    }
}
