// Centring a page image in a frame of another size, padding or cropping.

#include <algorithm>
#include <cstring>

#include "common/Logger.h"
#include "image/Image.h"
#include "image/ImageKernels.h"

void Image::cover(Image const& source) {
    if (!hasPixelData("cover") || !source.hasPixelData("cover")) {
        return;
    }
    // Runs are counted in pixels and bounded by both row lengths, so a
    // source whose rows carry padding never writes past a destination row.
    AxisSpan columns = centredSpan(source.width, width);
    columns.length = std::min({columns.length, source.bytesPerLine - columns.sourceStart,
                               bytesPerLine - columns.destinationStart});
    const AxisSpan rows = centredSpan(source.height, height);
    if (columns.length <= 0 || rows.length <= 0) {
        return;
    }
    const int planes = std::min(channels, source.channels);
    for (int plane = 0; plane < planes; ++plane) {
        const uint8_t* from = source.data.data() + plane * source.planeSize() +
                              static_cast<size_t>(rows.sourceStart) * source.bytesPerLine +
                              columns.sourceStart;
        uint8_t* to = data.data() + plane * planeSize() +
                      static_cast<size_t>(rows.destinationStart) * bytesPerLine +
                      columns.destinationStart;
        for (int row = 0; row < rows.length; ++row) {
            std::memcpy(to, from, static_cast<size_t>(columns.length));
            from += source.bytesPerLine;
            to += bytesPerLine;
        }
    }
}

namespace {

// Rows of every plane in a buffer: `rows` rows per plane, `stride` bytes apart.
struct PlaneLayout {
    size_t stride = 0;
    int rows = 0;
};

// Rewrites the planes of `buffer` from layout `from` to layout `to` in place.
// Destination row r of a plane takes the source row `rows` maps it to, with
// `columns` saying which bytes go where; every other destination byte becomes
// 0. Rows are rewritten first to last, or last to first when `backward`:
// first to last is safe when no destination row lies past its source row
// (rows are cropped or kept and rows get no longer), last to first in the
// opposite case. The caller splits any other change into two such passes.
void moveRows(uint8_t* buffer, int planes, PlaneLayout from, PlaneLayout to, AxisSpan rows,
              AxisSpan columns, bool backward) {
    const size_t total = static_cast<size_t>(planes) * static_cast<size_t>(to.rows);
    const size_t runEnd = static_cast<size_t>(columns.destinationStart + columns.length);
    for (size_t i = 0; i < total; ++i) {
        const size_t index = backward ? total - 1 - i : i;
        const size_t plane = index / static_cast<size_t>(to.rows);
        const int row = static_cast<int>(index % static_cast<size_t>(to.rows));
        uint8_t* destination = buffer + index * to.stride;
        if (row < rows.destinationStart || row >= rows.destinationStart + rows.length) {
            std::memset(destination, 0, to.stride);
            continue;
        }
        const size_t sourceRow =
            plane * static_cast<size_t>(from.rows) +
            static_cast<size_t>(row - rows.destinationStart + rows.sourceStart);
        std::memmove(destination + columns.destinationStart,
                     buffer + sourceRow * from.stride + columns.sourceStart,
                     static_cast<size_t>(columns.length));
        // The padding after the copy: the source row may have lain there.
        std::memset(destination, 0, static_cast<size_t>(columns.destinationStart));
        std::memset(destination + runEnd, 0, to.stride - runEnd);
    }
}

}  // namespace

void Image::fitInPlace(int targetWidth, int targetHeight) {
    AxisSpan columns = centredSpan(width, targetWidth);
    columns.length = std::max(0, std::min({columns.length, bytesPerLine - columns.sourceStart,
                                           targetWidth - columns.destinationStart}));
    AxisSpan rows = centredSpan(height, targetHeight);
    rows.length = std::max(rows.length, 0);
    const int planes = std::min(channels, channelNum(format));
    const PlaneLayout source{static_cast<size_t>(std::max(bytesPerLine, 0)), std::max(height, 0)};
    const PlaneLayout target{static_cast<size_t>(targetWidth), targetHeight};
    const AxisSpan sameRows{0, 0, source.rows};
    const AxisSpan wholeRows{0, 0, static_cast<int>(source.stride)};
    const bool rowsShrink = target.rows <= source.rows;
    const bool rowsNarrow = target.stride <= source.stride;

    // Room for every layout the passes go through; growing keeps the bytes.
    const size_t planesCount = static_cast<size_t>(std::max(planes, 0));
    const size_t middleSize =
        planesCount * (rowsShrink ? source.stride * target.rows : target.stride * source.rows);
    const size_t finalSize = static_cast<size_t>(channelNum(format)) * target.stride * target.rows;
    data.resize(std::max({data.size(), middleSize, finalSize}));

    if (planes > 0 && target.stride > 0 && target.rows > 0) {
        if (rowsShrink == rowsNarrow) {
            // Cropping both ways (or padding both ways) moves every row the
            // same way: one pass.
            moveRows(data.data(), planes, source, target, rows, columns, !rowsShrink);
        } else if (rowsShrink) {
            // Fewer rows, wider rows: drop the rows first, then widen.
            const PlaneLayout middle{source.stride, target.rows};
            moveRows(data.data(), planes, source, middle, rows, wholeRows, false);
            moveRows(data.data(), planes, middle, target, {0, 0, target.rows}, columns, true);
        } else {
            // More rows, narrower rows: narrow first, then spread the rows.
            const PlaneLayout middle{target.stride, source.rows};
            moveRows(data.data(), planes, source, middle, sameRows, columns, false);
            moveRows(data.data(), planes, middle, target, rows,
                     {0, 0, static_cast<int>(target.stride)}, true);
        }
    }
    data.resize(finalSize);
    if (channelNum(format) > planes) {
        // Planes the image did not have are blank.
        const size_t kept = planesCount * target.stride * target.rows;
        std::memset(data.data() + kept, 0, finalSize - kept);
    }
    width = targetWidth;
    height = targetHeight;
    bytesPerLine = targetWidth;
    channels = channelNum(format);
}

void Image::adjustTo(int const& targetWidth, int const& targetHeight) {
    Logger& log = Logger::instance();
    log.debug("Adjusting image from %dx%d to %dx%d", width, height, targetWidth, targetHeight);
    if (width == targetWidth && height == targetHeight) {
        log.warning("Image is already at the target size, no adjustment needed.");
        return;
    }
    if (targetWidth < 0 || targetHeight < 0) {
        log.warning("Invalid target size %dx%d, not adjusting", targetWidth, targetHeight);
        return;
    }
    if (!hasPixelData("adjustTo")) {
        return;
    }
    // Cropped or padded within the page's own buffer: a page never needs a
    // second one to be fitted. The result is a fresh frame: no parked file,
    // no raster (its memory is kept for the screening that follows).
    fitInPlace(targetWidth, targetHeight);
    Logger::instance().debug("Resized image to %dx%d, bytesPerLine=%d, format=%d", width, height,
                             bytesPerLine, static_cast<int>(format));
    tempFilePath.clear();
    savedToDisk = false;
    raster.clear();
    rasterWidth = 0;
    rasterHeight = 0;
    rasterBytesPerLine = 0;
    bandHeight = 0;
}
