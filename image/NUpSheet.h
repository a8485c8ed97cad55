#pragma once

#include <cstdint>

#include "image/Image.h"
#include "image/LayoutGrid.h"
#include "image/PictureMap.h"
#include "job/MediaTypes.h"

// An N-up sheet drawn one page at a time while the pages are read: each
// row of a page is sampled straight into the page's cell, just as
// Image::nUp scales the page into it, so neither a whole page nor its scaled
// copy is ever held. The sheet's memory is kept from one sheet to the next.
// Sheets are Gray, as the pages the job driver reads are.
class NUpSheet {
  public:
    // Sheets of sheetWidth x sheetHeight (at least 3 x 3) holding
    // pagesPerSide (2, 4 or 9) pages in the given reading order.
    NUpSheet(int pagesPerSide, NUpLayout layout, int sheetWidth, int sheetHeight);

    // Places the next page, of pageWidth x pageHeight, in its cell. The first
    // page of a sheet starts the sheet blank (turned, for two pages, when
    // its shape asks for it).
    void beginPage(int pageWidth, int pageHeight);
    // Draws row `row` of the page being placed (its samples, one byte each)
    // into every row of the cell that shows it.
    void drawRow(int row, const uint8_t* samples);
    // The page being placed is complete and keeps its cell.
    void endPage();
    // The page being placed will not be completed: its cell is blank again.
    void dropPage();

    // Pages completed on the sheet in the making.
    int pageCount() const { return pageCount_; }
    bool isFull() const { return pageCount_ == pagesPerSide_; }
    // The sheet with the pages completed so far, to be sent (the caller may
    // change or take it); the next page starts a new sheet.
    Image& finishSheet();

  private:
    void startSheet(int firstPageWidth, int firstPageHeight);

    int pagesPerSide_;
    NUpLayout layout_;
    int sheetWidth_;
    int sheetHeight_;
    Image sheet_;
    LayoutGrid grid_;
    int cellWidth_ = 0;
    int cellHeight_ = 0;
    int pageCount_ = 0;
    // The page being placed: its cell's top-left pixel and its sampling.
    bool pageOpen_ = false;
    int cellLeft_ = 0;
    int cellTop_ = 0;
    PictureMap map_;
};
