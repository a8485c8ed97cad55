// Print servers have little memory. A 1200 dpi A4 page is a 139 MB buffer at
// one byte per pixel; the filter must print it within an address space of
// one and a half such buffers plus what the program needs for a tiny page
// (its code, libraries and heap), with the page where it belongs.
//
// AddressSanitizer reserves terabytes of address space for its shadow
// memory, so an address-space limit cannot be applied to a sanitized build.

#include <gtest/gtest.h>

#include "tests/e2e/FilterHarness.h"

#if defined(__SANITIZE_ADDRESS__)
#define QV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(QV_ADDRESS_SANITIZER)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

namespace {

using qve2e::FilterOutcome;
using qve2e::FilterRequest;
using qvpdl::Rect;

// A4 at 1200 dpi, as twice the 600 dpi raster.
constexpr int kWidth = 2 * qve2e::kA4Width;    // 9920
constexpr int kHeight = 2 * qve2e::kA4Height;  // 14030
constexpr size_t kPageBuffer = size_t{kWidth} * kHeight;
constexpr size_t kMegabyte = size_t{1} << 20;

// The address space the program itself needs, measured rather than assumed
// (libraries differ between machines): the smallest limit, to a megabyte,
// under which the filter prints a tiny page on the smallest paper.
size_t programAddressSpace() {
    static const size_t measured = [] {
        RasterPage tiny;
        tiny.width = tiny.height = 64;
        tiny.marks.push_back(RasterMark::rectangle(8, 8, 16, 16, RasterInk::all(255)));
        RasterDocument document;
        document.pages = {tiny};
        FilterRequest request;
        request.options = "PageSize=A6";
        request.stdinData = qve2e::rasterStream(document);
        size_t fails = 8 * kMegabyte;
        size_t prints = 512 * kMegabyte;
        while (prints - fails > kMegabyte) {
            request.addressSpaceLimit = (fails + prints) / 2;
            const FilterOutcome run = qve2e::runFilter(request);
            const bool printed =
                run.process.exitStatus == 0 && run.stream.ok && run.stream.pages.size() == 1;
            (printed ? prints : fails) = request.addressSpaceLimit;
        }
        return prints;
    }();
    return measured;
}

struct LowMemoryCase {
    const char* name;
    std::string options;
    int printedDpi;
};

void PrintTo(const LowMemoryCase& c, std::ostream* out) {
    *out << c.name;
}

class LowMemory : public ::testing::TestWithParam<LowMemoryCase> {};

TEST_P(LowMemory, APageOf1200DpiPrintsInOneAndAHalfPageBuffers) {
    if (kAddressSanitizer) {
        GTEST_SKIP() << "built with AddressSanitizer, whose shadow memory does not fit under an "
                        "address-space limit; the normal build runs this test";
    }
    const LowMemoryCase& c = GetParam();
    RasterPage page;
    page.width = kWidth;
    page.height = kHeight;
    page.resolutionX = page.resolutionY = 1200;
    page.marks.push_back(RasterMark::rectangle(2000, 2400, 2400, 1200, RasterInk::all(255)));
    RasterDocument document;
    document.pages = {page};
    document.compressed = true;

    FilterRequest request;
    request.options = c.options;
    request.stdinData = qve2e::rasterStream(document);
    request.addressSpaceLimit = kPageBuffer + kPageBuffer / 2 + programAddressSpace();
    const FilterOutcome run = qve2e::runFilter(request);
    SCOPED_TRACE("address space limit " + std::to_string(request.addressSpaceLimit / kMegabyte) +
                 " MB, of which the program " + std::to_string(programAddressSpace() / kMegabyte) +
                 " MB");

    ASSERT_EQ(run.process.exitStatus, 0) << run.describe();
    ASSERT_TRUE(run.stream.ok) << run.describe();
    ASSERT_EQ(run.stream.pages.size(), 1u) << run.describe();
    // Cropped by the printable area's margins (200 pixels at 1200 dpi), then
    // printed at the job's resolution.
    const int scale = 1200 / c.printedDpi;
    const Rect expected{(2000 - 200) / scale, (2400 - 200) / scale, 2400 / scale, 1200 / scale};
    Rect bounds;
    ASSERT_TRUE(run.page(0).inkBounds(bounds)) << run.describe();
    EXPECT_EQ(bounds.x, expected.x);
    EXPECT_EQ(bounds.y, expected.y);
    EXPECT_EQ(bounds.width, expected.width);
    EXPECT_EQ(bounds.height, expected.height);
    EXPECT_GT(run.page(0).inkFraction(expected), 0.99);
}

INSTANTIATE_TEST_SUITE_P(Resolutions, LowMemory,
                         ::testing::Values(LowMemoryCase{"Fineness", "Resolution=Fineness", 600},
                                           LowMemoryCase{"Dpi1200", "Resolution=1200dpi", 1200}),
                         [](const ::testing::TestParamInfo<LowMemoryCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
