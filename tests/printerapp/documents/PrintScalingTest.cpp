// print-scaling as the zoom the filter applies, for pages larger, smaller and
// of the size of the sheet.
#include <gtest/gtest.h>

#include "printerapp/documents/PrintScaling.h"

namespace {

TEST(PrintScaling, EachModeSizesThePageAsIppSays) {
    // A4 with 5 mm margins: printable area 200 x 287 mm.
    const SheetArea a4{21000, 29700, 500, 500};
    struct Size {
        const char* name;
        double width, height;  // points
    };
    const Size letter{"letter", 612, 792}, a4Page{"a4", 595.276, 841.89},
        a5{"a5", 419.528, 595.276}, a4Across{"a4 landscape", 841.89, 595.276},
        a0{"a0", 2383.94, 3370.39}, inch{"one inch", 72, 72};
    struct Case {
        Size page;
        pappl_scaling_t scaling;
        int percent;
    } cases[] = {
        // A Letter page on A4 shows each mode.
        {letter, PAPPL_SCALING_NONE, 100},
        {letter, PAPPL_SCALING_FIT, 92},
        {letter, PAPPL_SCALING_FILL, 107},
        {letter, PAPPL_SCALING_AUTO_FIT, 92},
        {letter, PAPPL_SCALING_AUTO, 92},
        // The sheet's own size prints as it is unless fit is asked for.
        {a4Page, PAPPL_SCALING_AUTO, 100},
        {a4Page, PAPPL_SCALING_AUTO_FIT, 95},
        {a4Page, PAPPL_SCALING_FIT, 95},
        {a4Page, PAPPL_SCALING_FILL, 100},
        {a4Across, PAPPL_SCALING_AUTO, 100},
        {a4Across, PAPPL_SCALING_FIT, 95},
        // Smaller pages are not enlarged unless fit or fill asks.
        {a5, PAPPL_SCALING_AUTO, 100},
        {a5, PAPPL_SCALING_AUTO_FIT, 100},
        {a5, PAPPL_SCALING_FIT, 135},
        {a5, PAPPL_SCALING_FILL, 142},
        {a0, PAPPL_SCALING_AUTO, 23},
        {a0, PAPPL_SCALING_NONE, 100},
        // The filter's zoom range bounds the rest.
        {inch, PAPPL_SCALING_FIT, ScalingLimits::kMaxPercent},
        {inch, PAPPL_SCALING_FILL, ScalingLimits::kMaxPercent},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scalingPercent(c.scaling, c.page.width, c.page.height, a4), c.percent)
            << c.page.name << " scaling " << c.scaling;
    }
}

TEST(PrintScaling, UnusableSizesLeaveThePageAlone) {
    const SheetArea a4{21000, 29700, 500, 500};
    EXPECT_EQ(scalingPercent(PAPPL_SCALING_FIT, 0, 792, a4), 100);
    EXPECT_EQ(scalingPercent(PAPPL_SCALING_FIT, 612, -1, a4), 100);
    const SheetArea allMargin{21000, 29700, 10500, 500};
    EXPECT_EQ(scalingPercent(PAPPL_SCALING_FIT, 612, 792, allMargin), 100);
}

}  // namespace
