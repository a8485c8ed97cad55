/*
 * Tests Image::nUp, which draws a list of pages into a grid of cells on the sheet image, here with
 * 2, 4 or 9 pages per side in eight layouts; for 2-up the sheet may turn to suit the pages. Each
 * page is a flat image whose level identifies it, and levelsIn and pixel read back which level
 * landed in each cell. On success the page list is consumed, while a refused request logs an error
 * and leaves sheet and pages as they were. An optional callback lets pages arrive one at a time as
 * earlier ones are drawn.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "image/Image.h"
#include "tests/unit/ImageTestSupport.h"
#include "tests/unit/LayoutTestSupport.h"

using image_test::LogCapture;
using image_test::pixel;
using layout_test::describe;
using layout_test::flatImage;
using layout_test::levelsIn;

namespace {

// Page i (0-based) is flat at this level, so each cell shows whose it is.
uint8_t levelOf(size_t page) {
    // Page 0 gets level 20 and page 8 gets 180. Every level is nonzero and distinct, so a blank
    // cell (0) or a misplaced page shows up, and the uint8_t cast holds up to page 11 (240).
    return static_cast<uint8_t>(20 * (page + 1));
}

std::vector<Image> flatPages(size_t count, int width, int height) {
    std::vector<Image> pages;
    for (size_t i = 0; i < count; ++i) {
        pages.push_back(flatImage(width, height, {levelOf(i)}));
    }
    return pages;
}

// Expected sheets, one string per layout: rows separated by '/', each
// character the 1-based page in that cell.
struct GridCase {
    int pagesPerSide;
    int pageWidth;
    int pageHeight;
    int expectedWidth;  // the sheet after composition, 90 x 126 unless turned
    int expectedHeight;
    std::vector<std::string> sheets;  // indexed by layout 0 .. 7
};

// For 2-up, portrait 50 x 70 pages turn the 90 x 126 sheet to 126 x 90, giving two 63 x 90 cells.
// 4-up cells are 45 x 63, and 9-up cells are 30 x 42.
const std::vector<GridCase> kGridCases = {
    // Portrait pages on a portrait sheet: the sheet turns, pages side by side.
    {2, 50, 70, 126, 90, {"12", "12", "21", "21", "12", "21", "12", "21"}},
    // Landscape pages on a portrait sheet: stacked.
    {2, 70, 50, 90, 126, {"1/2", "2/1", "1/2", "2/1", "1/2", "1/2", "2/1", "2/1"}},
    {4, 50, 70, 90, 126, {"12/34", "34/12", "21/43", "43/21", "13/24", "31/42", "24/13", "42/31"}},
    {9,
     50,
     70,
     90,
     126,
     {"123/456/789", "789/456/123", "321/654/987", "987/654/321", "147/258/369", "741/852/963",
      "369/258/147", "963/852/741"}},
};

// The text after the last slash is always pushed, so a sheet with no slash is a single row.
std::vector<std::string> rowsOf(const std::string& sheet) {
    std::vector<std::string> rows;
    size_t start = 0;
    for (size_t slash; (slash = sheet.find('/', start)) != std::string::npos; start = slash + 1) {
        rows.push_back(sheet.substr(start, slash - start));
    }
    rows.push_back(sheet.substr(start));
    return rows;
}

TEST(ImageNUpTest, EveryLayoutPutsEachPageInItsCell) {
    for (const GridCase& grid : kGridCases) {
        for (int layout = 0; layout < 8; ++layout) {
            const std::string& expected = grid.sheets[static_cast<size_t>(layout)];
            SCOPED_TRACE("pagesPerSide " + std::to_string(grid.pagesPerSide) + " page " +
                         std::to_string(grid.pageWidth) + "x" + std::to_string(grid.pageHeight) +
                         " layout " + std::to_string(layout) + " expected " + expected);
            Image sheet = flatImage(90, 126, {0});
            std::vector<Image> pages =
                flatPages(static_cast<size_t>(grid.pagesPerSide), grid.pageWidth, grid.pageHeight);

            // The loop index is cast straight to NUpLayout, so each sheets string follows the
            // enum's numeric order.
            ASSERT_TRUE(sheet.nUp(pages, grid.pagesPerSide, static_cast<NUpLayout>(layout)));

            // A successful nUp leaves the page vector empty.
            EXPECT_TRUE(pages.empty());
            ASSERT_EQ(sheet.width, grid.expectedWidth);
            ASSERT_EQ(sheet.height, grid.expectedHeight);
            // The composed gray sheet has no row padding.
            EXPECT_EQ(sheet.bytesPerLine, sheet.width);
            const std::vector<std::string> rows = rowsOf(expected);
            // Cell size is the sheet divided by the grid; for 9-up, 90 / 3 = 30 wide.
            const int cellWidth = sheet.width / static_cast<int>(rows[0].size());
            const int cellHeight = sheet.height / static_cast<int>(rows.size());
            for (size_t row = 0; row < rows.size(); ++row) {
                for (size_t column = 0; column < rows[row].size(); ++column) {
                    const size_t page = static_cast<size_t>(rows[row][column] - '1');
                    const int left = static_cast<int>(column) * cellWidth;
                    const int top = static_cast<int>(row) * cellHeight;
                    // Blank cells stay 0 and give an empty set, so exactly one level means the
                    // cell holds that page and nothing else.
                    const std::set<int> found =
                        levelsIn(sheet, 0, left, top, cellWidth, cellHeight);
                    EXPECT_EQ(found, std::set<int>{levelOf(page)})
                        << "cell (" << column << ", " << row << ") holds " << describe(found);
                    EXPECT_EQ(pixel(sheet, 0, left + cellWidth / 2, top + cellHeight / 2),
                              levelOf(page));
                }
            }
        }
    }
}

TEST(ImageNUpTest, TopLeftPixelOfEachPageLandsAtItsCellOrigin) {
    // Pages of exactly the cell size are copied unscaled, so a mark in the
    // top-left pixel shows the exact placement.
    Image sheet = flatImage(100, 140, {0});
    // Four 50 x 70 pages exactly fill the 2 x 2 cells of a 100 x 140 sheet.
    std::vector<Image> pages = flatPages(4, 50, 70);
    for (size_t i = 0; i < pages.size(); ++i) {
        pages[i].data[0] = static_cast<uint8_t>(200 + i);
    }

    ASSERT_TRUE(sheet.nUp(pages, 4, NUpLayout::RightToLeftBottomToTop));

    // RightToLeftBottomToTop starts at the bottom-right cell, whose origin is (50, 70), then moves
    // left and up.
    EXPECT_EQ(pixel(sheet, 0, 50, 70), 200);
    EXPECT_EQ(pixel(sheet, 0, 0, 70), 201);
    EXPECT_EQ(pixel(sheet, 0, 50, 0), 202);
    EXPECT_EQ(pixel(sheet, 0, 0, 0), 203);
    // The cell holds only the mark and the page level, so the page was copied unscaled.
    EXPECT_EQ(levelsIn(sheet, 0, 50, 70, 50, 70), (std::set<int>{levelOf(0), 200}));
}

TEST(ImageNUpTest, FewerPagesThanCellsLeaveTheRestBlank) {
    Image sheet = flatImage(100, 140, {0});
    std::vector<Image> pages = flatPages(3, 50, 70);

    ASSERT_TRUE(sheet.nUp(pages, 4, NUpLayout::LeftToRightTopToBottom));

    // In left-to-right, top-to-bottom order the third page lands bottom left at (0, 70), and the
    // fourth cell stays 0.
    EXPECT_EQ(levelsIn(sheet, 0, 0, 70, 50, 70), std::set<int>{levelOf(2)});
    EXPECT_TRUE(levelsIn(sheet, 0, 50, 70, 50, 70).empty());
}

TEST(ImageNUpTest, TwoUpTurnsTheSheetToSuitThePages) {
    struct Case {
        const char* name;
        int pageWidth, pageHeight, sheetWidth, sheetHeight;
        int expectedWidth, expectedHeight, columns, rows;
    };
    // Portrait pages leave both 600 x 801 and 801 x 600 sheets at 801 x 600, side by side.
    // Landscape pages turn a landscape sheet to 600 x 801 and stack. A square sheet, or square
    // pages, keeps the sheet's orientation.
    const Case cases[] = {
        {"portrait pages, portrait sheet", 400, 600, 600, 801, 801, 600, 2, 1},
        {"portrait pages, landscape sheet", 400, 600, 801, 600, 801, 600, 2, 1},
        {"landscape pages, square sheet", 600, 400, 600, 600, 600, 600, 2, 1},
        {"landscape pages, landscape sheet", 600, 400, 801, 600, 600, 801, 1, 2},
        {"square pages, portrait sheet", 300, 300, 600, 801, 600, 801, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image sheet = flatImage(c.sheetWidth, c.sheetHeight, {0});
        std::vector<Image> pages = flatPages(2, c.pageWidth, c.pageHeight);

        ASSERT_TRUE(sheet.nUp(pages, 2, NUpLayout::LeftToRightTopToBottom));

        ASSERT_EQ(sheet.width, c.expectedWidth);
        ASSERT_EQ(sheet.height, c.expectedHeight);
        const int cellWidth = sheet.width / c.columns;
        const int cellHeight = sheet.height / c.rows;
        // Sampling the centres of the first and last cells tells the two pages apart without
        // depending on exact cell boundaries.
        EXPECT_EQ(pixel(sheet, 0, cellWidth / 2, cellHeight / 2), levelOf(0));
        EXPECT_EQ(
            pixel(sheet, 0, sheet.width - 1 - cellWidth / 2, sheet.height - 1 - cellHeight / 2),
            levelOf(1));
    }
}

TEST(ImageNUpTest, TwoUpOnA600By801SheetLeavesTheOddColumnBlank) {
    Image sheet = flatImage(600, 801, {0});
    std::vector<Image> pages = flatPages(2, 400, 600);

    ASSERT_TRUE(sheet.nUp(pages, 2, NUpLayout::LeftToRightTopToBottom));

    // 801 / 2 truncates to 400-wide cells, so column 800 belongs to neither cell and stays blank.
    ASSERT_EQ(sheet.width, 801);
    ASSERT_EQ(sheet.height, 600);
    EXPECT_EQ(levelsIn(sheet, 0, 0, 0, 400, 600), std::set<int>{levelOf(0)});
    EXPECT_EQ(pixel(sheet, 0, 0, 0), levelOf(0));
    // 400 x 600 pages fill their cells exactly, corner to corner.
    EXPECT_EQ(pixel(sheet, 0, 399, 599), levelOf(0));
    EXPECT_EQ(levelsIn(sheet, 0, 400, 0, 400, 600), std::set<int>{levelOf(1)});
    EXPECT_EQ(pixel(sheet, 0, 400, 0), levelOf(1));
    EXPECT_EQ(pixel(sheet, 0, 799, 599), levelOf(1));
    EXPECT_TRUE(levelsIn(sheet, 0, 800, 0, 1, 600).empty());
}

TEST(ImageNUpTest, CmykPagesFillEveryPlaneOfACmykSheet) {
    Image sheet = flatImage(100, 140, {0, 0, 0, 0}, Image::Format::Cmyk);
    std::vector<Image> pages;
    pages.push_back(flatImage(50, 70, {11, 12, 13, 14}, Image::Format::Cmyk));
    pages.push_back(flatImage(50, 70, {21, 22, 23, 24}, Image::Format::Cmyk));

    // Two pages on four cells: the bottom row stays blank on every plane.
    ASSERT_TRUE(sheet.nUp(pages, 4, NUpLayout::LeftToRightTopToBottom));

    for (int plane = 0; plane < 4; ++plane) {
        SCOPED_TRACE("plane " + std::to_string(plane));
        // Each sheet plane takes the matching plane of its page, so page 1 shows 11 to 14 and page
        // 2 shows 21 to 24.
        EXPECT_EQ(levelsIn(sheet, plane, 0, 0, 50, 70), std::set<int>{11 + plane});
        EXPECT_EQ(levelsIn(sheet, plane, 50, 0, 50, 70), std::set<int>{21 + plane});
        EXPECT_TRUE(levelsIn(sheet, plane, 0, 70, 100, 70).empty());
    }
}

TEST(ImageNUpTest, GrayPageOnACmykSheetGoesToTheBlackPlane) {
    Image sheet = flatImage(100, 140, {0, 0, 0, 0}, Image::Format::Cmyk);
    std::vector<Image> pages = flatPages(1, 50, 70);

    ASSERT_TRUE(sheet.nUp(pages, 4, NUpLayout::LeftToRightTopToBottom));

    // Planes 0 and 2 stay blank, while the gray level goes to plane 3.
    EXPECT_TRUE(levelsIn(sheet, 0, 0, 0, 100, 140).empty());
    EXPECT_TRUE(levelsIn(sheet, 2, 0, 0, 100, 140).empty());
    EXPECT_EQ(levelsIn(sheet, 3, 0, 0, 100, 140), std::set<int>{levelOf(0)});
}

TEST(ImageNUpTest, APageWithoutPixelDataLeavesItsCellBlank) {
    LogCapture log;
    Image sheet = flatImage(100, 140, {0});
    std::vector<Image> pages = flatPages(2, 50, 70);
    pages[0].data.clear();  // as a page whose parked file was lost

    // An empty page does not fail the request: its cell is left blank and the remaining pages are
    // still drawn.
    ASSERT_TRUE(sheet.nUp(pages, 4, NUpLayout::LeftToRightTopToBottom));

    EXPECT_TRUE(levelsIn(sheet, 0, 0, 0, 50, 70).empty());
    EXPECT_EQ(levelsIn(sheet, 0, 50, 0, 50, 70), std::set<int>{levelOf(1)});
    // The log numbers pages from 1, so pages[0] is reported as page 1.
    EXPECT_TRUE(log.contains("N-Up page 1 has no usable pixel data"));
}

TEST(ImageNUpTest, RefusedRequestsLeaveSheetAndPagesUntouched) {
    struct Case {
        const char* name;
        int pagesPerSide;
        int layout;
        size_t pageCount;
        int sheetWidth, sheetHeight;
        const char* error;
    };
    // Refused cases: unsupported counts, an empty list, layouts outside 0 to 7, more pages than
    // cells, and sheets with fewer pixels than grid columns or rows.
    const Case cases[] = {
        {"three per side", 3, 0, 3, 100, 140, "Unsupported pagesPerSide: 3"},
        {"zero per side", 0, 0, 1, 100, 140, "Unsupported pagesPerSide: 0"},
        {"negative per side", -4, 0, 1, 100, 140, "Unsupported pagesPerSide: -4"},
        {"empty list", 4, 0, 0, 100, 140, "No images to process"},
        {"layout 8", 2, 8, 2, 100, 140, "Unsupported N-Up layout: 8"},
        {"layout -1", 4, -1, 2, 100, 140, "Unsupported N-Up layout: -1"},
        {"more pages than cells", 4, 0, 5, 100, 140,
         "Too many images for N-Up: 5 images for 4 cells"},
        {"sheet narrower than the grid", 9, 0, 2, 2, 140, "cannot hold a 3x3 grid"},
        {"unsized sheet", 4, 0, 2, 0, 0, "cannot hold a 2x2 grid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Image sheet = flatImage(c.sheetWidth, c.sheetHeight, {7});
        // Copied before the call so the sheet can be compared afterwards.
        const Image sheetBefore = sheet;
        std::vector<Image> pages = flatPages(c.pageCount, 50, 70);

        EXPECT_FALSE(sheet.nUp(pages, c.pagesPerSide, static_cast<NUpLayout>(c.layout)));

        EXPECT_TRUE(log.contains(c.error)) << log.contents();
        // Refusal happens before any drawing: the completion message is absent, and neither the
        // pages nor the sheet change.
        EXPECT_FALSE(log.contains("N-Up completed"));
        ASSERT_EQ(pages.size(), c.pageCount);
        for (size_t i = 0; i < pages.size(); ++i) {
            EXPECT_EQ(pages[i].width, 50);
            EXPECT_EQ(pages[i].height, 70);
            EXPECT_EQ(pages[i].data, flatImage(50, 70, {levelOf(i)}).data);
        }
        EXPECT_EQ(sheet.width, sheetBefore.width);
        EXPECT_EQ(sheet.height, sheetBefore.height);
        EXPECT_EQ(sheet.data, sheetBefore.data);
    }
}

TEST(ImageNUpTest, LogsStartAndCompletion) {
    LogCapture log;
    Image sheet = flatImage(100, 140, {0});
    // Pages larger than the 50 x 70 cells still compose.
    std::vector<Image> pages = flatPages(4, 60, 80);

    ASSERT_TRUE(sheet.nUp(pages, 4, NUpLayout::TopToBottomRightToLeft));

    // The log gives the layout as its number; TopToBottomRightToLeft is 5.
    EXPECT_TRUE(log.contains("Start N-Up with pagesPerSide=4, layout=5"));
    EXPECT_TRUE(log.contains("N-Up completed"));
}

}  // namespace

TEST(ImageNUpTest, PagesTakenOneByOneComposeTheSameSheetAndAreNeverHeldTogether) {
    for (int pagesPerSide : {2, 4}) {
        SCOPED_TRACE(pagesPerSide);
        Image whole = flatImage(90, 126, {0});
        // The reference composes pagesPerSide - 1 pages handed over all at once.
        std::vector<Image> all = flatPages(static_cast<size_t>(pagesPerSide) - 1, 30, 40);
        ASSERT_TRUE(whole.nUp(all, pagesPerSide, NUpLayout::RightToLeftTopToBottom));

        // The last cell stays empty: the source runs dry one page early.
        Image lazy = flatImage(90, 126, {0});
        // The lazy run starts with only the first page in the list.
        std::vector<Image> first = flatPages(1, 30, 40);
        size_t taken = 1;
        int calls = 0;
        ASSERT_TRUE(lazy.nUp(first, pagesPerSide, NUpLayout::RightToLeftTopToBottom,
                             [&](std::vector<Image>& list) {
                                 ++calls;
                                 for (const Image& drawn : list) {
                                     // Pages already drawn stay in the list but with their pixel
                                     // data released.
                                     EXPECT_TRUE(drawn.data.empty()) << "drawn pages are released";
                                 }
                                 // Adds one page per call until pagesPerSide - 1 pages exist. For
                                 // 4-up, calls 1 and 2 add pages 1 and 2, and call 3 adds nothing,
                                 // which ends the supply.
                                 if (taken + 1 < static_cast<size_t>(pagesPerSide)) {
                                     list.push_back(flatImage(30, 40, {levelOf(taken)}));
                                     ++taken;
                                 }
                             }));
        // calls equals the number of pages drawn, pagesPerSide - 1, counting the final call that
        // adds nothing.
        EXPECT_EQ(calls, pagesPerSide - 1);
        EXPECT_EQ(lazy.width, whole.width);
        EXPECT_EQ(lazy.height, whole.height);
        // Byte-equal data shows that supplying pages one by one leaves the composed sheet
        // unchanged.
        EXPECT_EQ(lazy.data, whole.data);
    }
}
