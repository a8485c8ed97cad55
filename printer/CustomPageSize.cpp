/*
 * Derives the Custom sheet size from a raster's dimensions and writes it into the shared
 * gPageSizeAreaTable row. It then reports the job's page size to the printer, either as a PJL
 * CUSTOMSIZE line in millimetres or as a binary command. calculateCustomPageSize must run before
 * either writer, because both read the table row for job_.pageSize and only the Custom row is
 * recomputed here. The raster is brought to 600 dpi, the margins are added, and the result is
 * clamped to the limits for the job's paper source.
 */
#include <algorithm>
#include <cstdint>
#include <limits>

#include "common/Helpers.h"
#include "common/Logger.h"
#include "job/MediaTables.h"
#include "printer/Printer.h"

namespace {

const int kTableDpi = 600;

// This only matters for sizes beyond 32 bits, which then saturate instead of wrapping.
int32_t clampToInt32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// The sheet area of a page size; a size without a row counts as 0 x 0.
PageArea pageArea(PageSize size) {
    auto row = gPageSizeAreaTable.find(size);
    return row != gPageSizeAreaTable.end() ? row->second : PageArea{};
}

}  // namespace

void Printer::calculateCustomPageSize(int imageWidth, int imageHeight) {
    Logger& log = Logger::instance();
    // This is a reference, so every assignment below updates the shared table row directly.
    PageArea& custom = gPageSizeAreaTable[PageSize::Custom];

    // Rasters above 600 dpi have twice the pixels; the margins are 600-dpi
    // values already. Summed in 64 bits so a huge page cannot wrap around.
    int64_t width = imageWidth;
    int64_t height = imageHeight;
    // Any resolution other than Dpi600, Fineness included, halves the raster with truncation. A
    // 9921-pixel width becomes 4960, and with 100-pixel left and right margins the Custom width is
    // 5160.
    if (job_.resolution != Resolution::Dpi600) {
        width /= 2;
        height /= 2;
    }
    width += static_cast<int64_t>(job_.margin.left) + job_.margin.right;
    height += static_cast<int64_t>(job_.margin.top) + job_.margin.bottom;
    custom.width = clampToInt32(width);
    custom.height = clampToInt32(height);

    auto minimum = gMinCustomPageAreaTable.find(job_.paperSource);
    if (minimum != gMinCustomPageAreaTable.end()) {
        if (custom.width < minimum->second.width) {
            custom.width = minimum->second.width;
            log.info("Custom page width is less than minimum, corrected to %d pixel", custom.width);
        }
        if (custom.height < minimum->second.height) {
            custom.height = minimum->second.height;
            log.info("Custom page height is less than minimum, corrected to %d pixel",
                     custom.height);
        }
    }
    // The maximum is applied after the minimum, so it wins when a source's minimum exceeds its
    // maximum.
    auto maximum = gMaxCustomPageAreaTable.find(job_.paperSource);
    if (maximum != gMaxCustomPageAreaTable.end()) {
        if (custom.width > maximum->second.width) {
            custom.width = maximum->second.width;
            log.info("Custom page width is greater than maximum, corrected to %d pixel",
                     custom.width);
        }
        if (custom.height > maximum->second.height) {
            custom.height = maximum->second.height;
            log.info("Custom page height is greater than maximum, corrected to %d pixel",
                     custom.height);
        }
    }
    log.info("Calculate custom page size: width=%d pixel, height=%d pixel", custom.width,
             custom.height);
}

void Printer::calculateCustomPageSize(const Image& image) {
    calculateCustomPageSize(image.width, image.height);
}

void Printer::writeCustomMediaSize() {
    const PageArea area = pageArea(job_.pageSize);
    writePrintData("@PJL SET CUSTOMSIZE=" + std::to_string(pixelToMm(area.width, kTableDpi)) + "," +
                   std::to_string(pixelToMm(area.height, kTableDpi)) + "\n");
}

void Printer::writeGdiCustomMediaSize() {
    const PageArea area = pageArea(job_.pageSize);
    // Sent as one command byte followed by the width and height in millimetres, each as a 32-bit
    // big-endian value.
    const uint32_t widthMm = static_cast<uint32_t>(pixelToMm(area.width, kTableDpi));
    const uint32_t heightMm = static_cast<uint32_t>(pixelToMm(area.height, kTableDpi));
    const unsigned char bytes[9] = {
        0x33,
        static_cast<unsigned char>(widthMm >> 24),
        static_cast<unsigned char>(widthMm >> 16),
        static_cast<unsigned char>(widthMm >> 8),
        static_cast<unsigned char>(widthMm),
        static_cast<unsigned char>(heightMm >> 24),
        static_cast<unsigned char>(heightMm >> 16),
        static_cast<unsigned char>(heightMm >> 8),
        static_cast<unsigned char>(heightMm),
    };
    writePrintData(bytes, sizeof bytes);
}
