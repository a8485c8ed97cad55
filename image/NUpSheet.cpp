// An N-up sheet drawn page by page as the pages are read.

#include "image/NUpSheet.h"

#include <cstring>

NUpSheet::NUpSheet(int pagesPerSide, NUpLayout layout, int sheetWidth, int sheetHeight)
    : pagesPerSide_(pagesPerSide),
      layout_(layout),
      sheetWidth_(sheetWidth),
      sheetHeight_(sheetHeight) {}

void NUpSheet::startSheet(int firstPageWidth, int firstPageHeight) {
    const NUpSheetPlan plan =
        planNUpSheet(pagesPerSide_, firstPageWidth, firstPageHeight, sheetWidth_, sheetHeight_);
    const int width = plan.turnSheet ? sheetHeight_ : sheetWidth_;
    const int height = plan.turnSheet ? sheetWidth_ : sheetHeight_;
    // Blank again in the memory of the sheet before.
    sheet_.resize(width, height, width, Image::Format::Gray);
    grid_ = plan.grid;
    cellWidth_ = width / grid_.columns;
    cellHeight_ = height / grid_.rows;
}

void NUpSheet::beginPage(int pageWidth, int pageHeight) {
    if (pageCount_ == 0) {
        // Also for a page that takes the place of one skipped as blank: the
        // first page decides how two pages share the sheet.
        startSheet(pageWidth, pageHeight);
    }
    const GridCell cell = nUpCellOf(pageCount_, layout_, grid_);
    cellLeft_ = cell.column * cellWidth_;
    cellTop_ = cell.row * cellHeight_;
    map_ = PictureMap::scaled(pageWidth, pageHeight, cellWidth_, cellHeight_, true);
    pageOpen_ = true;
}

void NUpSheet::drawRow(int row, const uint8_t* samples) {
    int first = 0;
    int end = 0;
    map_.frameRowsOf(row, first, end);
    const size_t stride = static_cast<size_t>(sheet_.bytesPerLine);
    uint8_t* cellRow = sheet_.data.data() + static_cast<size_t>(cellTop_ + first) * stride +
                       static_cast<size_t>(cellLeft_);
    for (int y = first; y < end; ++y, cellRow += stride) {
        if (y > first) {
            // An enlarged page shows one row several times.
            std::memcpy(cellRow, cellRow - stride, static_cast<size_t>(cellWidth_));
        } else {
            map_.sampleRow(samples, 0, cellWidth_, cellRow);
        }
    }
}

void NUpSheet::endPage() {
    if (pageOpen_) {
        pageOpen_ = false;
        ++pageCount_;
    }
}

void NUpSheet::dropPage() {
    if (!pageOpen_) {
        return;
    }
    pageOpen_ = false;
    const size_t stride = static_cast<size_t>(sheet_.bytesPerLine);
    uint8_t* cellRow = sheet_.data.data() + static_cast<size_t>(cellTop_) * stride +
                       static_cast<size_t>(cellLeft_);
    for (int y = 0; y < cellHeight_; ++y, cellRow += stride) {
        std::memset(cellRow, 0, static_cast<size_t>(cellWidth_));
    }
}

Image& NUpSheet::finishSheet() {
    pageOpen_ = false;
    pageCount_ = 0;
    return sheet_;
}
