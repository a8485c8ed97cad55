// Pages scaled to their N-up cell while they are collected compose into the
// same sheet as pages left at full size.

#include <gtest/gtest.h>

#include <vector>

#include "image/Image.h"
#include "tests/unit/LayoutTestSupport.h"

namespace {

using layout_test::flatImage;

// A page with a gradient, so that any difference in scaling shows.
Image gradientPage(int width, int height, int seed) {
    Image page = flatImage(width, height, {0});
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            page.data[static_cast<size_t>(y) * width + x] =
                static_cast<uint8_t>((x * 7 + y * 3 + seed * 40) % 251 + 1);
        }
    }
    return page;
}

struct CellCase {
    int pagesPerSide;
    int pageWidth;
    int pageHeight;
    int sheetWidth;
    int sheetHeight;
    int cellWidth;
    int cellHeight;
};

class NUpCellSize : public ::testing::TestWithParam<CellCase> {};

TEST_P(NUpCellSize, PrescaledPagesComposeLikeFullSizePages) {
    const CellCase& c = GetParam();
    const Image first = gradientPage(c.pageWidth, c.pageHeight, 0);
    int cellWidth = 0;
    int cellHeight = 0;
    ASSERT_TRUE(Image::nUpCellSize(c.pagesPerSide, first, c.sheetWidth, c.sheetHeight, cellWidth,
                                   cellHeight));
    EXPECT_EQ(cellWidth, c.cellWidth);
    EXPECT_EQ(cellHeight, c.cellHeight);

    std::vector<Image> fullSize;
    std::vector<Image> prescaled;
    for (int i = 0; i < c.pagesPerSide; ++i) {
        Image page = gradientPage(c.pageWidth, c.pageHeight, i);
        fullSize.push_back(page);
        if (i > 0) {
            page.scaleTo(cellWidth, cellHeight, true);
        }
        prescaled.push_back(page);
    }
    Image expected = flatImage(c.sheetWidth, c.sheetHeight, {0});
    Image actual = expected;
    ASSERT_TRUE(expected.nUp(fullSize, c.pagesPerSide, NUpLayout::TopToBottomRightToLeft));
    ASSERT_TRUE(actual.nUp(prescaled, c.pagesPerSide, NUpLayout::TopToBottomRightToLeft));
    EXPECT_EQ(actual.width, expected.width);
    EXPECT_EQ(actual.height, expected.height);
    EXPECT_TRUE(actual.data == expected.data);
}

INSTANTIATE_TEST_SUITE_P(Sheets, NUpCellSize,
                         ::testing::Values(
                             // Portrait pages two-up turn a portrait sheet: side by side.
                             CellCase{2, 120, 170, 200, 301, 150, 200},
                             // Landscape pages two-up stack on a portrait sheet.
                             CellCase{2, 170, 120, 200, 301, 200, 150},
                             // Landscape pages on a square sheet stand side by side.
                             CellCase{2, 170, 120, 200, 200, 100, 200},
                             CellCase{4, 120, 170, 201, 301, 100, 150},
                             CellCase{9, 120, 170, 200, 301, 66, 100}));

TEST(NUpCellSizeRefusal, UnsupportedPagesPerSideOrATinySheetHaveNoCell) {
    const Image page = flatImage(10, 10, {1});
    int cellWidth = 0;
    int cellHeight = 0;
    EXPECT_FALSE(Image::nUpCellSize(3, page, 100, 100, cellWidth, cellHeight));
    EXPECT_FALSE(Image::nUpCellSize(9, page, 2, 2, cellWidth, cellHeight));
}

}  // namespace
