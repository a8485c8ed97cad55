/*
 * Tests Image::split, which enlarges a page to a poster of equal pieces and returns the pieces row
 * by row. The enlarged page is left in the image itself, so each piece can be compared with its
 * cell. blockPage builds pages of flat blocks whose levels name the piece each block should land
 * in. expectPiecesCutFrom checks every sample of each piece against the matching cell of that
 * enlarged page. Further cases cover the logged offsets, cropping of a page larger than the
 * poster, a grid with an unfilled last cell, and refused requests that log an error and leave the
 * page untouched.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "image/Image.h"
#include "tests/unit/ImageTestSupport.h"
#include "tests/unit/LayoutTestSupport.h"

using image_test::LogCapture;
using image_test::patternSamples;
using image_test::pixel;
using layout_test::flatImage;
using layout_test::levelsIn;

namespace {

// A page cut into a columns x rows grid of blocks, block i (row-major) flat
// at level 10 * (i + 1): after the split each piece is centred on its block.
Image blockPage(int columns, int rows, int blockWidth, int blockHeight,
                Image::Format format = Image::Format::Gray) {
    Image page;
    // bytesPerLine equals the width, so rows are packed and each plane starts planeSize() bytes
    // after the previous one.
    page.resize(columns * blockWidth, rows * blockHeight, columns * blockWidth, format);
    for (int plane = 0; plane < page.channels; ++plane) {
        for (int y = 0; y < page.height; ++y) {
            for (int x = 0; x < page.width; ++x) {
                // With 2 columns of 6 x 8 blocks, sample (7, 9) falls in block (9 / 8) * 2 + 7 / 6
                // = 3, which gets level 40.
                const int block = (y / blockHeight) * columns + x / blockWidth;
                // Adding the plane index keeps CMYK planes apart: block 0 holds 10, 11, 12 and 13.
                // With at most 9 blocks the highest level is 93, well within a byte.
                page.data[plane * page.planeSize() + static_cast<size_t>(y) * page.width + x] =
                    static_cast<uint8_t>(10 * (block + 1) + plane);
            }
        }
    }
    return page;
}

// Piece i must be the i-th cell, row-major, of the enlarged page.
void expectPiecesCutFrom(const Image& poster, const std::vector<Image>& pieces, int columns,
                         int pieceWidth, int pieceHeight) {
    for (size_t i = 0; i < pieces.size(); ++i) {
        SCOPED_TRACE("piece " + std::to_string(i + 1));
        const Image& piece = pieces[i];
        ASSERT_EQ(piece.width, pieceWidth);
        ASSERT_EQ(piece.height, pieceHeight);
        // Pieces must come back packed, whatever the padding of the enlarged page.
        ASSERT_EQ(piece.bytesPerLine, pieceWidth);
        ASSERT_EQ(piece.format, poster.format);
        ASSERT_EQ(piece.data.size(), piece.dataSize());
        // With 3 columns of 30 x 40 pieces, piece index 4 starts at left = 1 * 30 and top = 1 *
        // 40.
        const int left = static_cast<int>(i) % columns * pieceWidth;
        const int top = static_cast<int>(i) / columns * pieceHeight;
        for (int plane = 0; plane < piece.channels; ++plane) {
            for (int y = 0; y < pieceHeight; ++y) {
                for (int x = 0; x < pieceWidth; ++x) {
                    // pixel() steps rows by each image's own bytesPerLine, so padding in the
                    // poster does not shift the comparison.
                    ASSERT_EQ(pixel(piece, plane, x, y), pixel(poster, plane, left + x, top + y))
                        << "at (" << x << ", " << y << ") of plane " << plane;
                }
            }
        }
    }
}

TEST(ImagePosterTest, PiecesAreTheEnlargedPageInRowMajorOrder) {
    struct Case {
        const char* name;
        int pieces, columns, rows;
        int pieceWidth, pieceHeight;
        Image::Format format;
    };
    const Case cases[] = {
        {"2 pieces of a landscape page", 2, 2, 1, 40, 60, Image::Format::Gray},
        {"2 pieces of a portrait page", 2, 1, 2, 60, 40, Image::Format::Gray},
        {"4 pieces", 4, 2, 2, 30, 40, Image::Format::Gray},
        {"4 CMYK pieces", 4, 2, 2, 30, 40, Image::Format::Cmyk},
        {"9 pieces", 9, 3, 3, 30, 40, Image::Format::Gray},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A page of the poster's shape at a fifth of its size.
        Image page = blockPage(c.columns, c.rows, c.pieceWidth / 5, c.pieceHeight / 5, c.format);

        const std::vector<Image> pieces = page.split(c.pieces, c.pieceWidth, c.pieceHeight);

        ASSERT_EQ(pieces.size(), static_cast<size_t>(c.pieces));
        ASSERT_EQ(page.width, c.columns * c.pieceWidth);
        ASSERT_EQ(page.height, c.rows * c.pieceHeight);
        expectPiecesCutFrom(page, pieces, c.columns, c.pieceWidth, c.pieceHeight);
        for (size_t i = 0; i < pieces.size(); ++i) {
            for (int plane = 0; plane < pieces[i].channels; ++plane) {
                // The centre of each piece lies at the centre of its block, clear of block
                // borders, so it must carry that block's own level.
                EXPECT_EQ(pixel(pieces[i], plane, c.pieceWidth / 2, c.pieceHeight / 2),
                          10 * (i + 1) + plane)
                    << "piece " << i + 1 << " plane " << plane;
            }
        }
    }
}

TEST(ImagePosterTest, FourPiecesOfA200By300PageLogTheirOffsets) {
    LogCapture log;
    Image page = image_test::grayImage(200, 300, patternSamples(200 * 300));

    // Four pieces give a 2 x 2 grid, so the poster is 600 x 800 and the offsets step by 300 across
    // and 400 down.
    const std::vector<Image> pieces = page.split(4, 300, 400);

    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_EQ(page.width, 600);
    EXPECT_EQ(page.height, 800);
    EXPECT_TRUE(log.contains("Splitting image into 4 pages with each page size 300x400"));
    EXPECT_TRUE(log.contains("Splitting page 1: xOffset=0, yOffset=0"));
    EXPECT_TRUE(log.contains("Splitting page 2: xOffset=300, yOffset=0"));
    EXPECT_TRUE(log.contains("Splitting page 3: xOffset=0, yOffset=400"));
    EXPECT_TRUE(log.contains("Splitting page 4: xOffset=300, yOffset=400"));
    expectPiecesCutFrom(page, pieces, 2, 300, 400);
}

TEST(ImagePosterTest, APageLargerThanThePosterIsCroppedAroundItsCentre) {
    // Levels 10, 20, 30 and 40 fill the four 50 x 50 quadrants.
    Image page = blockPage(2, 2, 50, 50);  // 100 x 100

    // The 60 x 60 poster is smaller than the page. Its centred window spans 20 to 80 on each axis,
    // so piece 1 covers 20 to 50, entirely inside block 0.
    const std::vector<Image> pieces = page.split(4, 30, 30);

    ASSERT_EQ(pieces.size(), 4u);
    // The 60 x 60 middle of the page: each piece is one block's inner corner.
    for (size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(levelsIn(pieces[i], 0, 0, 0, 30, 30), std::set<int>{10 * static_cast<int>(i + 1)})
            << "piece " << i + 1;
    }
}

TEST(ImagePosterTest, FivePiecesUseAThreeByTwoGridAndSkipTheLastCell) {
    // An 18 x 16 page whose six blocks match a 3 x 2 grid.
    Image page = blockPage(3, 2, 6, 8);

    // Five pieces of 30 x 40 on a 3 x 2 grid make a 90 x 80 poster, exactly five times the page.
    const std::vector<Image> pieces = page.split(5, 30, 40);

    ASSERT_EQ(pieces.size(), 5u);
    EXPECT_EQ(page.width, 90);
    EXPECT_EQ(page.height, 80);
    // Only the first five cells are checked; the bottom-right cell yields no piece.
    expectPiecesCutFrom(page, pieces, 3, 30, 40);
}

TEST(ImagePosterTest, OnePieceFitsThePageToThePieceSize) {
    Image page = blockPage(1, 1, 20, 20);

    // The 20 x 20 page doubles to 40 x 40 and stays at its single level.
    const std::vector<Image> pieces = page.split(1, 40, 40);

    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(levelsIn(pieces[0], 0, 0, 0, 40, 40), std::set<int>{10});
}

TEST(ImagePosterTest, RefusedRequestsYieldNoPiecesAndKeepThePage) {
    struct Case {
        const char* name;
        int pieces, pieceWidth, pieceHeight;
        const char* error;
    };
    // The limit of 16 pieces comes from kMaxPosterPieces, so one more is logged as 17. 16 pieces
    // of 20000 x 30000 far exceed 2^31 bytes. INT32_MAX sides must also end in the size-limit
    // error rather than a wrapped size.
    const Case cases[] = {
        {"zero pieces", 0, 30, 40, "Unsupported pagesPerPoster: 0 (1 to 16)"},
        {"negative pieces", -2, 30, 40, "Unsupported pagesPerPoster: -2 (1 to 16)"},
        {"too many pieces", Image::kMaxPosterPieces + 1, 30, 40,
         "Unsupported pagesPerPoster: 17 (1 to 16)"},
        {"zero width", 4, 0, 40, "Invalid poster page size: 0x40"},
        {"negative height", 4, 30, -1, "Invalid poster page size: 30x-1"},
        {"too many bytes", 16, 20000, 30000, "exceeds the limit of 2147483648 bytes"},
        {"sides beyond 31 bits", 16, INT32_MAX, INT32_MAX, "exceeds the limit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Image page = blockPage(2, 2, 5, 5);
        // A copy taken before the call, so a refused split can be shown to change nothing.
        const Image before = page;

        EXPECT_TRUE(page.split(c.pieces, c.pieceWidth, c.pieceHeight).empty());

        EXPECT_TRUE(log.contains(c.error)) << log.contents();
        EXPECT_EQ(page.width, before.width);
        EXPECT_EQ(page.height, before.height);
        EXPECT_EQ(page.data, before.data);
    }
}

TEST(ImagePosterTest, APageWithoutPixelDataIsNotCut) {
    LogCapture log;
    Image page = blockPage(2, 2, 5, 5);
    // Without pixel data the 2 x 2 grid of 30 x 40 still gives the 60 x 80 poster size named in
    // the error.
    page.data.clear();  // as a parked page

    EXPECT_TRUE(page.split(4, 30, 40).empty());
    EXPECT_TRUE(log.contains("Cannot enlarge image to the poster size 60x80")) << log.contents();
}

TEST(ImagePosterTest, AnUnsupportedPageIsNotCut) {
    LogCapture log;
    Image page;
    // Unsupported has no channels, and split reports it by its numeric value 2.
    page.resize(10, 10, 10, Image::Format::Unsupported);

    EXPECT_TRUE(page.split(4, 30, 40).empty());
    EXPECT_TRUE(log.contains("Cannot split an image of unsupported format 2"));
}

}  // namespace
