// Cutting poster pieces one at a time, straight from the page.

#include "image/PosterPieces.h"

#include <cstring>

#include "common/Logger.h"

bool PosterPieces::plan(int pieceCount, int pageWidth, int pageHeight, int pieceWidth,
                        int pieceHeight) {
    Logger& log = Logger::instance();
    log.debug("Splitting image into %d pages with each page size %dx%d", pieceCount, pieceWidth,
              pieceHeight);
    count_ = 0;
    if (pieceCount < 1 || pieceCount > Image::kMaxPosterPieces) {
        log.error("Unsupported pagesPerPoster: %d (1 to %d)", pieceCount, Image::kMaxPosterPieces);
        return false;
    }
    if (pieceWidth < 1 || pieceHeight < 1) {
        log.error("Invalid poster page size: %dx%d", pieceWidth, pieceHeight);
        return false;
    }
    const LayoutGrid grid = posterGrid(pieceCount, pageWidth, pageHeight);
    const size_t totalWidth = static_cast<size_t>(grid.columns) * pieceWidth;
    const size_t totalHeight = static_cast<size_t>(grid.rows) * pieceHeight;
    // The same bound as a poster enlarged whole, so that the same posters print.
    const bool sidesFit = totalWidth <= INT32_MAX && totalHeight <= INT32_MAX;
    if (!sidesFit || totalWidth * totalHeight > Image::kMaxPosterBytes) {
        log.error("Poster of %d pages of %dx%d exceeds the limit of %zu bytes", pieceCount,
                  pieceWidth, pieceHeight, Image::kMaxPosterBytes);
        return false;
    }
    const int posterWidth = static_cast<int>(totalWidth);
    const int posterHeight = static_cast<int>(totalHeight);
    if (posterWidth > pageWidth && posterHeight > pageHeight) {
        if (posterWidth >= Image::kMaxScaledSide || posterHeight >= Image::kMaxScaledSide) {
            log.error("Cannot enlarge image to the poster size %dx%d", posterWidth, posterHeight);
            return false;
        }
        map_ = PictureMap::scaled(pageWidth, pageHeight, posterWidth, posterHeight, true);
    } else {
        map_ = PictureMap::centred(pageWidth, pageHeight, posterWidth, posterHeight);
    }
    count_ = pieceCount;
    pieceWidth_ = pieceWidth;
    pieceHeight_ = pieceHeight;
    grid_ = grid;
    return true;
}

bool PosterPieces::cut(int index, const RowSource& pageRow, Image& piece) const {
    const int xOffset = (index % grid_.columns) * pieceWidth_;
    const int yOffset = (index / grid_.columns) * pieceHeight_;
    Logger::instance().debug("Splitting page %d: xOffset=%d, yOffset=%d", index + 1, xOffset,
                             yOffset);
    // Every byte is written below.
    piece.reshape(pieceWidth_, pieceHeight_, pieceWidth_, Image::Format::Gray);
    const size_t stride = static_cast<size_t>(pieceWidth_);
    uint8_t* out = piece.data.data();
    int previousRow = -1;
    for (int y = 0; y < pieceHeight_; ++y, out += stride) {
        const int row = map_.sourceRow(yOffset + y);
        if (row < 0) {
            std::memset(out, 0, stride);
        } else if (row == previousRow) {
            // An enlarged page shows one row several times.
            std::memcpy(out, out - stride, stride);
        } else {
            const uint8_t* samples = pageRow(row);
            if (samples == nullptr) {
                return false;
            }
            map_.sampleRow(samples, xOffset, pieceWidth_, out);
        }
        previousRow = row;
    }
    return true;
}
