#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Byte kernels shared by the page image operations. They work on raw planes
// so that each can be measured and tested on its own.

// How one axis of a picture maps into a frame centred on it: where the copy
// starts in each and how many pixels it spans. A larger frame pads, a smaller
// one crops, both centred (odd remainders put the extra pixel after the picture).
struct AxisSpan {
    int sourceStart = 0;
    int destinationStart = 0;
    int length = 0;
};
AxisSpan centredSpan(int sourceExtent, int destinationExtent);

// A zero-filled buffer for new planes. A page-sized buffer is first
// reserved and asked to be backed by huge pages, so that touching it for the
// first time costs a few dozen page faults instead of thousands.
std::vector<uint8_t> zeroedBuffer(size_t size);

// Sizes a buffer whose every byte is about to be written: it grows without
// copying the bytes it held (a page-sized one is asked for huge pages, as
// zeroedBuffer does) and keeps its memory when it shrinks, so a buffer kept
// from page to page allocates nothing for a page of the same or a smaller size.
void prepareBuffer(std::vector<uint8_t>& buffer, size_t size);

// True when all `size` bytes are 0 (an empty range is all zero). Scans in
// 8-byte words and stops at the first block holding a non-zero byte.
bool isAllZero(const uint8_t* bytes, size_t size);

// Reverses `size` bytes in place.
void reverseBytes(uint8_t* bytes, size_t size);

// Copies a width x height block turned a quarter clockwise: destination pixel
// (x, y) = source pixel (y, height - 1 - x). The destination is height bytes
// wide. Strides are in bytes.
void rotatePlane90(const uint8_t* source, size_t sourceStride, int width, int height,
                   uint8_t* destination, size_t destinationStride);

// The counter-clockwise quarter turn: destination pixel (x, y) = source pixel
// (width - 1 - y, x).
void rotatePlane270(const uint8_t* source, size_t sourceStride, int width, int height,
                    uint8_t* destination, size_t destinationStride);

// Averages 2 x 2 samples: out[x] = (upper[2x] + upper[2x+1] + lower[2x] +
// lower[2x+1]) >> 2 for x below outWidth. `out` may be `upper` itself or lie
// before it: each result is stored after the samples it overwrites were read.
void halveRow(const uint8_t* upper, const uint8_t* lower, uint8_t* out, size_t outWidth);
