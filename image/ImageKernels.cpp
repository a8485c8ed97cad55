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

AxisSpan centredSpan(int sourceExtent, int destinationExtent) {
    AxisSpan span;
    sourceExtent = std::max(sourceExtent, 0);
    destinationExtent = std::max(destinationExtent, 0);
    if (destinationExtent >= sourceExtent) {
        span.destinationStart = (destinationExtent - sourceExtent) / 2;
        span.length = sourceExtent;
    } else {
        span.sourceStart = (sourceExtent - destinationExtent) / 2;
        span.length = destinationExtent;
    }
    return span;
}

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

void prepareBuffer(std::vector<uint8_t>& buffer, size_t size) {
    if (size <= buffer.capacity()) {
        // New bytes within the capacity are zeroed by resize; there are
        // none when the buffer shrinks or keeps its size.
        buffer.resize(size);
        return;
    }
    // The old bytes are not worth keeping: let them go before the new
    // buffer is mapped, so the two are never held at once.
    std::vector<uint8_t>().swap(buffer);
    buffer = zeroedBuffer(size);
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

namespace {

// Both quarter turns walk the source in cache-sized tiles of blocks and store
// each transposed block where the turn puts it. Source pixel (column, row)
// goes to destination (height - 1 - row, column) when turning clockwise and
// to (row, width - 1 - column) when turning counter-clockwise.
template <bool clockwise>
void rotatePlane(const uint8_t* source, size_t sourceStride, int width, int height,
                 uint8_t* destination, size_t destinationStride) {
    auto sourceAt = [&](int column, int row) { return source + row * sourceStride + column; };
    auto destinationOf = [&](int column, int row) {
        return clockwise ? destination + column * destinationStride + (height - 1 - row)
                         : destination + (width - 1 - column) * destinationStride + row;
    };
    // A clockwise block is stored from its bottom source row, reading its
    // rows in reverse; a counter-clockwise one from its top row, its
    // columns landing on ever earlier destination rows.
    const ptrdiff_t step = clockwise ? static_cast<ptrdiff_t>(destinationStride)
                                     : -static_cast<ptrdiff_t>(destinationStride);
    const int fullRows = height - height % kBlock;
    const int fullColumns = width - width % kBlock;
    for (int tileRow = 0; tileRow < fullRows; tileRow += kTile) {
        const int tileRowEnd = std::min(tileRow + kTile, fullRows);
        for (int tileColumn = 0; tileColumn < fullColumns; tileColumn += kTile) {
            const int tileColumnEnd = std::min(tileColumn + kTile, fullColumns);
            for (int row = tileRow; row < tileRowEnd; row += kBlock) {
                for (int column = tileColumn; column < tileColumnEnd; column += kBlock) {
                    transposeBlock<clockwise>(
                        sourceAt(column, row), sourceStride,
                        destinationOf(column, clockwise ? row + kBlock - 1 : row), step);
                }
            }
        }
    }
    // The right-most columns and bottom rows that do not fill a block.
    for (int y = 0; y < height; ++y) {
        const int firstColumn = y < fullRows ? fullColumns : 0;
        for (int x = firstColumn; x < width; ++x) {
            *destinationOf(x, y) = *sourceAt(x, y);
        }
    }
}

}  // namespace

void rotatePlane90(const uint8_t* source, size_t sourceStride, int width, int height,
                   uint8_t* destination, size_t destinationStride) {
    rotatePlane<true>(source, sourceStride, width, height, destination, destinationStride);
}

void rotatePlane270(const uint8_t* source, size_t sourceStride, int width, int height,
                    uint8_t* destination, size_t destinationStride) {
    rotatePlane<false>(source, sourceStride, width, height, destination, destinationStride);
}

void halveRow(const uint8_t* upper, const uint8_t* lower, uint8_t* out, size_t outWidth) {
    size_t x = 0;
#if defined(__SSE2__)
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    // Each 16-bit lane sums a horizontal pair of both rows; 32 samples make
    // 16 results. Every load happens before the store that could overlap it.
    auto sums = [&](size_t at) {
        const __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + at));
        const __m128i bottom = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + at));
        const __m128i pairs = _mm_add_epi16(
            _mm_add_epi16(_mm_and_si128(top, lowBytes), _mm_srli_epi16(top, 8)),
            _mm_add_epi16(_mm_and_si128(bottom, lowBytes), _mm_srli_epi16(bottom, 8)));
        return _mm_srli_epi16(pairs, 2);
    };
    for (; x + 16 <= outWidth; x += 16) {
        const __m128i first = sums(2 * x);
        const __m128i second = sums(2 * x + 16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(first, second));
    }
#endif
    for (; x < outWidth; ++x) {
        const unsigned sum = upper[2 * x] + upper[2 * x + 1] + lower[2 * x] + lower[2 * x + 1];
        out[x] = static_cast<uint8_t>(sum >> 2);
    }
}
