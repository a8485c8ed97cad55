/*
 * Tests Printer's custom page sizing. calculateCustomPageSize turns an image size plus the job's
 * margins into the Custom row of the global page-area table. It halves the image first at some
 * resolutions, clamps the size to per-paper-source minimum and maximum tables, and logs one line
 * per correction. writeCustomMediaSize and writeGdiCustomMediaSize then emit the page in
 * millimetres, as PJL text and as binary. Tests write to process-wide tables, so the fixture
 * copies them when it is constructed and puts them back in TearDown.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "image/Image.h"
#include "job/MediaTables.h"
#include "printer/Printer.h"
#include "tests/support/PrintStreamTestSupport.h"

using namespace print_stream_test;

namespace {

// Keeps the process-wide size tables as they were before each test.
class CustomPageSizeTest : public ::testing::Test {
  protected:
    void TearDown() override {
        // The member initializers below copy the tables each time gtest builds the fixture for a
        // test, so every test leaves the tables as it found them.
        gPageSizeAreaTable = savedAreas_;
        gMinCustomPageAreaTable = savedMinimum_;
        gMaxCustomPageAreaTable = savedMaximum_;
    }

    static void setLimits(PaperSource source, PageArea minimum, PageArea maximum) {
        gMinCustomPageAreaTable[source] = minimum;
        gMaxCustomPageAreaTable[source] = maximum;
    }

    // at throws when no Custom row exists, so a missing result fails loudly.
    static PageArea custom() { return gPageSizeAreaTable.at(PageSize::Custom); }

    // Messages of calculateCustomPageSize only.
    static std::vector<std::string> sizeMessages(const LogCapture& log) {
        std::vector<std::string> result;
        for (const std::string& line : log.messages()) {
            // Matching "ustom page" catches both the "Custom page" correction lines and the
            // "custom page size" summary.
            if (line.find("ustom page") != std::string::npos) {
                result.push_back(line);
            }
        }
        return result;
    }

    std::map<PageSize, PageArea> savedAreas_ = gPageSizeAreaTable;
    std::map<PaperSource, PageArea> savedMinimum_ = gMinCustomPageAreaTable;
    std::map<PaperSource, PageArea> savedMaximum_ = gMaxCustomPageAreaTable;
};

}  // namespace

TEST_F(CustomPageSizeTest, HighResolutionImagesAreHalvedBeforeTheMarginsAreAdded) {
    // These limits are wide enough that no clamping happens.
    setLimits(PaperSource::Auto, {0, 0}, {100000, 100000});
    struct Case {
        Resolution resolution;
        int imageWidth;
        int imageHeight;
        PageArea expected;
    } cases[] = {
        {Resolution::Dpi1200, 9921, 14031, {100 + 4960 + 100, 100 + 7015 + 100}},
        {Resolution::Fineness, 9921, 14031, {100 + 4960 + 100, 100 + 7015 + 100}},
        {Resolution::Dpi600, 9921, 14031, {100 + 9921 + 100, 100 + 14031 + 100}},
    };
    // At 1200 dpi and Fineness the image is halved first, with 9921 / 2 = 4960 and 14031 / 2 =
    // 7015 truncated, then 100 + 100 of margin is added; at 600 dpi the margins go onto the full
    // size.
    for (const Case& c : cases) {
        PrintJob job;
        job.pageSize = PageSize::Custom;
        job.resolution = c.resolution;
        job.margin = {100, 100, 100, 100};
        Printer printer;
        printer.setJob(job);
        printer.calculateCustomPageSize(c.imageWidth, c.imageHeight);
        EXPECT_EQ(custom().width, c.expected.width) << "resolution " << toInt(c.resolution);
        EXPECT_EQ(custom().height, c.expected.height) << "resolution " << toInt(c.resolution);
    }
}

TEST_F(CustomPageSizeTest, SizeIsClampedToThePaperSourceLimits) {
    setLimits(PaperSource::Tray1, {1000, 2000}, {5000, 8000});
    struct Case {
        int imageWidth;
        int imageHeight;
        PageArea expected;
        std::vector<std::string> messages;
    } cases[] = {
        {3000, 4000, {3000, 4000}, {}},
        {1000, 2000, {1000, 2000}, {}},  // equal to the minimum: unchanged, silent
        {5000, 8000, {5000, 8000}, {}},  // equal to the maximum: unchanged, silent
        {999,
         1999,
         {1000, 2000},
         {"[Info] Custom page width is less than minimum, corrected to 1000 pixel",
          "[Info] Custom page height is less than minimum, corrected to 2000 pixel"}},
        {5001,
         9000,
         {5000, 8000},
         {"[Info] Custom page width is greater than maximum, corrected to 5000 pixel",
          "[Info] Custom page height is greater than maximum, corrected to 8000 pixel"}},
        {6000,
         100,
         {5000, 2000},
         {"[Info] Custom page height is less than minimum, corrected to 2000 pixel",
          "[Info] Custom page width is greater than maximum, corrected to 5000 pixel"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.imageWidth) + "x" + std::to_string(c.imageHeight));
        LogCapture log;
        PrintJob job;
        job.pageSize = PageSize::Custom;
        job.paperSource = PaperSource::Tray1;
        Printer printer;
        printer.setJob(job);
        printer.calculateCustomPageSize(c.imageWidth, c.imageHeight);
        EXPECT_EQ(custom().width, c.expected.width);
        EXPECT_EQ(custom().height, c.expected.height);
        // The summary line always comes last, after any corrections, which run in the order width
        // minimum, height minimum, width maximum, height maximum, as the 6000x100 case shows.
        std::vector<std::string> expected = c.messages;
        expected.push_back(
            "[Info] Calculate custom page size: width=" + std::to_string(c.expected.width) +
            " pixel, height=" + std::to_string(c.expected.height) + " pixel");
        EXPECT_EQ(sizeMessages(log), expected);
    }
}

TEST_F(CustomPageSizeTest, SourceWithoutLimitsEndsAtZeroAfterAllFourCorrections) {
    LogCapture log;
    PrintJob job;
    job.pageSize = PageSize::Custom;
    job.paperSource = PaperSource::Tray2;
    CapturedOutput out;
    Printer printer(out.file());
    printer.setJob(job);
    // The log shows Tray2's minimum as 1000000 and its maximum as 0. Every minimum check runs
    // before any maximum check, so the maximum wins and both sides end at 0.
    printer.calculateCustomPageSize(4960, 7015);
    EXPECT_EQ(sizeMessages(log),
              (std::vector<std::string>{
                  "[Info] Custom page width is less than minimum, corrected to 1000000 pixel",
                  "[Info] Custom page height is less than minimum, corrected to 1000000 pixel",
                  "[Info] Custom page width is greater than maximum, corrected to 0 pixel",
                  "[Info] Custom page height is greater than maximum, corrected to 0 pixel",
                  "[Info] Calculate custom page size: width=0 pixel, height=0 pixel"}));
    printer.writeCustomMediaSize();
    // A zero size reaches the PJL writer unchanged.
    EXPECT_TRUE(sameBytes("@PJL SET CUSTOMSIZE=0,0\n", out.bytes()));
}

TEST_F(CustomPageSizeTest, HugeImageIsClampedInsteadOfWrappingAround) {
    setLimits(PaperSource::Auto, {1000, 1000}, {20000, 30000});
    PrintJob job;
    job.pageSize = PageSize::Custom;
    // With margins at INT_MAX, image plus margins exceeds the int range; the expected result is
    // the maximum, so the sum must not wrap around.
    job.margin = {INT_MAX, INT_MAX, INT_MAX, INT_MAX};
    Printer printer;
    printer.setJob(job);
    printer.calculateCustomPageSize(INT_MAX, INT_MAX);
    EXPECT_EQ(custom().width, 20000);
    EXPECT_EQ(custom().height, 30000);
}

TEST_F(CustomPageSizeTest, ImageOverloadUsesThePageAsRead) {
    setLimits(PaperSource::Manual, {0, 0}, {100000, 100000});
    PrintJob job;
    job.pageSize = PageSize::Custom;
    job.paperSource = PaperSource::Manual;
    job.margin = {10, 20, 30, 40};
    Image image;
    image.width = 3000;
    image.height = 5001;
    Printer printer;
    printer.setJob(job);
    printer.calculateCustomPageSize(image);
    // The first two margin values widen the page and the last two heighten it; the odd height of
    // 5001 shows the image was not halved here.
    EXPECT_EQ(custom().width, 3000 + 10 + 20);
    EXPECT_EQ(custom().height, 5001 + 30 + 40);
}

TEST_F(CustomPageSizeTest, BothWritersRoundThePageToWholeMillimetres) {
    struct Case {
        PageSize size;
        PageArea customArea;
        int widthMm;
        int heightMm;
    } cases[] = {
        {PageSize::A4, {}, 210, 297},
        {PageSize::Letter, {}, 216, 279},
        {PageSize::A3, {}, 297, 420},
        {PageSize::Custom, {4960, 7018}, 210, 297},
        {PageSize::Custom, {2362, 2374}, 100, 100},  // 99.99 mm and 100.499 mm
        {PageSize::Custom, {2375, 2386}, 101, 101},  // 100.54 mm and 101.007 mm
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(gPageSizeNameTable.at(c.size));
        if (c.size == PageSize::Custom) {
            // Standard sizes come from the table as they are; only the Custom row is overwritten,
            // and TearDown restores it.
            gPageSizeAreaTable[PageSize::Custom] = c.customArea;
        }
        PrintJob job;
        job.pageSize = c.size;
        CapturedOutput out;
        Printer printer(out.file());
        printer.setJob(job);
        // The PJL form gives width and height in whole millimetres, comma-separated. The
        // millimetre values in the comments above match 600 pixels per inch: 2374 * 25.4 / 600 =
        // 100.499 rounds to 100, while 2375 gives 100.54 and rounds to 101.
        printer.writeCustomMediaSize();
        EXPECT_TRUE(sameBytes("@PJL SET CUSTOMSIZE=" + std::to_string(c.widthMm) + "," +
                                  std::to_string(c.heightMm) + "\n",
                              out.take()));
        printer.writeGdiCustomMediaSize();
        // The GDI form is a leading byte, then width and height, each as two zero bytes followed
        // by a big-endian 16-bit millimetre count; 210, for example, becomes 0x00 0xD2.
        EXPECT_TRUE(sameBytes(bytes({0x33, 0, 0, c.widthMm >> 8, c.widthMm & 0xff, 0, 0,
                                     c.heightMm >> 8, c.heightMm & 0xff}),
                              out.take()));
    }
}
