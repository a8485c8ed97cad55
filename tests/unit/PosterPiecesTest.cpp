// Poster pieces cut one at a time from a page held as compressed rows are
// the pieces Image::split cuts from the enlarged page, also when one piece
// image is reused for every piece of pages of different sizes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/Image.h"
#include "image/PackedRows.h"
#include "image/PosterPieces.h"
#include "tests/unit/ImageTestSupport.h"
#include "tests/unit/LayoutTestSupport.h"

namespace {

using image_test::LogCapture;
using image_test::patternSamples;
using layout_test::flatImage;

// A gray image whose samples come from patternSamples with `seed`, so different seeds give
// different content.
Image patternPage(int width, int height, unsigned seed) {
    return image_test::grayImage(width, height,
                                 patternSamples(static_cast<size_t>(width) * height, seed));
}

// Holds `page` in `rows` as the job driver does while it reads it.
void pack(const Image& page, PackedRows& rows) {
    // start is called again for every page, which is how one PackedRows serves pages of different
    // sizes in turn.
    rows.start(page.width, page.height);
    for (int y = 0; y < page.height; ++y) {
        ASSERT_TRUE(rows.add(page.data.data() + static_cast<size_t>(y) * page.bytesPerLine));
    }
    ASSERT_TRUE(rows.finish());
}

// pageWidth and pageHeight size the page being cut, and pieceWidth and pieceHeight size every
// poster piece.
struct PosterCase {
    const char* name;
    int pieces;
    int pageWidth;
    int pageHeight;
    int pieceWidth;
    int pieceHeight;
};

TEST(PosterPiecesTest, PiecesCutFromPackedRowsAreTheSplitPieces) {
    // The cases cover 1 to 16 pieces, both orientations, a grid with an unused last cell, a page
    // cropped to the poster and a page centred on it.
    const PosterCase cases[] = {
        {"2 pieces of a portrait page", 2, 60, 90, 110, 80},
        {"2 pieces of a landscape page", 2, 90, 60, 80, 110},
        {"4 pieces", 4, 40, 57, 70, 100},
        {"9 pieces of a page taller than the band", 9, 50, 300, 70, 100},
        {"16 pieces", 16, 33, 47, 40, 55},
        {"5 pieces skip the last cell", 5, 18, 16, 30, 40},
        {"a page larger than the poster is cropped", 4, 100, 300, 30, 30},
        {"a page as wide as the poster is centred", 4, 60, 50, 30, 40},
        {"one piece", 1, 20, 20, 40, 40},
    };
    PackedRows rows;
    // Captures rows by reference, so after each pack the cutter reads the new page.
    const auto packedRow = [&](int row) { return rows.row(row); };
    Image piece;  // one piece image for every piece of every case
    for (const PosterCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeding by the piece count gives each case its own pixels.
        Image page = patternPage(c.pageWidth, c.pageHeight, static_cast<unsigned>(c.pieces));
        pack(page, rows);
        PosterPieces pieces;
        ASSERT_TRUE(pieces.plan(c.pieces, c.pageWidth, c.pageHeight, c.pieceWidth, c.pieceHeight));
        ASSERT_EQ(pieces.count(), c.pieces);

        // split works on the whole unpacked page and serves as the reference that cut must match.
        const std::vector<Image> expected = page.split(c.pieces, c.pieceWidth, c.pieceHeight);
        ASSERT_EQ(expected.size(), static_cast<size_t>(c.pieces));
        for (int i = 0; i < c.pieces; ++i) {
            ASSERT_TRUE(pieces.cut(i, packedRow, piece));
            ASSERT_EQ(piece.width, c.pieceWidth);
            ASSERT_EQ(piece.height, c.pieceHeight);
            // bytesPerLine equal to the width means one byte per pixel with no row padding.
            ASSERT_EQ(piece.bytesPerLine, c.pieceWidth);
            // The reused piece must be resized to exactly its data size for each new case.
            ASSERT_EQ(piece.data.size(), piece.dataSize());
            EXPECT_TRUE(piece.data == expected[static_cast<size_t>(i)].data) << "piece " << i + 1;
        }
    }
}

TEST(PosterPiecesTest, AReusedPieceShowsNothingOfThePieceBefore) {
    // An inked page, then a blank page of another size: every piece of the
    // blank page is blank, its padding and its edges included.
    PackedRows rows;
    const auto packedRow = [&](int row) { return rows.row(row); };
    Image piece;
    PosterPieces pieces;
    pack(flatImage(40, 60, {255}), rows);
    ASSERT_TRUE(pieces.plan(4, 40, 60, 50, 70));
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(pieces.cut(i, packedRow, piece));
    }
    std::fill(piece.data.begin(), piece.data.end(), 0xAA);  // as a page output might leave it

    pack(flatImage(70, 20, {0}), rows);
    // The new page has a different width and height from the inked one, so cut must rebuild the
    // piece rather than patch it.
    ASSERT_TRUE(pieces.plan(4, 70, 20, 50, 70));
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(pieces.cut(i, packedRow, piece));
        // Any byte of the 0xAA fill or of the inked page that cut leaves in place would show up
        // here.
        EXPECT_TRUE(piece.isBlank()) << "piece " << i + 1;
    }
}

TEST(PosterPiecesTest, RefusesWhatSplitRefuses) {
    struct Case {
        const char* name;
        int pieces, pieceWidth, pieceHeight;
        const char* error;
    };
    // 17 is kMaxPosterPieces + 1, as the message shows. Sixteen pieces of 20000 by 30000 need
    // 9.6e9 bytes, well over 2^31, and INT32_MAX sides check that sizes whose products cannot fit
    // in an int still end in the limit error.
    const Case cases[] = {
        {"zero pieces", 0, 30, 40, "Unsupported pagesPerPoster: 0 (1 to 16)"},
        {"too many pieces", Image::kMaxPosterPieces + 1, 30, 40,
         "Unsupported pagesPerPoster: 17 (1 to 16)"},
        {"zero width", 4, 0, 40, "Invalid poster page size: 0x40"},
        {"too many bytes", 16, 20000, 30000, "exceeds the limit of 2147483648 bytes"},
        {"sides beyond 31 bits", 16, INT32_MAX, INT32_MAX, "exceeds the limit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        PosterPieces pieces;
        EXPECT_FALSE(pieces.plan(c.pieces, 10, 10, c.pieceWidth, c.pieceHeight));
        // A refused plan leaves no pieces to cut.
        EXPECT_EQ(pieces.count(), 0);
        EXPECT_TRUE(log.contains(c.error)) << log.contents();
    }
}

TEST(PackedRowsTest, HandsBackEveryRowInAnyOrderAcrossBands) {
    PackedRows rows;
    // The heights give one row, exactly one band, two bands plus a partial third, and then a short
    // page after a long one in the same object.
    for (const int height : {1, PackedRows::kBandRows, 2 * PackedRows::kBandRows + 5, 3}) {
        SCOPED_TRACE(std::to_string(height) + " rows");
        const Image page = patternPage(37, height, static_cast<unsigned>(height));
        pack(page, rows);
        ASSERT_EQ(rows.rowCount(), height);
        // Rows are read out of order and one is read twice, so row() cannot depend on reading
        // forward.
        for (const int y : {height - 1, 0, height / 2, height - 1}) {
            const uint8_t* row = rows.row(y);
            ASSERT_NE(row, nullptr);
            EXPECT_TRUE(std::equal(row, row + page.width,
                                   page.data.begin() + static_cast<long>(y) * page.width))
                << "row " << y;
        }
        LogCapture log;
        // One past the last row is refused with nullptr and a log line.
        EXPECT_EQ(rows.row(height), nullptr);
        EXPECT_TRUE(log.contains("is not held")) << log.contents();
    }
}

}  // namespace
