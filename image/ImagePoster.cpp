// Enlarging one page to a grid of sheets and cutting it into pieces.

#include <cstdint>
#include <cstring>

#include "common/Logger.h"
#include "image/Image.h"
#include "image/LayoutGrid.h"

// Checks the count, piece size and format, then brings the page to the size of the whole grid. It
// then cuts the pieces in row-major order, each into its own packed image.
std::vector<Image> Image::split(int pieceCount, int pieceWidth, int pieceHeight) {
    Logger& log = Logger::instance();
    log.debug("Splitting image into %d pages with each page size %dx%d", pieceCount, pieceWidth,
              pieceHeight);
    std::vector<Image> pieces;
    if (pieceCount < 1 || pieceCount > kMaxPosterPieces) {
        log.error("Unsupported pagesPerPoster: %d (1 to %d)", pieceCount, kMaxPosterPieces);
        return pieces;
    }
    if (pieceWidth < 1 || pieceHeight < 1) {
        log.error("Invalid poster page size: %dx%d", pieceWidth, pieceHeight);
        return pieces;
    }
    if (channels < 1) {
        log.error("Cannot split an image of unsupported format %d", static_cast<int>(format));
        return pieces;
    }
    const LayoutGrid grid = posterGrid(pieceCount, width, height);
    // A 2 x 2 grid of 1000 x 1400 pieces, for example, gives a 2000 x 2800 poster.
    const size_t totalWidth = static_cast<size_t>(grid.columns) * pieceWidth;
    const size_t totalHeight = static_cast<size_t>(grid.rows) * pieceHeight;
    // Both sides fit in 31 bits before they are multiplied, so the byte
    // count cannot wrap.
    const bool sidesFit = totalWidth <= INT32_MAX && totalHeight <= INT32_MAX;
    // The limit is divided by the plane count instead of the pixel count being multiplied, which
    // keeps the product from growing further.
    if (!sidesFit || totalWidth * totalHeight > kMaxPosterBytes / static_cast<size_t>(channels)) {
        log.error("Poster of %d pages of %dx%d exceeds the limit of %zu bytes", pieceCount,
                  pieceWidth, pieceHeight, kMaxPosterBytes);
        return pieces;
    }

    const int posterWidth = static_cast<int>(totalWidth);
    const int posterHeight = static_cast<int>(totalHeight);
    // Resampling happens only when the poster is larger on both sides; otherwise adjustTo alone is
    // asked to reach the poster size. The check below catches either one falling short.
    if (posterWidth > width && posterHeight > height) {
        scaleTo(posterWidth, posterHeight, true);
    } else {
        adjustTo(posterWidth, posterHeight);
    }
    // A page that could not be brought to the poster size (no pixel data,
    // for one) must not be cut: the pieces would read past its planes.
    if (width != posterWidth || height != posterHeight || bytesPerLine < width ||
        data.size() < dataSize()) {
        log.error("Cannot enlarge image to the poster size %dx%d", posterWidth, posterHeight);
        return pieces;
    }

    const size_t posterStride = static_cast<size_t>(bytesPerLine);
    pieces.reserve(static_cast<size_t>(pieceCount));
    for (int index = 0; index < pieceCount; ++index) {
        Image piece;
        // The piece's stride equals its width, so its rows are packed.
        piece.resize(pieceWidth, pieceHeight, pieceWidth, format);
        // With 3 columns, index 4 lands in column 1 and row 1, which gives offsets of pieceWidth
        // and pieceHeight.
        const int xOffset = (index % grid.columns) * pieceWidth;
        const int yOffset = (index / grid.columns) * pieceHeight;
        log.debug("Splitting page %d: xOffset=%d, yOffset=%d", index + 1, xOffset, yOffset);
        for (int plane = 0; plane < channels; ++plane) {
            // The piece starts at its offsets within this plane of the poster. The rows below step
            // by the poster's stride.
            const uint8_t* from = data.data() + plane * planeSize() +
                                  static_cast<size_t>(yOffset) * posterStride + xOffset;
            uint8_t* to = piece.data.data() + plane * piece.planeSize();
            for (int row = 0; row < pieceHeight; ++row) {
                std::memcpy(to, from, static_cast<size_t>(pieceWidth));
                from += posterStride;
                to += pieceWidth;
            }
        }
        pieces.push_back(std::move(piece));
    }
    return pieces;
}
