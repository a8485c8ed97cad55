/*
 * Turns an Image's pixel planes into a one-bit-per-pixel raster sized for banded output.
 * planRaster works out the raster geometry, and it must succeed before rasterize sizes the raster
 * buffer from it. Gray pages are screened straight into plane 0 by screenGrayRows. CMYK pages are
 * first folded into an interleaved RGB buffer by cmykPlanesToRgb, then screened by
 * ditherRasterProcess into packed planes. Those planes are then copied row by row into the wider,
 * padded raster lines. Each failure logs an error line and returns false.
 */
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "color/Halftone.h"
#include "common/Logger.h"
#include "image/Image.h"
#include "image/ImageKernels.h"

namespace {

// Lets unique_ptr free with std::free the malloc'd buffers it owns: the RGB copy and the planes
// that ditherRasterProcess hands back.
struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
using ScreenedPlanes = std::unique_ptr<unsigned char, FreeDeleter>;

// Smallest multiple of `multiple` not below `value`, for a positive multiple; e.g. roundUp(13, 4)
// = (13 + 3) / 4 * 4 = 16, while 16 stays 16.
int64_t roundUp(int64_t value, int64_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

// The colour screening reads red, green, blue triplets; a CMYK page is turned
// into them by folding black into each colorant: red = 255 - min(255, C + K).
std::unique_ptr<unsigned char, FreeDeleter> cmykPlanesToRgb(const Image& image) {
    const size_t width = static_cast<size_t>(image.width);
    const size_t height = static_cast<size_t>(image.height);
    // At least one byte is requested, so an empty page still gets a buffer; a null result
    // therefore means out of memory.
    std::unique_ptr<unsigned char, FreeDeleter> rgb(
        static_cast<unsigned char*>(std::malloc(std::max<size_t>(width * height * 3, 1))));
    if (!rgb) return rgb;
    const size_t planeSize = image.planeSize();
    const size_t bytesPerLine = static_cast<size_t>(image.bytesPerLine);
    unsigned char* out = rgb.get();
    for (size_t y = 0; y < height; ++y) {
        // Planes lie one after another, planeSize bytes apart: cyan at 0, the next two colorants
        // at 1 and 2 plane sizes, black at 3, and each row starts y * bytesPerLine into a plane.
        const uint8_t* cyan = image.data.data() + y * bytesPerLine;
        const uint8_t* black = cyan + 3 * planeSize;
        for (size_t x = 0; x < width; ++x) {
            for (size_t ink = 0; ink < 3; ++ink) {
                // Example: C = 200 and K = 100 give 300, which is clamped to 255, so red is 0; C =
                // 50 and K = 0 give red 205.
                const int amount = cyan[ink * planeSize + x] + black[x];
                *out++ = static_cast<unsigned char>(255 - std::min(amount, 255));
            }
        }
    }
    return rgb;
}

}  // namespace

// Computes geometry without allocating: bytes per row padded to lineAlignment, height padded to a
// multiple of bandRows. Example: width 1001, height 300, alignment 4, band 128 gives rowBytes 126,
// then 128 bytes per line, rasterWidth 1024 and rasterHeight 384.
bool Image::planRaster(int lineAlignment, int bandRows) {
    Logger& log = Logger::instance();
    if (lineAlignment <= 0 || bandRows <= 0 || width < 0 || height < 0) {
        log.error("Cannot rasterize: line alignment %d, band height %d, image %dx%d", lineAlignment,
                  bandRows, width, height);
        return false;
    }
    const int64_t rowBytes = (static_cast<int64_t>(width) + 7) / 8;
    const int64_t alignedRowBytes = roundUp(rowBytes, lineAlignment);
    const int64_t paddedHeight = roundUp(height, bandRows);
    // rasterWidth is bytes times 8, so the bound is checked on that product; 64-bit arithmetic
    // keeps the check itself from overflowing.
    if (alignedRowBytes * 8 > INT32_MAX || paddedHeight > INT32_MAX) {
        log.error("Cannot rasterize: raster of %lld bytes x %lld rows is too large",
                  static_cast<long long>(alignedRowBytes), static_cast<long long>(paddedHeight));
        return false;
    }
    // Members change only after every check passes, so a failed plan leaves the earlier geometry
    // in place.
    bandHeight = bandRows;
    rasterHeight = static_cast<int32_t>(paddedHeight);
    rasterBytesPerLine = static_cast<int32_t>(alignedRowBytes);
    rasterWidth = rasterBytesPerLine * 8;
    return true;
}

bool Image::rasterize(Quality quality, TonerSaveMode tonerSaveMode, int lineAlignment,
                      int bandRows) {
    Logger& log = Logger::instance();
    // Resampling comes first, so the plan and the screening both use the new width and height.
    if (quality == Quality::Fineness) to600Dpi();
    if (!planRaster(lineAlignment, bandRows)) {
        return false;
    }
    const int64_t rowBytes = (static_cast<int64_t>(width) + 7) / 8;
    const bool color = format == Format::Cmyk;
    // One raster plane per channel; a negative channel count gives an empty buffer here and is
    // rejected below.
    const size_t rasterSize = rasterPlaneSize() * static_cast<size_t>(std::max(channels, 0));
    try {
        if (color) {
            // The colour path writes only rowBytes of each page row, so the buffer starts all zero
            // to leave the padding white.
            raster.assign(rasterSize, 0);
        } else {
            // Every byte is written below: the screened rows, then the rows
            // under the page. The memory of an earlier page is reused.
            prepareBuffer(raster, rasterSize);
        }
    } catch (const std::bad_alloc&) {
        // The raster is left empty, so no bytes from an earlier page remain in it.
        raster.clear();
        log.error("Cannot rasterize: no memory for the raster of %dx%d", rasterWidth, rasterHeight);
        return false;
    }
    log.debug("Dither gray raster: image %dx%d, bytesPerLine=%d; raster %dx%d, bytesPerLine=%d",
              width, height, bytesPerLine, rasterWidth, rasterHeight, rasterBytesPerLine);

    // Checked after allocation; the raster is zeroed so that it holds a blank page rather than an
    // earlier page's bits.
    if (channels <= 0 || data.size() < dataSize() || bytesPerLine < width) {
        log.error(
            "Cannot rasterize: %zu bytes of pixel data for %d planes of %dx%d, "
            "bytesPerLine=%d",
            data.size(), channels, width, height, bytesPerLine);
        std::fill(raster.begin(), raster.end(), 0);
        log.error("Dithering failed");
        return false;
    }

    // On the gray path any nonzero quality selects Fineness screening; the colour path passes the
    // raw value on.
    const unsigned char screenQuality = static_cast<unsigned char>(quality);
    if (!color) {
        uint8_t* plane = rasterPlane(0);
        if (!screenGrayRows(data.data(), static_cast<size_t>(width), static_cast<size_t>(height),
                            static_cast<size_t>(bytesPerLine),
                            screenQuality ? Quality::Fineness : Quality::Normal,
                            static_cast<unsigned char>(tonerSaveMode), plane,
                            static_cast<size_t>(rasterBytesPerLine))) {
            std::fill(raster.begin(), raster.end(), 0);
            log.error("Dithering failed");
            return false;
        }
        // The rows under the page, and any further plane a gray image has no
        // samples for, are white.
        const size_t pageBytes = static_cast<size_t>(height) * rasterBytesPerLine;
        // Example: height 300 with 128 bytes per line gives 38400 screened bytes; everything after
        // them in the raster is cleared.
        std::memset(plane + pageBytes, 0, raster.size() - pageBytes);
        return true;
    }

    // Set by ditherRasterProcess on success, and owned from then on by `planes`, which frees it.
    unsigned char* screened = nullptr;
    auto rgb = cmykPlanesToRgb(*this);
    // The RGB buffer has no row padding, so its stride is width * 3.
    const bool screenedOk =
        rgb &&
        ditherRasterProcess(rgb.get(), 1, width, height, static_cast<unsigned long>(width) * 3,
                            screenQuality, static_cast<unsigned char>(tonerSaveMode), &screened);
    if (!screenedOk) {
        log.error("Dithering failed");
        return false;
    }
    ScreenedPlanes planes(screened);

    const size_t rowSize = static_cast<size_t>(rowBytes);
    const size_t screenedPlaneSize = rowSize * static_cast<size_t>(height);
    // Screened planes are packed: each row is rowBytes long and each plane is rowBytes * height,
    // with no alignment padding, so rows are copied one at a time into the wider raster lines.
    for (int plane = 0; plane < channels; ++plane) {
        const unsigned char* source = planes.get() + plane * screenedPlaneSize;
        uint8_t* target = rasterPlane(plane);
        for (int y = 0; y < height; ++y) {
            std::memcpy(target + static_cast<size_t>(y) * rasterBytesPerLine,
                        source + static_cast<size_t>(y) * rowSize, rowSize);
        }
    }
    return true;
}
