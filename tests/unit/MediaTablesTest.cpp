/*
 * Tests the media tables and PrintJob defaults with no PPD involved: printable area from page
 * size, margins, resolution and orientation, the page size and keyword tables, and the starting
 * custom size limits.
 */
#include <gtest/gtest.h>

#include "job/MediaTables.h"
#include "job/PrintJob.h"

// A4 at 600 dpi is 4960 x 7015, and Landscape swaps the sides while ReverseLandscape does not.
// Dpi1200 and Fineness double both the sides and the margins. The width loses twice the first two
// margin values and the height twice the last two, so margins of 10, 20, 30 and 40 cost 60 and
// 140.
TEST(PrintableArea, FollowsResolutionMarginsAndOrientation) {
    struct Case {
        PageSize size;
        Margin margin;
        Resolution resolution;
        Orientation orientation;
        PageArea expected;
    } cases[] = {
        {PageSize::A4, {}, Resolution::Dpi600, Orientation::Portrait, {4960, 7015}},
        {PageSize::A4, {}, Resolution::Dpi600, Orientation::Landscape, {7015, 4960}},
        {PageSize::A4, {}, Resolution::Dpi600, Orientation::ReverseLandscape, {4960, 7015}},
        {PageSize::A4, {}, Resolution::Dpi600, Orientation::ReversePortrait, {4960, 7015}},
        {PageSize::A4,
         {100, 100, 100, 100},
         Resolution::Dpi1200,
         Orientation::Landscape,
         {2 * 7015 - 400, 2 * 4960 - 400}},
        {PageSize::Letter,
         {10, 20, 30, 40},
         Resolution::Fineness,
         Orientation::Portrait,
         {2 * 5102 - 60, 2 * 6590 - 140}},
        {PageSize::Custom, {}, Resolution::Dpi600, Orientation::Portrait, {4960, 7018}},
    };
    for (const Case& c : cases) {
        PageArea area = getPrintableArea(c.size, c.margin, c.resolution, c.orientation);
        EXPECT_EQ(area.width, c.expected.width) << "size " << toInt(c.size);
        EXPECT_EQ(area.height, c.expected.height) << "size " << toInt(c.size);
    }
}

// A long-edge size is the enum value directly after its base and has the same area as the base.
TEST(PageSizeTables, EveryNamedSizeHasAnAreaAndLongEdgeVariantsMatchTheirBase) {
    ASSERT_EQ(gPageSizeNameTable.size(), 28u);
    for (const auto& [size, name] : gPageSizeNameTable) {
        ASSERT_EQ(gPageSizeAreaTable.count(size), 1u) << name;
        if (isLongEdgePageSize(size)) {
            PageSize base = static_cast<PageSize>(toInt(size) - 1);
            EXPECT_EQ(gPageSizeAreaTable.at(size).width, gPageSizeAreaTable.at(base).width) << name;
            EXPECT_EQ(gPageSizeAreaTable.at(size).height, gPageSizeAreaTable.at(base).height)
                << name;
        }
    }
    EXPECT_FALSE(isLongEdgePageSize(PageSize::Custom));
    EXPECT_FALSE(isLongEdgePageSize(PageSize::A4));
    EXPECT_TRUE(isLongEdgePageSize(PageSize::StatementL));
    EXPECT_EQ(toInt(PageSize::Custom), 255);
}

// A failed lookup returns false and leaves the output value as it was.
TEST(NameTables, KeywordLookupIsExactAndCaseSensitive) {
    PageSize size = PageSize::A4;
    EXPECT_TRUE(findByName(gPageSizeNameTable, "8K", size));
    EXPECT_EQ(size, PageSize::Size8K);
    EXPECT_FALSE(findByName(gPageSizeNameTable, "letter", size));
    EXPECT_EQ(size, PageSize::Size8K);
    Duplex duplex = Duplex::None;
    EXPECT_TRUE(findByName(gDuplexNameTable, "DuplexTumble", duplex));
    EXPECT_EQ(gDuplexPjlTable.at(duplex), "@PJL SET DUPLEX=SHORTEDGEBIND\n");
}

TEST(PrintJob, FreshJobHasDocumentedDefaults) {
    PrintJob job;
    EXPECT_EQ(job.copies, 1);
    EXPECT_EQ(job.qty, 1);
    EXPECT_EQ(job.pageSize, PageSize::A4);
    EXPECT_EQ(job.bitsPerPixel, 1);
    EXPECT_FLOAT_EQ(job.scalefactor, 1.0f);
    EXPECT_TRUE(job.inputIsPdf);
    EXPECT_TRUE(job.leftBinding);
    EXPECT_EQ(job.inputStream, stdin);
    EXPECT_EQ(job.pagesPerSide, 1);
    EXPECT_EQ(job.pagesPerPoster, 1);
}

TEST(CustomLimitTables, StartAsAnImpossibleRange) {
    // The minimum starts above every maximum, so the first real pair always replaces it.
    for (const auto& [source, area] : gMinCustomPageAreaTable) {
        EXPECT_EQ(area.width, 1000000);
        EXPECT_GT(area.width, gMaxCustomPageAreaTable.at(source).width);
    }
    EXPECT_EQ(gMaxCustomPageAreaTable.size(), 5u);
}
