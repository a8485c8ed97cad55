// Centring a page image in a frame of another size, padding or cropping.

#include <algorithm>
#include <cstring>

#include "common/Logger.h"
#include "image/Image.h"

namespace {

// How one axis of a source maps into a destination: where the copy starts in
// each and how many pixels it spans. A larger destination pads, a smaller one
// crops, both centred (odd remainders put the extra pixel after the picture).
struct AxisSpan {
    int sourceStart = 0;
    int destinationStart = 0;
    int length = 0;
};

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

}  // namespace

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
    Image framed;
    framed.resize(targetWidth, targetHeight, targetWidth, format);
    framed.cover(*this);
    *this = std::move(framed);
}
