#include "image/ImageKernels.h"

#include <algorithm>
#include <cstring>

namespace {

uint64_t load64(const uint8_t* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof(word));
    return word;
}

void store64(uint8_t* bytes, uint64_t word) {
    std::memcpy(bytes, &word, sizeof(word));
}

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

// Tiles of 64 x 64 source bytes keep both the rows read and the rows written
// in the first-level cache.
constexpr int kTile = 64;
constexpr int kBlock = 8;

}  // namespace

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
                    uint64_t words[8];
                    for (int k = 0; k < kBlock; ++k) {
                        words[k] = load64(sourceAt(column, row + kBlock - 1 - k));
                    }
                    transpose8x8(words);
                    uint8_t* target = destinationAt(height - kBlock - row, column);
                    for (int j = 0; j < kBlock; ++j) {
                        store64(target + j * destinationStride, words[j]);
                    }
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
                    uint64_t words[8];
                    for (int k = 0; k < kBlock; ++k) {
                        words[k] = load64(sourceAt(column, row + k));
                    }
                    transpose8x8(words);
                    for (int j = 0; j < kBlock; ++j) {
                        store64(destinationAt(row, width - 1 - column - j), words[j]);
                    }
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
