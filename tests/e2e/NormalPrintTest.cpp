// The filter prints raster jobs end to end: marks land where cropping to the
// printable area, flipping, zoom, fit-to-page and the feed and duplex turns
// put them; gray levels print their share of dots; blank pages are skipped.

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/e2e/FilterHarness.h"

namespace {

using qve2e::FilterOutcome;
using qve2e::FilterRequest;
using qvpdl::Rect;

RasterMark solid(int x, int y, int width, int height, uint8_t level = 255) {
    return RasterMark::rectangle(x, y, width, height, RasterInk::all(level));
}

FilterOutcome printPages(const std::vector<RasterPage>& pages, const std::string& options = "") {
    RasterDocument document;
    document.pages = pages;
    FilterRequest request;
    request.options = options;
    request.stdinData = qve2e::rasterStream(document);
    return qve2e::runFilter(request);
}

std::string text(const Rect& rect) {
    return "{" + std::to_string(rect.x) + ", " + std::to_string(rect.y) + ", " +
           std::to_string(rect.width) + ", " + std::to_string(rect.height) + "}";
}

// The ink of a page lies exactly in `expected` (within `tolerance` pixels on
// every edge) and fills it.
void expectInkExactlyIn(const qvpdl::Page& page, const Rect& expected, int tolerance = 0) {
    Rect bounds;
    ASSERT_TRUE(page.inkBounds(bounds)) << "the page is white";
    EXPECT_NEAR(bounds.x, expected.x, tolerance) << text(bounds) << " vs " << text(expected);
    EXPECT_NEAR(bounds.y, expected.y, tolerance) << text(bounds) << " vs " << text(expected);
    EXPECT_NEAR(bounds.width, expected.width, tolerance)
        << text(bounds) << " vs " << text(expected);
    EXPECT_NEAR(bounds.height, expected.height, tolerance)
        << text(bounds) << " vs " << text(expected);
    const Rect inner{expected.x + tolerance, expected.y + tolerance, expected.width - 2 * tolerance,
                     expected.height - 2 * tolerance};
    EXPECT_GT(page.inkFraction(inner), 0.98) << text(expected);
}

// A4 printed portrait at 600 dpi: 4760 pixels in rows of 608 bytes, 6815 rows
// in 54 bands of 128.
void expectA4PortraitPage(const qvpdl::Page& page) {
    EXPECT_EQ(page.bandWidth, 4864u);
    EXPECT_EQ(page.bandHeight, 128u);
    EXPECT_EQ(page.bandCount, 54);
}

TEST(NormalPrint, CropsEveryPageToThePrintableAreaAndSendsWhiteBandsAsBlankMarks) {
    const FilterOutcome run = printPages({qve2e::a4Page({solid(1000, 1200, 800, 400)}),
                                          qve2e::a4Page({solid(3000, 5000, 300, 300)})});

    ASSERT_EQ(run.process.exitStatus, 0) << run.describe();
    ASSERT_TRUE(run.stream.ok) << run.describe();
    ASSERT_EQ(run.stream.pages.size(), 2u) << run.describe();
    EXPECT_TRUE(run.stream.hasJobHeader);
    EXPECT_TRUE(run.stream.hasTrailer);
    EXPECT_EQ(run.stream.language, "QVPDL");
    expectA4PortraitPage(run.page(0));
    expectInkExactlyIn(run.page(0), qve2e::printedA4(1000, 1200, 800, 400));
    expectInkExactlyIn(run.page(1), qve2e::printedA4(3000, 5000, 300, 300));

    // Rows 1100 to 1499 of the first page are bands 8 to 11; all others are white.
    EXPECT_EQ(run.page(0).bandKinds(), std::string(8, 'T') + "RRRR" + std::string(42, 'T'));
    for (const char* line :
         {"[Info] Start do print job", "[Info] Open raster stream", "[Info] Start normal print",
          "[Info] Start write PJL command", "[Info] Start write GDI data",
          "[Info] Reading image 1: 4960x7015, 8 bpp", "[Info] Page 1 printed successfully",
          "[Info] Page 2 printed successfully", "[Info] Print job completed",
          "[Info] App finished"}) {
        EXPECT_TRUE(run.logged(line)) << line << "\n" << run.describe();
    }
    EXPECT_EQ(run.countLogged("[Info] Start write PJL command"), 1);
}

struct PlacementCase {
    const char* name;
    std::string options;
    bool landscapePage;  // the raster page is A4 turned on its side
    int pages;
    std::vector<Rect> expected;  // per printed page
    int tolerance;
};

void PrintTo(const PlacementCase& c, std::ostream* out) {
    *out << c.name;
}

// One 1000 x 500 mark at (600, 800) of each raster page.
class MarkPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(MarkPlacement, LandsWhereTheLayoutPutsIt) {
    const PlacementCase& c = GetParam();
    RasterPage page = qve2e::a4Page({solid(600, 800, 1000, 500)});
    if (c.landscapePage) {
        std::swap(page.width, page.height);
    }
    const FilterOutcome run = printPages(std::vector<RasterPage>(c.pages, page), c.options);
    ASSERT_TRUE(run.stream.ok) << run.describe();
    ASSERT_EQ(run.stream.pages.size(), c.expected.size()) << run.describe();
    for (size_t i = 0; i < c.expected.size(); ++i) {
        SCOPED_TRACE("printed page " + std::to_string(i + 1));
        expectInkExactlyIn(run.page(i), c.expected[i], c.tolerance);
    }
}

// Fit to page scales A4 by 4760 / 4960 into a 4760 x 6732 picture centred
// 41 rows down in the printable area.
constexpr double kFit = 4760.0 / 4960.0;

INSTANTIATE_TEST_SUITE_P(
    Layouts, MarkPlacement,
    ::testing::Values(
        PlacementCase{"Plain", "", false, 1, {{500, 700, 1000, 500}}, 0},
        PlacementCase{"Mirrored", "FlipHorizontal=True", false, 1, {{3260, 700, 1000, 500}}, 0},
        // A quarter turn for the orientation, and back for the short-edge feed.
        PlacementCase{"LandscapeOrientation",
                      "DocOrientation=Landscape",
                      false,
                      1,
                      {{500, 700, 1000, 500}},
                      0},
        // A landscape page is cropped to 6815 x 4760 and turned for the feed:
        // its top-left corner goes to the bottom left.
        PlacementCase{"LandscapePageTurnedForFeed", "", true, 1, {{700, 5315, 500, 1000}}, 0},
        // Half size, centred: 2480 x 3507 placed at (1140, 1654).
        PlacementCase{"Zoom50", "Zoom=50", false, 1, {{1440, 2054, 500, 250}}, 0},
        PlacementCase{"FitToPage",
                      "Zoom=Auto",
                      false,
                      1,
                      {{int(600 * kFit + 0.5), 41 + int(800 * kFit + 0.5), int(1000 * kFit + 0.5),
                        int(500 * kFit + 0.5)}},
                      3},
        // Long-edge binding on a short-edge fed sheet: every back side turned 180.
        PlacementCase{"DuplexNoTumbleTurnsBackSides",
                      "Duplex=DuplexNoTumble",
                      false,
                      3,
                      {{500, 700, 1000, 500}, {3260, 5615, 1000, 500}, {500, 700, 1000, 500}},
                      0},
        PlacementCase{"DuplexTumbleOnShortEdgeFeedDoesNotTurn",
                      "Duplex=DuplexTumble",
                      false,
                      2,
                      {{500, 700, 1000, 500}, {500, 700, 1000, 500}},
                      0},
        // A4 fed long edge first: a quarter turn for the feed on every page, and
        // with short-edge binding a half turn on the back.
        PlacementCase{"LongEdgeFeedWithTumble",
                      "PageSize=A4L Duplex=DuplexTumble",
                      false,
                      2,
                      {{700, 3260, 500, 1000}, {5615, 500, 500, 1000}},
                      0}),
    [](const ::testing::TestParamInfo<PlacementCase>& info) { return info.param.name; });

TEST(NormalPrint, FlatGrayLevelsPrintTheirShareOfDots) {
    const std::vector<int> levels = {32, 64, 128, 192, 240};
    std::vector<RasterMark> marks;
    for (size_t i = 0; i < levels.size(); ++i) {
        marks.push_back(solid(600, 600 + int(i) * 1200, 3000, 1000, uint8_t(levels[i])));
    }
    for (const char* options : {"", "Resolution=Fineness"}) {
        SCOPED_TRACE(options);
        RasterPage page = qve2e::a4Page(marks);
        if (std::string(options) == "Resolution=Fineness") {
            // A 1200 dpi page, halved to 600 dpi before screening.
            page.width *= 2;
            page.height *= 2;
            page.resolutionX = page.resolutionY = 1200;
            for (RasterMark& mark : page.marks) {
                mark.x *= 2, mark.y *= 2, mark.width *= 2, mark.height *= 2;
            }
        }
        const FilterOutcome run = printPages({page}, options);
        ASSERT_TRUE(run.stream.ok) << run.describe();
        ASSERT_EQ(run.stream.pages.size(), 1u) << run.describe();
        for (size_t i = 0; i < levels.size(); ++i) {
            // The inside of each patch, away from its edges.
            const Rect patch = qve2e::printedA4(700, 700 + int(i) * 1200, 2800, 800);
            EXPECT_NEAR(run.page(0).inkFraction(patch), levels[i] / 255.0, 0.03)
                << "level " << levels[i];
        }
        EXPECT_EQ(run.page(0).inkFraction(qve2e::printedA4(3700, 600, 1000, 6000)), 0.0);
    }
}

TEST(NormalPrint, SkipsBlankPagesWithoutUsingUpPageNumbers) {
    const RasterPage marked = qve2e::a4Page({solid(600, 800, 1000, 500)});
    const RasterPage blank = qve2e::a4Page();
    const FilterOutcome run =
        printPages({marked, blank, marked, blank}, "SkipBlankPages=True Duplex=DuplexNoTumble");
    ASSERT_TRUE(run.stream.ok) << run.describe();
    ASSERT_EQ(run.stream.pages.size(), 2u) << run.describe();
    EXPECT_EQ(run.loggedWith("[Info] Skip blank page, page number: "),
              (std::vector<std::string>{"[Info] Skip blank page, page number: 1",
                                        "[Info] Skip blank page, page number: 2"}));
    // The third raster page is the second sheet side, so it is turned.
    expectInkExactlyIn(run.page(0), {500, 700, 1000, 500});
    expectInkExactlyIn(run.page(1), {3260, 5615, 1000, 500});

    const FilterOutcome kept = printPages({marked, blank}, "Duplex=DuplexNoTumble");
    ASSERT_EQ(kept.stream.pages.size(), 2u) << kept.describe();
    EXPECT_EQ(kept.page(1).blackDots(), 0u);
    EXPECT_EQ(kept.page(1).bandKinds(), std::string(54, 'T'));
}

TEST(NormalPrint, AJobOfOnlyBlankPagesWritesNothing) {
    const FilterOutcome run = printPages({qve2e::a4Page(), qve2e::a4Page()}, "SkipBlankPages=True");
    EXPECT_EQ(run.process.exitStatus, 0);
    EXPECT_TRUE(run.process.stdoutData.empty()) << run.describe();
    EXPECT_EQ(run.countLogged("[Info] Skip blank page, page number: 0"), 2);
    EXPECT_TRUE(run.logged("[Info] Print job completed"));
}

TEST(NormalPrint, PagesOfDifferentSizesEachFitTheSheet) {
    RasterPage a5;
    a5.width = 3496;
    a5.height = 4960;
    a5.marks = {solid(0, 0, 400, 300)};
    const RasterPage a4 = qve2e::a4Page({solid(600, 800, 1000, 500)});
    const FilterOutcome run = printPages({a4, a5, a5, a4});
    ASSERT_TRUE(run.stream.ok) << run.describe();
    ASSERT_EQ(run.stream.pages.size(), 4u) << run.describe();
    // A5 is padded into the A4 printable area, centred: (632, 927).
    for (size_t i : {0u, 3u}) {
        expectA4PortraitPage(run.page(i));
        expectInkExactlyIn(run.page(i), {500, 700, 1000, 500});
    }
    for (size_t i : {1u, 2u}) {
        expectA4PortraitPage(run.page(i));
        expectInkExactlyIn(run.page(i), {632, 927, 400, 300});
    }
}

}  // namespace
