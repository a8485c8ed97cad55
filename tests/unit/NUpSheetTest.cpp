// N-up sheets drawn row by row while their pages are read compose the same
// sheet as Image::nUp composes from whole pages, and a sheet kept from sheet
// to sheet shows nothing of the sheet before it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/Image.h"
#include "image/NUpSheet.h"
#include "tests/unit/ImageTestSupport.h"
#include "tests/unit/LayoutTestSupport.h"

namespace {

using image_test::patternSamples;
using layout_test::flatImage;

Image patternPage(int width, int height, unsigned seed) {
    return image_test::grayImage(width, height,
                                 patternSamples(static_cast<size_t>(width) * height, seed));
}

// Draws every page on `sheet` row by row, as the job driver does while it
// reads them.
void drawPages(NUpSheet& sheet, const std::vector<Image>& pages) {
    for (const Image& page : pages) {
        sheet.beginPage(page.width, page.height);
        for (int y = 0; y < page.height; ++y) {
            sheet.drawRow(y, page.data.data() + static_cast<size_t>(y) * page.bytesPerLine);
        }
        sheet.endPage();
    }
}

// The sheet Image::nUp composes from the same pages.
Image composed(std::vector<Image> pages, int pagesPerSide, NUpLayout layout, int sheetWidth,
               int sheetHeight) {
    Image sheet = flatImage(sheetWidth, sheetHeight, {0});
    EXPECT_TRUE(sheet.nUp(pages, pagesPerSide, layout));
    return sheet;
}

void expectSameSheet(const Image& actual, const Image& expected) {
    ASSERT_EQ(actual.width, expected.width);
    ASSERT_EQ(actual.height, expected.height);
    ASSERT_EQ(actual.bytesPerLine, expected.bytesPerLine);
    EXPECT_TRUE(actual.data == expected.data);
}

struct SheetCase {
    const char* name;
    int pagesPerSide;
    int pageCount;
    int pageWidth;
    int pageHeight;
    int sheetWidth;
    int sheetHeight;
};

TEST(NUpSheetTest, DrawnRowByRowComposesAsImageNUpInEveryLayout) {
    const SheetCase cases[] = {
        {"portrait pages 2-up turn the sheet", 2, 2, 120, 170, 200, 301},
        {"landscape pages 2-up stack", 2, 2, 170, 120, 200, 301},
        {"landscape pages 2-up on a square sheet", 2, 2, 170, 120, 200, 200},
        {"4-up shrinks", 4, 4, 120, 170, 201, 301},
        {"4-up enlarges small pages", 4, 4, 31, 17, 201, 301},
        {"9-up of pages of exactly the cell size", 9, 9, 66, 100, 200, 301},
        {"9-up, a last sheet of four pages", 9, 4, 120, 170, 200, 301},
    };
    for (const SheetCase& c : cases) {
        for (int layout = 0; layout <= 7; ++layout) {
            SCOPED_TRACE(std::string(c.name) + ", layout " + std::to_string(layout));
            std::vector<Image> pages;
            for (int i = 0; i < c.pageCount; ++i) {
                pages.push_back(patternPage(c.pageWidth, c.pageHeight, i + 1));
            }
            NUpSheet sheet(c.pagesPerSide, static_cast<NUpLayout>(layout), c.sheetWidth,
                           c.sheetHeight);
            drawPages(sheet, pages);
            EXPECT_EQ(sheet.pageCount(), c.pageCount);
            EXPECT_EQ(sheet.isFull(), c.pageCount == c.pagesPerSide);
            expectSameSheet(sheet.finishSheet(),
                            composed(pages, c.pagesPerSide, static_cast<NUpLayout>(layout),
                                     c.sheetWidth, c.sheetHeight));
        }
    }
}

TEST(NUpSheetTest, AReusedSheetShowsNothingOfTheSheetBefore) {
    // A full sheet of inked pages, sent (the page output changes the sheet
    // it is given), then sheets of fewer, smaller or other-shaped pages in
    // the same memory: every cell they leave free is blank.
    NUpSheet sheet(4, NUpLayout::LeftToRightTopToBottom, 201, 301);
    const std::vector<Image> full(4, flatImage(120, 170, {255}));
    drawPages(sheet, full);
    Image& first = sheet.finishSheet();
    std::fill(first.data.begin(), first.data.end(), 0xAA);  // as a page output might leave it

    const std::vector<Image> laterSheets[] = {
        {patternPage(120, 170, 7)},
        {patternPage(30, 20, 8), patternPage(200, 90, 9)},
    };
    for (const std::vector<Image>& pages : laterSheets) {
        SCOPED_TRACE(std::to_string(pages.size()) + " pages");
        drawPages(sheet, pages);
        expectSameSheet(sheet.finishSheet(),
                        composed(pages, 4, NUpLayout::LeftToRightTopToBottom, 201, 301));
    }

    // Two-up: a turned sheet after one that was not, and back again.
    NUpSheet twoUp(2, NUpLayout::RightToLeftBottomToTop, 200, 301);
    const std::vector<Image> shapes[] = {
        {flatImage(170, 120, {255}), flatImage(170, 120, {255})},
        {patternPage(120, 170, 3)},
        {patternPage(170, 120, 4)},
    };
    for (const std::vector<Image>& pages : shapes) {
        drawPages(twoUp, pages);
        expectSameSheet(twoUp.finishSheet(),
                        composed(pages, 2, NUpLayout::RightToLeftBottomToTop, 200, 301));
    }
}

TEST(NUpSheetTest, APageDroppedHalfWayLeavesItsCellBlank) {
    NUpSheet sheet(4, NUpLayout::LeftToRightTopToBottom, 201, 301);
    const Image whole = patternPage(120, 170, 1);
    drawPages(sheet, {whole});
    // The second page's rows end after half of them.
    const Image partial = flatImage(120, 170, {255});
    sheet.beginPage(partial.width, partial.height);
    for (int y = 0; y < partial.height / 2; ++y) {
        sheet.drawRow(y, partial.data.data() + static_cast<size_t>(y) * partial.bytesPerLine);
    }
    sheet.dropPage();

    EXPECT_EQ(sheet.pageCount(), 1);
    expectSameSheet(sheet.finishSheet(),
                    composed({whole}, 4, NUpLayout::LeftToRightTopToBottom, 201, 301));
}

TEST(NUpSheetTest, APageSkippedAsBlankGivesItsPlaceToTheNext) {
    // A blank two-up first page of the other shape is drawn, then skipped:
    // the page after it decides the sheet's shape.
    NUpSheet sheet(2, NUpLayout::LeftToRightTopToBottom, 200, 301);
    const Image blank = flatImage(120, 170, {0});
    sheet.beginPage(blank.width, blank.height);
    for (int y = 0; y < blank.height; ++y) {
        sheet.drawRow(y, blank.data.data() + static_cast<size_t>(y) * blank.bytesPerLine);
    }
    const Image landscape = patternPage(170, 120, 5);
    drawPages(sheet, {landscape});

    EXPECT_EQ(sheet.pageCount(), 1);
    expectSameSheet(sheet.finishSheet(),
                    composed({landscape}, 2, NUpLayout::LeftToRightTopToBottom, 200, 301));
}

}  // namespace
