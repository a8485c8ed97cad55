// Composing several page images onto one sheet.

#include <cstring>

#include "common/Logger.h"
#include "image/Image.h"
#include "image/LayoutGrid.h"

namespace {

// The page plane that fills a sheet plane, or -1 for none. Pages of the
// sheet's own format map plane to plane; between gray and CMYK only the
// black plane carries over.
int pagePlaneFor(int sheetPlane, const Image& sheet, const Image& page) {
    // Pages of the sheet's format copy plane to plane as long as the page has that plane. Across
    // formats only the last plane is matched. For example, a one-plane sheet and a four-plane page
    // give sheetBlack 0 and pageBlack 3, so sheet plane 0 is filled from page plane 3 and every
    // other sheet plane gets nothing.
    if (page.format == sheet.format) {
        return sheetPlane < page.channels ? sheetPlane : -1;
    }
    const int sheetBlack = sheet.channels - 1;
    const int pageBlack = page.channels - 1;
    return sheetPlane == sheetBlack && pageBlack >= 0 ? pageBlack : -1;
}

// The cell copy reads `height` rows of `width` bytes, `bytesPerLine` apart, from each plane. It
// can only stay inside `data` when the stride covers the width and the buffer covers dataSize.
bool holdsPixelData(const Image& image) {
    return image.channels > 0 && image.width > 0 && image.height > 0 &&
           image.bytesPerLine >= image.width && image.data.size() >= image.dataSize();
}

}  // namespace

// Gives the same cell size that nUp will use, so a caller can scale pages ahead of time. On a
// turned sheet the sides swap before dividing. Integer division drops the remainder: a sheet 1000
// wide with 3 columns gives cells 333 wide.
bool Image::nUpCellSize(int pagesPerSide, const Image& firstPage, int sheetWidth, int sheetHeight,
                        int& cellWidth, int& cellHeight) {
    if (!isSupportedPagesPerSide(pagesPerSide)) {
        return false;
    }
    const NUpSheetPlan plan =
        planNUpSheet(pagesPerSide, firstPage.width, firstPage.height, sheetWidth, sheetHeight);
    cellWidth = (plan.turnSheet ? sheetHeight : sheetWidth) / plan.grid.columns;
    cellHeight = (plan.turnSheet ? sheetWidth : sheetHeight) / plan.grid.rows;
    return cellWidth > 0 && cellHeight > 0;
}

bool Image::nUp(std::vector<Image>& images, int pagesPerSide, NUpLayout layout) {
    // The same composition without a source of further pages.
    return nUp(images, pagesPerSide, layout, nullptr);
}

// Every check comes before the sheet is touched. Then each page is scaled to its cell and copied
// plane by plane into the sheet. Each page's slot is emptied once it is drawn, and the list is
// cleared at the end.
bool Image::nUp(std::vector<Image>& images, int pagesPerSide, NUpLayout layout,
                const std::function<void(std::vector<Image>&)>& takeNext) {
    Logger& log = Logger::instance();
    log.info("Start N-Up with pagesPerSide=%d, layout=%d", pagesPerSide, toInt(layout));
    if (!isSupportedPagesPerSide(pagesPerSide)) {
        log.error("Unsupported pagesPerSide: %d", pagesPerSide);
        return false;
    }
    if (images.empty()) {
        log.error("No images to process");
        return false;
    }
    // Checked before anything changes, so a refused request leaves the
    // sheet and the pages as they were for the caller to print otherwise.
    if (!isKnownLayout(layout)) {
        log.error("Unsupported N-Up layout: %d", toInt(layout));
        return false;
    }
    const NUpSheetPlan plan =
        planNUpSheet(pagesPerSide, images.front().width, images.front().height, width, height);
    const size_t cellCount = static_cast<size_t>(plan.grid.columns) * plan.grid.rows;
    // Extra pages have no cell, so the request is refused rather than dropping pages silently.
    if (images.size() > cellCount) {
        log.error("Too many images for N-Up: %zu images for %zu cells", images.size(), cellCount);
        return false;
    }
    const int sheetWidth = plan.turnSheet ? height : width;
    const int sheetHeight = plan.turnSheet ? width : height;
    const int cellWidth = sheetWidth / plan.grid.columns;
    const int cellHeight = sheetHeight / plan.grid.rows;
    // A turned sheet gets new dimensions from resize below, so only an unturned sheet must already
    // hold its pixels.
    if (cellWidth < 1 || cellHeight < 1 || channels < 1 ||
        (!plan.turnSheet && !holdsPixelData(*this))) {
        log.error("N-Up sheet %dx%d (format %d) cannot hold a %dx%d grid", width, height,
                  static_cast<int>(format), plan.grid.columns, plan.grid.rows);
        return false;
    }

    if (plan.turnSheet) {
        // The sheet takes the turned sides, and its stride is set to the new width.
        resize(sheetWidth, sheetHeight, sheetWidth, format);
    }
    const size_t sheetStride = static_cast<size_t>(bytesPerLine);
    // Each page's memory goes back as soon as it is drawn, before the next
    // page is taken.
    auto releaseAndTakeNext = [&](size_t index) {
        images[index] = Image();
        // The callback runs only after the last page present is drawn and a cell is still free. It
        // gets the vector so it can append the next page.
        if (takeNext && index + 1 == images.size() && index + 1 < cellCount) {
            takeNext(images);
        }
    };
    // `images.size()` is read again on every pass, so pages that takeNext appends are drawn in the
    // same loop.
    for (size_t index = 0; index < images.size() && index < cellCount; ++index) {
        Image& page = images[index];
        if (page.width != cellWidth || page.height != cellHeight) {
            // With the aspect ratio kept, scaleTo is expected to frame the picture at exactly the
            // cell size. The check below still guards a page it could not bring there.
            page.scaleTo(cellWidth, cellHeight, true);
        }
        if (page.width != cellWidth || page.height != cellHeight || !holdsPixelData(page)) {
            // A page without pixels (one whose parked file was lost, say)
            // leaves its cell blank rather than stopping the sheet.
            log.error("N-Up page %zu has no usable pixel data, its cell stays blank", index + 1);
            releaseAndTakeNext(index);
            continue;
        }
        if (page.format != format) {
            log.warning("N-Up page %zu has format %d on a sheet of format %d, only black is kept",
                        index + 1, static_cast<int>(page.format), static_cast<int>(format));
        }
        // The layout decides the cell order; `left` and `top` are the cell's pixel offsets within
        // each sheet plane.
        const GridCell cell = nUpCellOf(static_cast<int>(index), layout, plan.grid);
        const size_t left = static_cast<size_t>(cell.column) * cellWidth;
        const size_t top = static_cast<size_t>(cell.row) * cellHeight;
        const size_t pageStride = static_cast<size_t>(page.bytesPerLine);
        for (int plane = 0; plane < channels; ++plane) {
            const int pagePlane = pagePlaneFor(plane, *this, page);
            if (pagePlane < 0) {
                continue;
            }
            const uint8_t* from = page.data.data() + pagePlane * page.planeSize();
            uint8_t* to = data.data() + plane * planeSize() + top * sheetStride + left;
            // Each of cellHeight rows copies cellWidth bytes. The page is advanced by its own
            // stride and the sheet by its own.
            for (int row = 0; row < cellHeight; ++row) {
                std::memcpy(to, from, static_cast<size_t>(cellWidth));
                from += pageStride;
                to += sheetStride;
            }
        }
        releaseAndTakeNext(index);
    }
    // Every slot is already empty; clearing hands back an empty list.
    images.clear();
    log.info("N-Up completed");
    return true;
}
