// The job driver's layout modes, run in process on jobs built directly: the
// values the option parser never lets through (an unknown N-up layout, a
// piece count outside what a poster can be cut into) and an output that stops
// taking data in the middle of a booklet.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "printer/Printer.h"
#include "tests/support/TestSupport.h"
#include "tools/decoder/StreamDecoder.h"
#include "tools/raster/RasterWriter.h"

namespace {

// Runs Printer::doJob in process. Each case writes a raster file, points the job's input at it,
// sends the output to a file and decodes that file. TMPDIR points at a directory of the fixture's
// own, so the page images doJob parks can be listed afterwards.
class LayoutFlow : public ::testing::Test {
  protected:
    // Prints `pages` small marked raster pages with `job` into `outputPath`
    // (a file of the test's own when empty) and decodes what was written.
    qvpdl::DecodeResult print(PrintJob job, int pages, std::string outputPath = "") {
        RasterDocument document;
        for (int i = 0; i < pages; ++i) {
            // Each page is 496 x 701 at 60 dpi with one full-ink bar moved down 20 pixels per
            // page, so every page has marks and no two pages are alike.
            RasterPage page;
            page.width = 496;
            page.height = 701;
            page.resolutionX = page.resolutionY = 60;
            page.marks = {RasterMark::rectangle(50, 50 + 20 * i, 300, 15, RasterInk::all(255))};
            document.pages.push_back(page);
        }
        const std::string rasterPath = work_.file("input.ras");
        std::string error;
        EXPECT_TRUE(writeRasterFile(rasterPath, document, error)) << error;
        if (outputPath.empty()) {
            outputPath = work_.file("output.prn");
        }

        std::FILE* input = std::fopen(rasterPath.c_str(), "rb");
        std::FILE* output = std::fopen(outputPath.c_str(), "wb");
        EXPECT_NE(input, nullptr);
        EXPECT_NE(output, nullptr);
        // Cleared so that doJob treats the input stream as raster data.
        job.inputIsPdf = false;
        job.inputStream = input;
        printer_.setOutput(output);
        printer_.doJob(job);
        std::fclose(output);
        std::fclose(input);
        // Only the default output file is decoded; for any other path, such as /dev/full, the
        // result is left empty.
        if (outputPath != work_.file("output.prn")) {
            return {};
        }
        const std::string data = qvtest::readFile(outputPath);
        return qvpdl::decodeStream(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    }

    bool logged(const std::string& line) const {
        // Matches whole messages, so the full line must be given.
        const std::vector<std::string> lines = log_.messages();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    size_t countLoggedWith(const std::string& prefix) const {
        const std::vector<std::string> lines = log_.messages();
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.compare(0, prefix.size(), prefix) == 0;
        });
    }
    std::vector<std::string> parkedFiles() const {
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(parkDir_.path())) {
            files.push_back(entry.path().filename().string());
        }
        return files;
    }

    qvtest::TempDir work_;
    qvtest::TempDir parkDir_;
    // Declared after parkDir_, whose path must already exist when this member is constructed.
    qvtest::ScopedEnvironment tmpdir_{"TMPDIR", parkDir_.path()};
    qvtest::ScopedMediaTables tables_;
    // Captures at Debug so that the image-saved lines counted below are recorded.
    qvtest::LogCapture log_{LogLevel::Debug};
    Printer printer_;
};

TEST_F(LayoutFlow, AnUnknownNUpLayoutPrintsEveryPageOnItsOwnSide) {
    PrintJob job;
    job.nUpEnabled = true;
    job.pagesPerSide = 4;
    // Layout 8 has no named NUpLayout value. doJob logs an error and falls back to normal
    // printing, one side with marks per input page.
    job.nUpLayout = static_cast<NUpLayout>(8);
    const qvpdl::DecodeResult stream = print(job, 3);
    ASSERT_TRUE(stream.ok) << stream.errorLine();
    EXPECT_EQ(stream.pages.size(), 3u);
    EXPECT_TRUE(logged("[Error] Unsupported N-Up layout: 8, the pages are printed one per side"));
    EXPECT_TRUE(logged("[Info] Start normal print"));
    for (const qvpdl::Page& page : stream.pages) {
        EXPECT_GT(page.blackDots(), 0u) << "no blank sheet";
    }
}

TEST_F(LayoutFlow, APieceCountNoPosterCanHavePrintsEachPageOnOneSheet) {
    // 0, -1 and 17 lie outside 1 to 16. Each input page then prints on one sheet, the stream still
    // ends with its trailer, and no poster split is started.
    for (int pieces : {0, -1, 17}) {
        SCOPED_TRACE(pieces);
        PrintJob job;
        job.posterEnabled = true;
        job.pagesPerPoster = pieces;
        const qvpdl::DecodeResult stream = print(job, 2);
        ASSERT_TRUE(stream.ok) << stream.errorLine();
        EXPECT_EQ(stream.pages.size(), 2u);
        EXPECT_TRUE(stream.hasTrailer);
        EXPECT_TRUE(logged("[Error] Unsupported pagesPerPoster: " + std::to_string(pieces) +
                           " (1 to 16), each page is printed on one sheet"));
        EXPECT_EQ(countLoggedWith("[Info] Start split poster image"), 0u);
    }
}

TEST_F(LayoutFlow, ABookletWhoseOutputFailsLeavesNoParkedPageBehind) {
    PrintJob job;
    job.bookletEnabled = true;
    // 34 pages: the last four are parked; the printer side is gone from the start.
    print(job, 34, "/dev/full");
    EXPECT_TRUE(printer_.outputFailed());
    EXPECT_EQ(countLoggedWith("[Debug] Image saved to disk at: "), 4u);
    EXPECT_LT(countLoggedWith("[Info] Page "), 18u) << "sending stops once the output fails";
    EXPECT_EQ(parkedFiles(), std::vector<std::string>{});
}

}  // namespace
