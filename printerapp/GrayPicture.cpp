/*
 * Makes a grey picture's pixels square. The coarser axis is stretched to the finer resolution by
 * nearest-neighbour sampling, provided the result stays within the given side and byte limits.
 */
#include "printerapp/GrayPicture.h"

#include <algorithm>
#include <utility>

bool GrayPicture::setResolution(int xPpi, int yPpi, int maxSide, size_t maxBytes) {
    // Out-of-range resolutions become 0. If either is unknown, or both are equal, nothing is
    // resampled and ppi is the common value or 0.
    if (xPpi < 1 || xPpi > kMaxPpi) xPpi = 0;
    if (yPpi < 1 || yPpi > kMaxPpi) yPpi = 0;
    if (xPpi == 0 || yPpi == 0 || xPpi == yPpi) {
        ppi = xPpi == yPpi ? xPpi : 0;
        return true;
    }
    const int finer = std::max(xPpi, yPpi);
    // For example, 300 x 600 ppi with width 100 gives finer 600, so the width becomes 200 and each
    // source column is used twice.
    const int64_t newWidth = int64_t(width) * finer / xPpi;
    const int64_t newHeight = int64_t(height) * finer / yPpi;
    // An oversized result returns false and leaves the pixels, size and ppi unchanged.
    if (newWidth > maxSide || newHeight > maxSide || size_t(newWidth) * newHeight > maxBytes) {
        return false;
    }
    std::vector<uint8_t> square(size_t(newWidth) * newHeight);
    for (int64_t y = 0; y < newHeight; ++y) {
        const uint8_t* source = pixels.data() + size_t(y * yPpi / finer) * width;
        uint8_t* row = square.data() + size_t(y) * newWidth;
        for (int64_t x = 0; x < newWidth; ++x) {
            row[x] = source[x * xPpi / finer];
        }
    }
    pixels = std::move(square);
    width = static_cast<int>(newWidth);
    height = static_cast<int>(newHeight);
    ppi = finer;
    return true;
}
