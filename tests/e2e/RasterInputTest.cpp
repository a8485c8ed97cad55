// How the filter reads its raster: streams that never open or end early,
// pages it refuses, colour pages, and the spooler's way of naming the input.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "tests/e2e/FilterHarness.h"

namespace {

using qve2e::FilterOutcome;
using qve2e::FilterRequest;
using qvpdl::Rect;

// Filled rectangle in raster coordinates; the default ink is 255 on every channel.
RasterMark solid(int x, int y, int width, int height, RasterInk ink = RasterInk::all(255)) {
    return RasterMark::rectangle(x, y, width, height, ink);
}

// Feeds `stream` to the filter on standard input with the given job options and returns what it
// printed and logged.
FilterOutcome printStream(const std::string& stream, const std::string& options = "") {
    FilterRequest request;
    request.options = options;
    request.stdinData = stream;
    return qve2e::runFilter(request);
}

FilterOutcome printDocument(const RasterDocument& document) {
    return printStream(qve2e::rasterStream(document));
}

RasterDocument documentOf(std::vector<RasterPage> pages) {
    RasterDocument document;
    document.pages = std::move(pages);
    return document;
}

const RasterPage kMarkedA4 = qve2e::a4Page({solid(600, 800, 1000, 500)});
// Where kMarkedA4's mark lands on the printed page: the same size, but 100 dots left of and above
// the rectangle drawn at 600,800.
const Rect kMarkPrinted{500, 700, 1000, 500};

// Raster open retries: ten more attempts, one second apart.
std::vector<std::string> retryWarnings(int count) {
    std::vector<std::string> lines;
    for (int attempt = 1; attempt <= count; ++attempt) {
        // Numbering starts at 1, matching the filter's first retry.
        lines.push_back("[Warning] Raster stream is not ready, retrying... (attempt " +
                        std::to_string(attempt) + ")");
    }
    return lines;
}

TEST(RasterInput, AnEmptyStreamIsRetriedTenTimesAndPrintsNothing) {
    const FilterOutcome run = printStream("");
    // A stream that never opens is not a failure exit: the filter logs the error and still
    // finishes with status 0.
    EXPECT_EQ(run.process.exitStatus, 0) << run.describe();
    EXPECT_TRUE(run.process.stdoutData.empty());
    EXPECT_EQ(run.loggedWith("[Warning] Raster stream is not ready"), retryWarnings(10));
    EXPECT_TRUE(run.logged("[Error] Failed to open raster stream"));
    // No job was started, so no completion is logged, only the app's own end.
    EXPECT_FALSE(run.logged("[Info] Print job completed"));
    EXPECT_TRUE(run.logged("[Info] App finished"));
}

TEST(RasterInput, AStreamThatAppearsLateOpensOnARetry) {
    qvtest::TempDir dir;
    const std::string fifo = dir.file("input.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    const std::string stream = qve2e::rasterStream(documentOf({kMarkedA4}));

    // The filter sees end of file until a writer opens the FIFO. The writer
    // opens it once the third retry is announced, a second before that retry
    // opens the raster: the first attempt and two retries fail, the third succeeds.
    qvtest::TempDir filterTmp;
    const std::string logPath = filterTmp.file("qv_rastertogdi.log");
    // Polls the filter's log every 20 ms for up to 30 s. On timeout it returns without writing, so
    // the join below cannot hang.
    auto writeWhenThirdRetryIsDue = [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (qvtest::readFile(logPath).find("(attempt 3)") == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Without waiting: a filter that has already ended must not leave the
        // writer, and so the test, blocked in open.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        // An open that fails, as it does when no reader holds the FIFO, ends the writer. Clearing
        // O_NONBLOCK afterwards makes the writes below block normally instead of failing when the
        // pipe is full.
        if (fd < 0 || ::fcntl(fd, F_SETFL, 0) < 0) {
            if (fd >= 0) ::close(fd);
            return;
        }
        size_t written = 0;
        // write may take only part of the buffer, so the loop resumes at the first unwritten byte
        // until all is sent or a write fails.
        while (written < stream.size()) {
            const ssize_t n = ::write(fd, stream.data() + written, stream.size() - written);
            if (n <= 0) break;
            written += size_t(n);
        }
        ::close(fd);
    };
    FilterRequest request;
    request.stdinPath = fifo;
    request.tmpDir = filterTmp.path();
    FilterOutcome run;
    {
        std::thread writer(writeWhenThirdRetryIsDue);
        // Joins the writer when the block ends, even if runFilter throws, so a joinable thread is
        // never destroyed.
        struct Join {
            std::thread& thread;
            ~Join() { thread.join(); }
        } join{writer};
        run = qve2e::runFilter(request);
    }

    // Three warnings: the retries numbered 1 and 2 fail, and the one announced as attempt 3 opens
    // the raster.
    EXPECT_EQ(run.loggedWith("[Warning] Raster stream is not ready"), retryWarnings(3));
    ASSERT_TRUE(run.stream.ok) << run.describe();
    ASSERT_EQ(run.stream.pages.size(), 1u) << run.describe();
    EXPECT_GT(run.page(0).inkFraction(kMarkPrinted), 0.98);
}

TEST(RasterInput, AnUnsupportedColourSpaceEndsTheInput) {
    RasterPage rgb = kMarkedA4;
    // RGB is not among the colour spaces the filter accepts.
    rgb.colorSpace = CUPS_CSPACE_RGB;

    const FilterOutcome first = printDocument(documentOf({rgb, kMarkedA4}));
    EXPECT_EQ(first.process.exitStatus, 0);
    EXPECT_TRUE(first.process.stdoutData.empty()) << first.describe();
    EXPECT_TRUE(first.logged("[Error] Unsupported image format: cupsColorSpace = 1"));
    EXPECT_TRUE(first.logged("[Error] Failed to determine image format for page 1"));
    // Input stops at the bad page, so the valid page after it is never read.
    EXPECT_FALSE(first.logged("[Info] Reading image 2: 4960x7015, 8 bpp"));
    // The job is still closed, although stdout stays empty because no page was sent.
    EXPECT_TRUE(first.logged("[Info] Print job completed"));

    // Pages already sent stay, and the job is closed properly.
    const FilterOutcome second = printDocument(documentOf({kMarkedA4, rgb, kMarkedA4}));
    ASSERT_TRUE(second.stream.ok) << second.describe();
    EXPECT_TRUE(second.stream.hasTrailer);
    // Only the page before the RGB page is printed; the one after it is dropped.
    EXPECT_EQ(second.stream.pages.size(), 1u);
    EXPECT_TRUE(second.logged("[Error] Failed to determine image format for page 2"));
}

TEST(RasterInput, AStreamCutShortKeepsThePagesBeforeIt) {
    struct Cut {
        RasterTruncation::Where where;
        size_t offset;
        const char* error;  // nullptr: the stream simply ends
    };
    for (const Cut& cut : {Cut{RasterTruncation::Where::InsidePixels, 100000,
                               "[Error] Failed to read pixels for image 2"},
                           Cut{RasterTruncation::Where::InsideHeader, 200, nullptr}}) {
        RasterDocument document = documentOf({kMarkedA4, kMarkedA4});
        // Page index 1 is the second page, matching the 'image 2' in the expected error.
        document.truncation.where = cut.where;
        document.truncation.page = 1;
        document.truncation.offset = cut.offset;
        const FilterOutcome run = printDocument(document);
        EXPECT_EQ(run.process.exitStatus, 0);
        ASSERT_TRUE(run.stream.ok) << run.describe();
        EXPECT_TRUE(run.stream.hasTrailer);
        ASSERT_EQ(run.stream.pages.size(), 1u) << run.describe();
        EXPECT_GT(run.page(0).inkFraction(kMarkPrinted), 0.98);
        // A header cut short is treated as the end of the stream, so no error line is expected for
        // it.
        if (cut.error != nullptr) {
            EXPECT_TRUE(run.logged(cut.error)) << run.describe();
        }
        EXPECT_TRUE(run.logged("[Info] Print job completed"));
    }
}

// A stream of one page header and no pixels, written by libcups.
std::string headerOnlyStream(const cups_page_header2_t& header) {
    qvtest::TempDir dir;
    const std::string path = dir.file("header.ras");
    // libcups writes the raster to a file descriptor, so the stream goes through a file that is
    // read back once closed.
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
    const bool written = raster != nullptr &&
                         cupsRasterWriteHeader2(raster, const_cast<cups_page_header2_t*>(&header));
    if (raster != nullptr) cupsRasterClose(raster);
    ::close(fd);
    // Throwing fails the calling test instead of handing it a stream without a header.
    if (!written) throw std::runtime_error("libcups refused the header");
    return qvtest::readFile(path);
}

TEST(RasterInput, RefusesPageHeadersItCannotHoldSafely) {
    struct Refusal {
        const char* name;
        std::string stream;
        const char* reason;
    };
    RasterPage sixteenBits = kMarkedA4;
    sixteenBits.bitsPerColor = 16;
    RasterPage shortLines = kMarkedA4;
    // At 8 bits per pixel a line needs width bytes, so half the width is too few.
    shortLines.bytesPerLineOverride = kMarkedA4.width / 2;
    RasterPage wrongBitsPerPixel = kMarkedA4;
    // 32 bits per pixel does not match an 8-bit gray page.
    wrongBitsPerPixel.bitsPerPixelOverride = 32;

    // Built by hand because these pages are too large to draw; 100000 x 100000 one-byte pixels is
    // 10^10 bytes, the '10 gigabytes' below.
    cups_page_header2_t huge{};
    huge.cupsWidth = 100000;
    huge.cupsHeight = 100000;
    huge.cupsBitsPerColor = 8;
    huge.cupsBitsPerPixel = 8;
    huge.cupsBytesPerLine = 100000;
    huge.cupsColorSpace = CUPS_CSPACE_K;
    huge.HWResolution[0] = huge.HWResolution[1] = 600;
    cups_page_header2_t tooWide = huge;
    // 4,000,000 x 10 one-byte pixels is only 40 MB of data, so this refusal must come from the
    // page's dimensions rather than its data size.
    tooWide.cupsWidth = tooWide.cupsBytesPerLine = 4000000;
    tooWide.cupsHeight = 10;

    const std::vector<Refusal> refusals = {
        {"16 bits per colour", qve2e::rasterStream(documentOf({sixteenBits})),
         "only 8 bits per colour are supported"},
        {"lines shorter than the pixels", qve2e::rasterStream(documentOf({shortLines})),
         "bytes per line are fewer than the pixels need"},
        {"bits per pixel of another colour space",
         qve2e::rasterStream(documentOf({wrongBitsPerPixel})),
         "bits per pixel do not match the colour space"},
        {"10 gigabytes of pixels", headerOnlyStream(huge),
         "the page data is larger than the filter accepts"},
        {"four million pixels wide", headerOnlyStream(tooWide),
         "the page is larger than the filter accepts"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        const FilterOutcome run = printStream(refusal.stream);
        EXPECT_EQ(run.process.exitStatus, 0) << run.describe();
        EXPECT_TRUE(run.process.stdoutData.empty());
        // Each run must log exactly one refusal line; the reason may appear anywhere in it.
        const std::vector<std::string> errors = run.loggedWith("[Error] Refusing page 1 ");
        ASSERT_EQ(errors.size(), 1u) << run.describe();
        EXPECT_NE(errors[0].find(refusal.reason), std::string::npos) << errors[0];
        EXPECT_TRUE(run.logged("[Info] Print job completed"));
    }

    // A refused page ends the input; the pages before it are printed.
    const FilterOutcome run =
        printStream(qve2e::rasterStream(documentOf({kMarkedA4, sixteenBits, kMarkedA4})));
    ASSERT_TRUE(run.stream.ok) << run.describe();
    EXPECT_TRUE(run.stream.hasTrailer);
    // Only the page before the refused 16-bit page is printed.
    EXPECT_EQ(run.stream.pages.size(), 1u);
}

RasterPage cmykA4(std::vector<RasterMark> marks) {
    RasterPage page = qve2e::a4Page(std::move(marks));
    page.colorSpace = CUPS_CSPACE_CMYK;
    return page;
}

TEST(RasterInput, ColourPagesPrintInGray) {
    // Full cyan, magenta, yellow, black and rich black patches.
    const std::vector<std::pair<RasterInk, double>> inks = {
        {RasterInk::cmyk(255, 0, 0, 0), 77 / 255.0}, {RasterInk::cmyk(0, 255, 0, 0), 150 / 255.0},
        {RasterInk::cmyk(0, 0, 255, 0), 29 / 255.0}, {RasterInk::cmyk(0, 0, 0, 255), 1.0},
        {RasterInk::cmyk(255, 255, 255, 0), 1.0},
    };
    std::vector<RasterMark> marks;
    for (size_t i = 0; i < inks.size(); ++i) {
        // Patches are 3000 x 1000 and start 1200 apart vertically, leaving a 200-dot gap between
        // them.
        marks.push_back(solid(600, 600 + int(i) * 1200, 3000, 1000, inks[i].first));
    }
    const FilterOutcome run = printDocument(documentOf({cmykA4(marks)}));
    ASSERT_TRUE(run.stream.ok) << run.describe();
    ASSERT_EQ(run.stream.pages.size(), 1u) << run.describe();
    for (size_t i = 0; i < inks.size(); ++i) {
        // Measured 100 dots inside each patch's edges, so the count covers only the patch
        // interior.
        const Rect patch = qve2e::printedA4(700, 700 + int(i) * 1200, 2800, 800);
        EXPECT_NEAR(run.page(0).inkFraction(patch), inks[i].second, 0.03) << "patch " << i;
    }
    // The strip from x 3700 lies right of every patch, which all end at 3600, and spans all five
    // patch rows, so any ink there means the colour page was misread.
    EXPECT_EQ(run.page(0).inkFraction(qve2e::printedA4(3700, 600, 1000, 6000)), 0.0);
}

TEST(RasterInput, APageThatChangesColourSpaceAtTheSameSizeIsReadInItsOwnLayout) {
    const RasterPage gray = kMarkedA4;
    const RasterPage colour = cmykA4({solid(2000, 3000, 700, 900, RasterInk::cmyk(0, 0, 0, 255))});
    const FilterOutcome run = printDocument(documentOf({gray, colour, gray}));
    ASSERT_TRUE(run.stream.ok) << run.describe();
    ASSERT_EQ(run.stream.pages.size(), 3u) << run.describe();
    Rect bounds;
    // The gray pages around the colour page must still be read in their own layout, with all their
    // black dots inside the mark.
    for (size_t i : {0u, 2u}) {
        ASSERT_TRUE(run.page(i).inkBounds(bounds));
        EXPECT_GT(run.page(i).inkFraction(kMarkPrinted), 0.98);
        EXPECT_EQ(run.page(i).blackDots(), run.page(i).blackDots(kMarkPrinted));
    }
    const Rect colourPrinted = qve2e::printedA4(2000, 3000, 700, 900);
    EXPECT_GT(run.page(1).inkFraction(colourPrinted), 0.98);
    // Equal counts mean no dots fall outside the mark, so the CMYK page was read in its own layout
    // even though its size matches the gray pages.
    EXPECT_EQ(run.page(1).blackDots(), run.page(1).blackDots(colourPrinted));
}

TEST(RasterInput, ReadsTheRasterFromTheFileArgumentWhenStandardInputIsEmpty) {
    FilterRequest request;
    // The file argument names the raster placed among the filter's temporary files, and standard
    // input is left empty.
    request.tmpFiles["job.ras"] = qve2e::rasterStream(documentOf({kMarkedA4, kMarkedA4}));
    request.file = "/tmp/job.ras";
    const FilterOutcome run = qve2e::runFilter(request);
    ASSERT_TRUE(run.stream.ok) << run.describe();
    ASSERT_EQ(run.stream.pages.size(), 2u) << run.describe();
    EXPECT_GT(run.page(1).inkFraction(kMarkPrinted), 0.98);
    // No retry warnings means the filter read the file without waiting on standard input.
    EXPECT_TRUE(run.loggedWith("[Warning] Raster stream is not ready").empty());
}

}  // namespace
