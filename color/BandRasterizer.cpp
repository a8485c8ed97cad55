/*
 * Feeds the band-by-band page output. start checks a gray Image, sizes one band buffer and starts
 * a GrayScreener for the page width. Each nextBand call then screens the next bandRows rows of the
 * image's samples into that buffer and fills any rows below the page with zeros. start must
 * succeed before nextBand is called, and the Image must stay alive and unchanged while its bands
 * are drawn.
 */
#include "color/BandRasterizer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/Logger.h"

bool BandRasterizer::start(Image& image, Quality quality, TonerSaveMode tonerSaveMode,
                           int lineAlignment, int bandRows) {
    Logger& log = Logger::instance();
    // Cleared first, so a failed start leaves no earlier page behind for nextBand.
    image_ = nullptr;
    if (!image.planRaster(lineAlignment, bandRows)) {
        return false;
    }
    log.debug("Dither gray raster: image %dx%d, bytesPerLine=%d; raster %dx%d, bytesPerLine=%d",
              image.width, image.height, image.bytesPerLine, image.rasterWidth, image.rasterHeight,
              image.rasterBytesPerLine);
    if (image.format != Image::Format::Gray || image.channels != 1 ||
        image.data.size() < image.dataSize() || image.bytesPerLine < image.width) {
        log.error(
            "Cannot rasterize: %zu bytes of pixel data for %d planes of %dx%d, "
            "bytesPerLine=%d",
            image.data.size(), image.channels, image.width, image.height, image.bytesPerLine);
        log.error("Dithering failed");
        return false;
    }
    try {
        // Every byte of a band is written by nextBand.
        band_.resize(image.bandSize());
    } catch (const std::bad_alloc&) {
        log.error("Cannot rasterize: no memory for a band of %dx%d", image.rasterWidth, bandRows);
        return false;
    }
    const unsigned char screenQuality = static_cast<unsigned char>(quality);
    // Any non-zero Quality value selects the Fineness screen; the toner-save mode is passed on as
    // its raw number.
    if (!screener_.start(screenQuality ? Quality::Fineness : Quality::Normal,
                         static_cast<unsigned char>(tonerSaveMode),
                         static_cast<size_t>(image.width))) {
        log.error("Dithering failed");
        return false;
    }
    image_ = &image;
    rowStride_ = static_cast<size_t>(image.rasterBytesPerLine);
    bandRows_ = bandRows;
    nextRow_ = 0;
    return true;
}

const uint8_t* BandRasterizer::nextBand() {
    const Image& image = *image_;
    // The rows left on the page, clamped to 0..bandRows: a 300-row page with 128-row bands gives
    // 128, 128 and 44 rows, then 0.
    const int rows = std::max(0, std::min(bandRows_, image.height - nextRow_));
    if (rows > 0) {
        screener_.screenRows(image.data.data() + static_cast<size_t>(nextRow_) * image.bytesPerLine,
                             static_cast<size_t>(image.bytesPerLine), static_cast<size_t>(rows),
                             band_.data(), rowStride_);
    }
    // The rows under the page are white.
    std::memset(band_.data() + static_cast<size_t>(rows) * rowStride_, 0,
                band_.size() - static_cast<size_t>(rows) * rowStride_);
    // Advances a full band even past the bottom, so later calls find no rows left and return
    // all-white bands.
    nextRow_ += bandRows_;
    return band_.data();
}
