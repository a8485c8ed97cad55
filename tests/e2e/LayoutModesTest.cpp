// The layout modes end to end: N-up sheets in every reading order, booklets
// in fold order for both bindings (parked pages leave no file behind),
// posters cut in row-major order, N-up sheets collected into a booklet, and
// requests the layouts refuse printed one page per side.
//
// Every raster page carries its number as a bar code: six bars across the
// page, the first always black (the page is there), the other five the bits
// of the number. A code is read back from the decoded print stream at the
// place where the layout put the page, after the feed turn of the sheet.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "tests/e2e/FilterHarness.h"

namespace {

using qve2e::FilterOutcome;
using qve2e::FilterRequest;
using qvpdl::Rect;

// Small raster pages of A4 shape (A4 at 60 dpi) keep the runs fast; the
// printed sheets are A4 at 600 dpi.
constexpr int kPageWidth = 496;
constexpr int kPageHeight = 701;
constexpr int kSheetWidth = qve2e::kA4PrintableWidth;    // 4760
constexpr int kSheetHeight = qve2e::kA4PrintableHeight;  // 6815

constexpr int kCodeBars = 6;

// Bar b of a code in a region, as fractions of the region's height.
double barTop(int bar) {
    return 0.06 + 0.15 * bar;
}
constexpr double kBarHeight = 0.10;

// Draws `number` (1 to 31) as a bar code into a region of a raster page.
void drawCode(std::vector<RasterMark>& marks, const Rect& region, int number) {
    for (int bar = 0; bar < kCodeBars; ++bar) {
        if (bar > 0 && ((number >> (bar - 1)) & 1) == 0) {
            continue;
        }
        marks.push_back(RasterMark::rectangle(
            region.x + int(region.width * 0.1), region.y + int(region.height * barTop(bar)),
            int(region.width * 0.8), int(region.height * kBarHeight), RasterInk::all(255)));
    }
}

RasterPage codedPage(int number, bool landscape = false) {
    RasterPage page;
    page.width = landscape ? kPageHeight : kPageWidth;
    page.height = landscape ? kPageWidth : kPageHeight;
    page.resolutionX = page.resolutionY = 60;
    drawCode(page.marks, {0, 0, int(page.width), int(page.height)}, number);
    return page;
}

std::vector<RasterPage> codedPages(int count, bool landscape = false) {
    std::vector<RasterPage> pages;
    for (int number = 1; number <= count; ++number) {
        pages.push_back(codedPage(number, landscape));
    }
    return pages;
}

// How a sheet (the image handed to the page output) lands on the printed
// page: portrait sheets as they are, landscape sheets turned a quarter
// counter-clockwise for the feed, back sides possibly turned half.
struct SheetView {
    int width = kSheetWidth;
    int height = kSheetHeight;
    bool halfTurn = false;

    static SheetView portrait(bool halfTurn = false) {
        return {kSheetWidth, kSheetHeight, halfTurn};
    }
    static SheetView landscape() { return {kSheetHeight, kSheetWidth, false}; }

    Rect printed(const Rect& r) const {
        Rect out = r;
        int w = width;
        int h = height;
        if (width > height) {
            out = {r.y, width - r.x - r.width, r.height, r.width};
            std::swap(w, h);
        }
        if (halfTurn) {
            out = {w - out.x - out.width, h - out.y - out.height, out.width, out.height};
        }
        return out;
    }
};

// A picture of width x height scaled into `cell` keeping its shape, centred.
Rect fitted(int width, int height, const Rect& cell) {
    const double scale = std::min(double(cell.width) / width, double(cell.height) / height);
    const int w = int(width * scale);
    const int h = int(height * scale);
    return {cell.x + (cell.width - w) / 2, cell.y + (cell.height - h) / 2, w, h};
}

// `inner`, given in the coordinates of a width x height picture, where that
// picture was drawn at `outer`.
Rect placed(const Rect& inner, int width, int height, const Rect& outer) {
    const double sx = double(outer.width) / width;
    const double sy = double(outer.height) / height;
    return {outer.x + int(inner.x * sx), outer.y + int(inner.y * sy), int(inner.width * sx),
            int(inner.height * sy)};
}

Rect gridCell(int column, int row, int columns, int rows, int width, int height) {
    const int w = width / columns;
    const int h = height / rows;
    return {column * w, row * h, w, h};
}

// The number coded in `region` (sheet coordinates) of a printed page: 0 for
// no code (a blank cell), -1 for a region that is neither clearly black nor
// clearly white.
int readCode(const qvpdl::Page& page, const SheetView& view, const Rect& region) {
    int number = 0;
    for (int bar = 0; bar < kCodeBars; ++bar) {
        // The middle of the bar, away from where scaling and centring shift its edges.
        const Rect inner{region.x + int(region.width * 0.2),
                         region.y + int(region.height * (barTop(bar) + 0.03)),
                         int(region.width * 0.6), int(region.height * (kBarHeight - 0.06))};
        const double ink = page.inkFraction(view.printed(inner));
        if (ink > 0.9) {
            if (bar > 0) {
                number |= 1 << (bar - 1);
            }
        } else if (ink > 0.02) {
            return -1;
        } else if (bar == 0) {
            // No marker bar: the rest must be white too.
            const double rest = page.inkFraction(view.printed(region));
            return rest < 0.001 ? 0 : -1;
        }
    }
    return number;
}

FilterOutcome printPages(const std::vector<RasterPage>& pages, const std::string& options,
                         std::map<std::string, std::optional<std::string>> environment = {}) {
    RasterDocument document;
    document.pages = pages;
    // Compressed, so that many full-size pages make a small stream.
    document.compressed = true;
    FilterRequest request;
    request.options = options;
    request.stdinData = qve2e::rasterStream(document);
    // Parked pages go to the run's own /tmp, which the test lists afterwards.
    environment.emplace("TMPDIR", std::string("/tmp"));
    request.environment = environment;
    return qve2e::runFilter(request);
}

// What the filter left in its /tmp besides its log and print-data copy.
std::vector<std::string> leftoverFiles(const FilterOutcome& run) {
    std::vector<std::string> left;
    for (const std::string& entry : run.tmpEntries) {
        if (entry != "qv_rastertogdi.log" && entry != "qv_rastertogdi.prn") {
            left.push_back(entry);
        }
    }
    return left;
}

// ---- N-up ----

struct NUpCase {
    std::string layout;
    int pagesPerSide;
    bool landscapePages;
    // The sheet as composed (before any feed turn), rows separated by '/',
    // each digit the page in that cell.
    std::string cells;
};

void PrintTo(const NUpCase& c, std::ostream* out) {
    *out << c.layout << " " << c.pagesPerSide << "-up" << (c.landscapePages ? " landscape" : "");
}

std::vector<std::string> splitRows(const std::string& cells) {
    std::vector<std::string> rows;
    std::stringstream in(cells);
    for (std::string row; std::getline(in, row, '/');) {
        rows.push_back(row);
    }
    return rows;
}

std::vector<NUpCase> nUpCases() {
    // Layout, then the 2-up (portrait pages: the sheet is turned to
    // landscape, the pages stand side by side), 4-up and 9-up sheets.
    const std::vector<std::array<std::string, 4>> table = {
        {"LeftToRightTopToBottom", "12", "12/34", "123/456/789"},
        {"LeftToRightBottomToTop", "12", "34/12", "789/456/123"},
        {"RightToLeftTopToBottom", "21", "21/43", "321/654/987"},
        {"RightToLeftBottomToTop", "21", "43/21", "987/654/321"},
        {"TopToBottomLeftToRight", "12", "13/24", "147/258/369"},
        {"TopToBottomRightToLeft", "21", "31/42", "741/852/963"},
        {"BottomToTopLeftToRight", "12", "24/13", "369/258/147"},
        {"BottomToTopRightToLeft", "21", "42/31", "963/852/741"},
    };
    std::vector<NUpCase> cases;
    for (const auto& row : table) {
        cases.push_back({row[0], 2, false, row[1]});
        cases.push_back({row[0], 4, false, row[2]});
        cases.push_back({row[0], 9, false, row[3]});
    }
    // Landscape pages are stacked on the portrait sheet, which stays as it is.
    cases.push_back({"LeftToRightTopToBottom", 2, true, "1/2"});
    cases.push_back({"BottomToTopRightToLeft", 2, true, "2/1"});
    return cases;
}

// Reads every cell of a composed sheet; `cells` as in NUpCase.
void expectCells(const qvpdl::Page& printed, const SheetView& view, const std::string& cells,
                 int pageWidth, int pageHeight, const Rect& sheetOnPage = {}) {
    const std::vector<std::string> rows = splitRows(cells);
    const int rowCount = int(rows.size());
    const int columnCount = int(rows.front().size());
    const bool nested = sheetOnPage.width > 0;
    const int width = nested ? (rowCount == 1 ? kSheetHeight : kSheetWidth) : view.width;
    const int height = nested ? (rowCount == 1 ? kSheetWidth : kSheetHeight) : view.height;
    for (int row = 0; row < rowCount; ++row) {
        for (int column = 0; column < columnCount; ++column) {
            const int expected = rows[row][column] == '-' ? 0 : rows[row][column] - '0';
            Rect region = fitted(pageWidth, pageHeight,
                                 gridCell(column, row, columnCount, rowCount, width, height));
            if (nested) {
                region = placed(region, width, height, sheetOnPage);
            }
            EXPECT_EQ(readCode(printed, view, region), expected)
                << "cell row " << row << ", column " << column << " of " << cells;
        }
    }
}

class NUpPlacement : public ::testing::TestWithParam<NUpCase> {};

TEST_P(NUpPlacement, PutsEachPageInTheCellOfItsReadingOrder) {
    const NUpCase& c = GetParam();
    const FilterOutcome run = printPages(
        codedPages(c.pagesPerSide, c.landscapePages),
        "NUpEnabled=True PagesPerSide=" + std::to_string(c.pagesPerSide) + " Layout=" + c.layout);
    ASSERT_TRUE(run.stream.ok) << run.describe();
    ASSERT_EQ(run.stream.pages.size(), 1u) << run.describe();
    EXPECT_TRUE(run.logged("[Info] Start N-Up print"));
    EXPECT_TRUE(run.logged("[Info] Start create N-Up image"));
    const bool turnedSheet = c.pagesPerSide == 2 && !c.landscapePages;
    const SheetView view = turnedSheet ? SheetView::landscape() : SheetView::portrait();
    const int pageWidth = c.landscapePages ? kPageHeight : kPageWidth;
    const int pageHeight = c.landscapePages ? kPageWidth : kPageHeight;
    expectCells(run.page(0), view, c.cells, pageWidth, pageHeight);
}

INSTANTIATE_TEST_SUITE_P(LayoutsAndPagesPerSide, NUpPlacement, ::testing::ValuesIn(nUpCases()),
                         [](const ::testing::TestParamInfo<NUpCase>& info) {
                             return info.param.layout + "_" +
                                    std::to_string(info.param.pagesPerSide) +
                                    (info.param.landscapePages ? "_Landscape" : "");
                         });

TEST(NUpPrint, SixPagesFourUpMakeTwoSheetsTheSecondHalfFull) {
    const FilterOutcome run =
        printPages(codedPages(6), "NUpEnabled=True PagesPerSide=4 Duplex=DuplexNoTumble");
    ASSERT_TRUE(run.stream.ok) << run.describe();
    ASSERT_EQ(run.stream.pages.size(), 2u) << run.describe();
    EXPECT_EQ(run.countLogged("[Info] Start create N-Up image"), 1);
    EXPECT_TRUE(run.logged("[Info] Page 1 printed successfully"));
    EXPECT_TRUE(run.logged("[Info] Page 2 printed successfully"));
    expectCells(run.page(0), SheetView::portrait(), "12/34", kPageWidth, kPageHeight);
    // The second sheet is a back side: turned half for long-edge binding.
    expectCells(run.page(1), SheetView::portrait(true), "56/--", kPageWidth, kPageHeight);
    EXPECT_TRUE(run.stream.hasTrailer);
}

TEST(NUpPrint, APageWhoseRowsEndEarlyLeavesItsCellBlank) {
    // Pages are drawn into their cells as their rows arrive: the third page
    // has three quarters of its rows (and most of its bars) on the sheet
    // when its data ends, and its cell must be blank again when the sheet
    // is printed.
    RasterDocument document;
    document.pages = codedPages(3);
    document.truncation.where = RasterTruncation::Where::InsidePixels;
    document.truncation.page = 2;
    document.truncation.offset = size_t{kPageWidth} * kPageHeight * 3 / 4;
    FilterRequest request;
    request.options = "NUpEnabled=True PagesPerSide=4";
    request.stdinData = qve2e::rasterStream(document);
    const FilterOutcome run = qve2e::runFilter(request);
    ASSERT_TRUE(run.stream.ok) << run.describe();
    ASSERT_EQ(run.stream.pages.size(), 1u) << run.describe();
    EXPECT_TRUE(run.logged("[Error] Failed to read pixels for image 3")) << run.describe();
    expectCells(run.page(0), SheetView::portrait(), "12/--", kPageWidth, kPageHeight);
}

TEST(NUpPrint, OnePageTwoUpIsOneSheetBuiltAtTheEnd) {
    const FilterOutcome run = printPages(codedPages(1), "NUpEnabled=True PagesPerSide=2");
    ASSERT_TRUE(run.stream.ok) << run.describe();
    ASSERT_EQ(run.stream.pages.size(), 1u) << run.describe();
    EXPECT_EQ(run.countLogged("[Info] Start create N-Up image"), 0);
    expectCells(run.page(0), SheetView::landscape(), "1-", kPageWidth, kPageHeight);
}

TEST(NUpPrint, UnsupportedPagesPerSidePrintsEveryPageOnItsOwnSide) {
    const FilterOutcome run = printPages(codedPages(5), "NUpEnabled=True PagesPerSide=3");
    ASSERT_TRUE(run.stream.ok) << run.describe();
    EXPECT_TRUE(run.logged(
        "[Error] Unsupported pagesPerSide: 3 (2, 4 or 9), the pages are printed one per side"))
        << run.describe();
    EXPECT_TRUE(run.logged("[Info] Start normal print"));
    // No blank sheet and no page lost: page n, as it is, centred on side n.
    ASSERT_EQ(run.stream.pages.size(), 5u) << run.describe();
    const Rect centred{(kSheetWidth - kPageWidth) / 2, (kSheetHeight - kPageHeight) / 2, kPageWidth,
                       kPageHeight};
    for (int n = 1; n <= 5; ++n) {
        EXPECT_EQ(readCode(run.page(n - 1), SheetView::portrait(), centred), n);
    }
}

TEST(NUpPrint, SheetsGoIntoTheBookletWhenBothAreSet) {
    // Eight pages two-up are four landscape sheets; as a booklet they are one
    // folded sheet whose sides stack two sheets each: (4, 1) and (2, 3).
    const FilterOutcome run = printPages(
        codedPages(8), "NUpEnabled=True PagesPerSide=2 BookletEnabled=True BindingDirection=Left");
    ASSERT_TRUE(run.stream.ok) << run.describe();
    ASSERT_EQ(run.stream.pages.size(), 2u) << run.describe();
    EXPECT_EQ(run.stream.jobHeader.duplex, toInt(Duplex::Booklet));
    EXPECT_EQ(run.stream.pjlSettings.at("DUPLEX"), "BOOKLET");
    EXPECT_TRUE(run.logged("[Info] Total images read for booklet printing: 4"));
    EXPECT_TRUE(run.logged("[Info] Page 1 printed successfully"));
    EXPECT_TRUE(run.logged("[Info] Page 2 printed successfully"));

    // Each side is portrait with a sheet in its upper and its lower half.
    const Rect upper = fitted(kSheetHeight, kSheetWidth, {0, 0, kSheetWidth, kSheetHeight / 2});
    const Rect lower =
        fitted(kSheetHeight, kSheetWidth, {0, kSheetHeight / 2, kSheetWidth, kSheetHeight / 2});
    const std::vector<std::array<const char*, 2>> sides = {{"78", "12"}, {"34", "56"}};
    for (size_t side = 0; side < sides.size(); ++side) {
        SCOPED_TRACE("side " + std::to_string(side + 1));
        expectCells(run.page(side), SheetView::portrait(), sides[side][0], kPageWidth, kPageHeight,
                    upper);
        expectCells(run.page(side), SheetView::portrait(), sides[side][1], kPageWidth, kPageHeight,
                    lower);
    }
}

// ---- Booklet ----

struct BookletCase {
    int pages;
    bool leftBinding;
    // Per side in print order, the pages of its left and right cell (0 blank).
    std::vector<std::pair<int, int>> sides;
};

void PrintTo(const BookletCase& c, std::ostream* out) {
    *out << c.pages << " pages, " << (c.leftBinding ? "left" : "right") << " binding";
}

std::vector<std::pair<int, int>> mirrored(std::vector<std::pair<int, int>> sides) {
    for (auto& side : sides) {
        std::swap(side.first, side.second);
    }
    return sides;
}

std::vector<BookletCase> bookletCases() {
    const std::vector<std::pair<int, std::vector<std::pair<int, int>>>> leftBound = {
        {1, {{0, 1}, {0, 0}}},
        {5, {{0, 1}, {2, 0}, {0, 3}, {4, 5}}},
        {8, {{8, 1}, {2, 7}, {6, 3}, {4, 5}}},
        {31,
         {{0, 1},
          {2, 31},
          {30, 3},
          {4, 29},
          {28, 5},
          {6, 27},
          {26, 7},
          {8, 25},
          {24, 9},
          {10, 23},
          {22, 11},
          {12, 21},
          {20, 13},
          {14, 19},
          {18, 15},
          {16, 17}}},
    };
    std::vector<BookletCase> cases;
    for (const auto& [pages, sides] : leftBound) {
        cases.push_back({pages, true, sides});
        cases.push_back({pages, false, mirrored(sides)});
    }
    return cases;
}

class BookletSides : public ::testing::TestWithParam<BookletCase> {};

TEST_P(BookletSides, ComeInFoldOrderAndLeaveNoFileBehind) {
    const BookletCase& c = GetParam();
    const FilterOutcome run =
        printPages(codedPages(c.pages), std::string("BookletEnabled=True BindingDirection=") +
                                            (c.leftBinding ? "Left" : "Right"));
    ASSERT_TRUE(run.stream.ok) << run.describe();
    ASSERT_EQ(run.stream.pages.size(), c.sides.size()) << run.describe();
    EXPECT_EQ(run.stream.jobHeader.duplex, toInt(Duplex::Booklet));
    EXPECT_TRUE(run.stream.hasTrailer);
    EXPECT_TRUE(
        run.logged("[Info] Total images read for booklet printing: " + std::to_string(c.pages)));

    // Portrait pages stand side by side on a landscape side.
    const SheetView view = SheetView::landscape();
    const Rect left =
        fitted(kPageWidth, kPageHeight, gridCell(0, 0, 2, 1, view.width, view.height));
    const Rect right =
        fitted(kPageWidth, kPageHeight, gridCell(1, 0, 2, 1, view.width, view.height));
    for (size_t side = 0; side < c.sides.size(); ++side) {
        EXPECT_EQ(readCode(run.page(side), view, left), c.sides[side].first) << "side " << side;
        EXPECT_EQ(readCode(run.page(side), view, right), c.sides[side].second) << "side " << side;
        if (c.sides[side] == std::make_pair(0, 0)) {
            EXPECT_EQ(run.page(side).blackDots(), 0u) << "side " << side;
        }
    }

    // Pages beyond the first 30 wait in a file of their own until their side comes.
    const int parked = std::max(c.pages - 30, 0);
    EXPECT_EQ(int(run.loggedWith("[Debug] Image saved to disk at: ").size()), parked);
    EXPECT_EQ(int(run.loggedWith("[Debug] Image loaded from disk at: ").size()), parked);
    EXPECT_EQ(leftoverFiles(run), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(PagesAndBindings, BookletSides, ::testing::ValuesIn(bookletCases()),
                         [](const ::testing::TestParamInfo<BookletCase>& info) {
                             return std::to_string(info.param.pages) + "Pages" +
                                    (info.param.leftBinding ? "Left" : "Right");
                         });

TEST(BookletPrint, AJobOfOnlyBlankPagesWritesNothing) {
    RasterPage blank = codedPage(1);
    blank.marks.clear();
    const FilterOutcome run =
        printPages({blank, blank, blank}, "BookletEnabled=True SkipBlankPages=True");
    EXPECT_EQ(run.process.exitStatus, 0);
    EXPECT_TRUE(run.process.stdoutData.empty()) << run.describe();
    EXPECT_EQ(run.countLogged("[Info] Skip blank page, page number: 0"), 3);
    EXPECT_TRUE(run.logged("[Warning] No images read for booklet printing"));
    EXPECT_TRUE(run.logged("[Info] Print job completed"));
}

TEST(BookletPrint, FullSizePagesAreParkedAndEveryFileIsRemoved) {
    // A4 pages at 600 dpi, kept compressed and scaled to their cell: they
    // stay far below the memory budget, so only the count limit parks (page
    // 31), and the parked page is read back for its side.
    std::vector<RasterPage> pages;
    for (int number = 1; number <= 31; ++number) {
        RasterPage page = qve2e::a4Page();
        drawCode(page.marks, {0, 0, qve2e::kA4Width, qve2e::kA4Height}, number);
        pages.push_back(page);
    }
    const FilterOutcome run = printPages(pages, "BookletEnabled=True");
    ASSERT_TRUE(run.stream.ok) << run.describe();
    ASSERT_EQ(run.stream.pages.size(), 16u) << run.describe();
    const size_t parked = run.loggedWith("[Debug] Image saved to disk at: ").size();
    EXPECT_EQ(parked, 1u);
    EXPECT_EQ(run.loggedWith("[Debug] Image loaded from disk at: ").size(), parked);
    EXPECT_EQ(leftoverFiles(run), std::vector<std::string>{});
    const SheetView view = SheetView::landscape();
    const Rect left =
        fitted(qve2e::kA4Width, qve2e::kA4Height, gridCell(0, 0, 2, 1, view.width, view.height));
    const Rect right =
        fitted(qve2e::kA4Width, qve2e::kA4Height, gridCell(1, 0, 2, 1, view.width, view.height));
    EXPECT_EQ(readCode(run.page(1), view, left), 2);
    EXPECT_EQ(readCode(run.page(1), view, right), 31);
    EXPECT_EQ(readCode(run.page(15), view, left), 16);
    EXPECT_EQ(readCode(run.page(15), view, right), 17);
}

// ---- Poster ----

// A page whose poster cells each carry their own number, so every piece
// shows the number of the cell it was cut from.
RasterPage posterPage(int columns, int rows) {
    RasterPage page = codedPage(1);
    page.marks.clear();
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            drawCode(page.marks, gridCell(column, row, columns, rows, kPageWidth, kPageHeight),
                     row * columns + column + 1);
        }
    }
    return page;
}

struct PosterCase {
    int pieces;
    int columns;
    int rows;
};

void PrintTo(const PosterCase& c, std::ostream* out) {
    *out << c.pieces << " pieces";
}

class PosterPieces : public ::testing::TestWithParam<PosterCase> {};

TEST_P(PosterPieces, CutTheEnlargedPageInRowMajorOrder) {
    const PosterCase& c = GetParam();
    const FilterOutcome run =
        printPages({posterPage(c.columns, c.rows)},
                   "PosterEnabled=True PagesPerPoster=" + std::to_string(c.pieces));
    ASSERT_TRUE(run.stream.ok) << run.describe();
    ASSERT_EQ(int(run.stream.pages.size()), c.pieces) << run.describe();
    EXPECT_TRUE(
        run.logged("[Info] Start split poster image into " + std::to_string(c.pieces) + " pages"));
    // Two pieces of a portrait page are its upper and lower half, each
    // printed on a landscape side: the printable area is turned for them.
    const SheetView view = c.pieces == 2 ? SheetView::landscape() : SheetView::portrait();
    for (int piece = 0; piece < c.pieces; ++piece) {
        EXPECT_EQ(readCode(run.page(piece), view, {0, 0, view.width, view.height}), piece + 1)
            << "piece " << piece + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Grids, PosterPieces,
                         ::testing::Values(PosterCase{2, 1, 2}, PosterCase{4, 2, 2},
                                           PosterCase{9, 3, 3}),
                         [](const ::testing::TestParamInfo<PosterCase>& info) {
                             return std::to_string(info.param.pieces) + "Pieces";
                         });

TEST(PosterPrint, PiecesOfOnePageShareItsNumber) {
    const FilterOutcome run = printPages({posterPage(2, 2), posterPage(2, 2)},
                                         "PosterEnabled=True PagesPerPoster=4 "
                                         "Duplex=DuplexNoTumble");
    ASSERT_TRUE(run.stream.ok) << run.describe();
    ASSERT_EQ(run.stream.pages.size(), 8u) << run.describe();
    std::vector<std::string> expectedLines;
    for (int page = 1; page <= 2; ++page) {
        for (int piece = 1; piece <= 4; ++piece) {
            expectedLines.push_back("[Info] Printing poster page " + std::to_string(piece) +
                                    " of original page " + std::to_string(page));
        }
    }
    EXPECT_EQ(run.loggedWith("[Info] Printing poster page "), expectedLines);
    EXPECT_EQ(run.countLogged("[Info] Page 1 printed successfully"), 4);
    EXPECT_EQ(run.countLogged("[Info] Page 2 printed successfully"), 4);
    // The number decides the duplex turn: all pieces of page 2 are turned.
    for (int piece = 0; piece < 8; ++piece) {
        const SheetView view = SheetView::portrait(piece >= 4);
        EXPECT_EQ(readCode(run.page(piece), view, {0, 0, view.width, view.height}), piece % 4 + 1)
            << "piece " << piece + 1;
    }
}

TEST(PosterPrint, APieceShowsNothingOfThePiecesBefore) {
    // Every piece is cut into the same buffer. After a marked page come a
    // blank page and a black landscape page, which the poster centres
    // between blank bands at the top and the bottom: whatever the pieces
    // before left there must not print.
    RasterPage blank = codedPage(1);
    blank.marks.clear();
    RasterPage black = codedPage(1, true);
    black.marks = {
        RasterMark::rectangle(0, 0, int(black.width), int(black.height), RasterInk::all(255))};
    const FilterOutcome run =
        printPages({posterPage(2, 2), blank, black}, "PosterEnabled=True PagesPerPoster=4");
    ASSERT_TRUE(run.stream.ok) << run.describe();
    ASSERT_EQ(run.stream.pages.size(), 12u) << run.describe();
    const SheetView view = SheetView::portrait();
    const Rect whole{0, 0, view.width, view.height};
    for (int piece = 0; piece < 4; ++piece) {
        EXPECT_EQ(readCode(run.page(piece), view, whole), piece + 1) << "piece " << piece + 1;
        EXPECT_EQ(run.page(piece + 4).inkFraction(), 0.0) << "blank page, piece " << piece + 1;
    }
    // The black page, 701 x 496, on a poster of 9520 x 13630: 9520 x 6736,
    // from row 3447 to row 10182, which is row 3368 of the lower pieces.
    for (int piece = 8; piece < 12; ++piece) {
        const bool upper = piece < 10;
        const Rect margin =
            upper ? Rect{0, 0, view.width, 3400} : Rect{0, 3420, view.width, view.height - 3420};
        const Rect inked =
            upper ? Rect{0, 3500, view.width, view.height - 3500} : Rect{0, 0, view.width, 3300};
        EXPECT_EQ(run.page(piece).inkFraction(view.printed(margin)), 0.0) << "piece " << piece;
        EXPECT_GT(run.page(piece).inkFraction(view.printed(inked)), 0.99) << "piece " << piece;
    }
}

TEST(PosterPrint, APosterTooLargeToMakeWritesNothing) {
    // Sixteen A3 sheets at 1200 dpi would need an enlarged page of over 4 GB.
    const FilterOutcome run =
        printPages({posterPage(4, 4), posterPage(4, 4)},
                   "PosterEnabled=True PagesPerPoster=16 PageSize=A3 Resolution=1200dpi");
    EXPECT_EQ(run.process.exitStatus, 0);
    EXPECT_TRUE(run.process.stdoutData.empty()) << run.describe();
    EXPECT_TRUE(run.logged("[Error] Failed to split poster image into pages")) << run.describe();
    EXPECT_EQ(run.loggedWith("[Info] Reading image ").size(), 1u);
    EXPECT_TRUE(run.logged("[Info] Print job completed"));
}

// ---- Cancelling a booklet ----

// The filter reads a booklet from a pipe that stays open, parking pages in a
// TMPDIR of the test's own, until the spooler cancels the job.
TEST(BookletPrint, ACancelledBookletRemovesEveryParkedPage) {
    qvtest::TempDir tmpDir;
    RasterDocument document;
    document.pages = codedPages(34);
    const std::string stream = qve2e::rasterStream(document);

    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    const std::string ppd = qve2e::shippedPpd();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, STDERR_FILENO);
        for (int fd : {in[0], in[1], out[0], out[1]}) {
            ::close(fd);
        }
        ::setenv("PPD", ppd.c_str(), 1);
        ::setenv("TMPDIR", tmpDir.path().c_str(), 1);
        ::execl(QV_FILTER_PATH, "queue", "7", "user", "title", "1", "BookletEnabled=True",
                static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ASSERT_EQ(::write(in[1], stream.data(), stream.size()), ssize_t(stream.size()));

    // Pages 31 to 34 are parked as they arrive.
    namespace fs = std::filesystem;
    auto parkedFiles = [&] {
        return std::distance(fs::directory_iterator(tmpDir.path()), fs::directory_iterator());
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (parkedFiles() < 4 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(parkedFiles(), 4);

    ::kill(pid, SIGTERM);
    std::string printed;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
        printed.append(buffer, size_t(n));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(in[1]);
    ::close(out[0]);

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(printed.empty()) << printed.size() << " bytes printed";
    EXPECT_EQ(parkedFiles(), 0);
}

}  // namespace
