/*
 * End-to-end tests of GsWrapper::pdfToRasterAsyc, either against the real Ghostscript or against a
 * fake `gs` script put first on PATH. Each test fills a PrintJob, starts the renderer, and reads
 * job.inputStream to its end before closing it and calling GsWrapper::wait. It then checks the
 * pages, the captured log and the child's error log at ProcessManager::kChildErrorLogPath. The
 * fixture writes a two-page PostScript document for each test, and its ScopedEnvironment members
 * give PATH and QV_FAKE_GS_ARGV back afterwards.
 */
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "common/Helpers.h"
#include "common/Logger.h"
#include "common/PrivateFile.h"
#include "common/ProcessManager.h"
#include "job/PrintJob.h"
#include "render/GsWrapper.h"
#include "tests/support/TestSupport.h"

namespace {

using qvtest::readFile;
using qvtest::writeFile;

// Only text that ends in a NUL becomes a part, and the rest is dropped. For example, "a\0b\0"
// gives {"a", "b"}, and "a\0b" gives {"a"}. This matches the fake gs, which writes a NUL after
// every argument.
std::vector<std::string> splitAtNul(std::string const& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
        parts.push_back(text.substr(start, end - start));
    }
    return parts;
}

// This deleter closes the raster handle on every return path of readRaster.
struct RasterCloser {
    void operator()(cups_raster_t* raster) const { cupsRasterClose(raster); }
};

struct RenderedPage {
    cups_page_header2_t header;
    std::vector<uint8_t> pixels;

    // The byte offset is y * cupsBytesPerLine + x * bytesPerPixel + channel. For 32-bit CMYK with
    // 4800 bytes per line, x=10, y=2 and channel 3 give 9600 + 40 + 3 = 9643. Whole bytes per
    // pixel are assumed, and the tests use 8 or 32 bits.
    uint8_t sample(unsigned x, unsigned y, unsigned channel = 0) const {
        return pixels[size_t(y) * header.cupsBytesPerLine +
                      size_t(x) * (header.cupsBitsPerPixel / 8) + channel];
    }
};

// Reads every page the renderer writes, as the driver does.
std::vector<RenderedPage> readRaster(FILE* stream) {
    // If the stream does not open as CUPS raster, no pages are returned, as when there is no
    // output or no valid raster.
    std::vector<RenderedPage> pages;
    std::unique_ptr<cups_raster_t, RasterCloser> raster(
        cupsRasterOpen(::fileno(stream), CUPS_RASTER_READ));
    if (!raster) {
        return pages;
    }
    // The one page is reused, and push_back stores a copy of it. The pixel buffer is assigned
    // again for each header.
    RenderedPage page;
    while (cupsRasterReadHeader2(raster.get(), &page.header)) {
        // The size is bytes per line times rows. Page 1 in gray at 600 dpi is 600 * 300 = 180000
        // bytes.
        page.pixels.assign(size_t(page.header.cupsBytesPerLine) * page.header.cupsHeight, 0);
        unsigned const size = unsigned(page.pixels.size());
        // On a short read, the pages read so far are kept and the partial page is dropped.
        if (cupsRasterReadPixels(raster.get(), page.pixels.data(), size) != size) {
            break;
        }
        pages.push_back(page);
    }
    return pages;
}

// Two small pages: black, red and white vertical bands on a 1 x 0.5 inch
// page, then an all-white 0.5 x 1 inch page.
const char* const kTestDocument =
    "%!PS\n"
    "<< /PageSize [72 36] >> setpagedevice\n"
    "0 setgray 0 0 36 36 rectfill\n"
    "1 0 0 setrgbcolor 36 0 18 36 rectfill\n"
    "showpage\n"
    "<< /PageSize [36 72] >> setpagedevice\n"
    "showpage\n";

class GsWrapperTest : public ::testing::Test {
  protected:
    void SetUp() override { writeFile(documentPath_, kTestDocument); }

    // Puts a `gs` first on the search path that records its arguments, NUL
    // separated, and writes a fixed text instead of raster.
    void installFakeGhostscript() {
        // The script writes each argument as received, so the test sees the exact argv with no
        // shell parsing in between. It prints "not raster" in place of a raster stream.
        std::string const bin = dir_ + "/bin";
        ASSERT_EQ(::mkdir(bin.c_str(), 0700), 0);
        writeFile(bin + "/gs",
                  "#!/bin/sh\n"
                  "for arg in \"$@\"; do printf '%s\\0' \"$arg\"; done > \"$QV_FAKE_GS_ARGV\"\n"
                  "printf 'not raster'\n");
        ASSERT_EQ(::chmod((bin + "/gs").c_str(), 0700), 0);
        ::setenv("PATH", (bin + ":" + searchPath()).c_str(), 1);
    }

    // The fallback is used when PATH is unset, both here and for the PATH restored by path_.
    static std::string searchPath() {
        const char* path = std::getenv("PATH");
        return path ? path : "/usr/bin:/bin";
    }

    std::string log() const { return log_.contents(); }

    // Members initialize in declaration order, so tempDir_ must come before dir_ and
    // documentPath_, which are read from it.
    qvtest::TempDir tempDir_;
    const std::string dir_ = tempDir_.path();
    const std::string documentPath_ = tempDir_.file("chart.ps");
    qvtest::LogCapture log_;
    // Both come back as they were after each test.
    qvtest::ScopedEnvironment path_{"PATH", searchPath()};
    qvtest::ScopedEnvironment fakeGsArgv_{"QV_FAKE_GS_ARGV", std::nullopt};
};

}  // namespace

// Names with shell syntax must arrive as one unchanged argument. Names starting with '-', '@' or
// '%' are expected with "./" in front, so that Ghostscript cannot read them as a switch, an
// argument file or a '%' device name. The name "stdin" is expected as "-_".
TEST_F(GsWrapperTest, AnyFileNameReachesGhostscriptUnchanged) {
    installFakeGhostscript();
    std::string const d = dir_;
    struct Case {
        std::string filePath;
        std::string expectedArgument;
    } cases[] = {
        {"/var/spool/cups/d00001-001", "/var/spool/cups/d00001-001"},
        {"my doc.pdf", "my doc.pdf"},
        {"it's John's.pdf", "it's John's.pdf"},
        {"'", "'"},
        {"$(touch " + d + "/pwned).pdf", "$(touch " + d + "/pwned).pdf"},
        {"`touch " + d + "/pwned`.pdf", "`touch " + d + "/pwned`.pdf"},
        {"a.pdf; touch " + d + "/pwned", "a.pdf; touch " + d + "/pwned"},
        {"a.pdf && touch " + d + "/pwned #", "a.pdf && touch " + d + "/pwned #"},
        {"'; touch " + d + "/pwned; echo '", "'; touch " + d + "/pwned; echo '"},
        {"line1\nline2.pdf", "line1\nline2.pdf"},
        {"tab\there  two spaces", "tab\there  two spaces"},
        {"\"double\" \\back\\slash", "\"double\" \\back\\slash"},
        {"*?[a].pdf ~ $HOME ${PATH} !! <in >out | 2>&1",
         "*?[a].pdf ~ $HOME ${PATH} !! <in >out | 2>&1"},
        {"-sOutputFile=" + d + "/pwned", "./-sOutputFile=" + d + "/pwned"},
        {"@" + d + "/args", "./@" + d + "/args"},
        {"%pipe%touch " + d + "/pwned", "./%pipe%touch " + d + "/pwned"},
        {"stdin", "-_"},
    };
    // These are the leading arguments expected for a default job: the cups device at 600 dpi, 8
    // bits per colour, chunked order and colour space 3, which is CUPS_CSPACE_K, the same one the
    // gray render test checks.
    std::vector<std::string> const switches = {"-dSAFER",
                                               "-dNOPAUSE",
                                               "-dBATCH",
                                               "-dNOINTERPOLATE",
                                               "-dNOMEDIAATTRS",
                                               "-dShowAcroForm",
                                               "-sstdout=%stderr",
                                               "-sDEVICE=cups",
                                               "-r600x600",
                                               "-dcupsBitsPerColor=8",
                                               "-dcupsColorOrder=0",
                                               "-dcupsColorSpace=3",
                                               "-sOutputFile=%stdout",
                                               "-f"};
    std::string const argvPath = dir_ + "/argv";
    ::setenv("QV_FAKE_GS_ARGV", argvPath.c_str(), 1);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.filePath);
        ::unlink(argvPath.c_str());
        PrintJob job;
        job.filePath = c.filePath;
        ASSERT_TRUE(GsWrapper::pdfToRasterAsyc(job));
        // Even for "stdin", the returned stream is the renderer's output and not the test's own
        // standard input.
        ASSERT_NE(job.inputStream, stdin);
        EXPECT_EQ(qvtest::readStream(job.inputStream), "not raster");
        std::fclose(job.inputStream);
        GsWrapper::wait();

        std::vector<std::string> expected = switches;
        expected.push_back(c.expectedArgument);
        EXPECT_EQ(splitAtNul(readFile(argvPath)), expected);
        // Any name part that a shell ran would create dir_/pwned.
        EXPECT_NE(::access((dir_ + "/pwned").c_str(), F_OK), 0) << "the shell ran part of a name";
    }
    EXPECT_NE(log().find("[Info] PdfToRaster exited with status 0\n"), std::string::npos);
}

TEST_F(GsWrapperTest, GhostscriptRendersGrayAndColourRasterTheDriverReads) {
    struct Case {
        RenderMode renderMode;
        Resolution resolution;
        unsigned dpi;
        unsigned colorSpace;
        unsigned bitsPerPixel;
    } cases[] = {
        {RenderMode::Gray, Resolution::Dpi600, 600, CUPS_CSPACE_K, 8},
        {RenderMode::Color, Resolution::Fineness, 1200, CUPS_CSPACE_CMYK, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        PrintJob job;
        job.filePath = documentPath_;
        job.renderMode = c.renderMode;
        job.resolution = c.resolution;
        ASSERT_TRUE(GsWrapper::pdfToRasterAsyc(job));
        std::vector<RenderedPage> pages = readRaster(job.inputStream);
        std::fclose(job.inputStream);
        GsWrapper::wait();
        ASSERT_EQ(pages.size(), 2u) << readFile(ProcessManager::kChildErrorLogPath);

        cups_page_header2_t const& header = pages[0].header;
        // Page 1 is 72 x 36 pt, or 1 x 0.5 inch, so it should be dpi by dpi/2 pixels: 600 x 300 at
        // 600 dpi.
        EXPECT_EQ(header.cupsWidth, c.dpi);
        EXPECT_EQ(header.cupsHeight, c.dpi / 2);
        EXPECT_EQ(header.HWResolution[0], c.dpi);
        EXPECT_EQ(header.HWResolution[1], c.dpi);
        EXPECT_EQ(unsigned(header.cupsColorSpace), c.colorSpace);
        EXPECT_EQ(header.cupsColorOrder, CUPS_ORDER_CHUNKED);
        EXPECT_EQ(header.cupsBitsPerColor, 8u);
        EXPECT_EQ(header.cupsBitsPerPixel, c.bitsPerPixel);
        EXPECT_EQ(pages[1].header.cupsWidth, c.dpi / 2);
        EXPECT_EQ(pages[1].header.cupsHeight, c.dpi);

        // The row is the middle of a page dpi/2 rows high, inside all three bands, which span the
        // full height. The columns are 18/72, 45/72 and 63/72 of the width.
        unsigned const y = c.dpi / 4;
        unsigned const black = c.dpi / 4;      // 18 pt
        unsigned const red = c.dpi * 5 / 8;    // 45 pt
        unsigned const white = c.dpi * 7 / 8;  // 63 pt
        RenderedPage const& page = pages[0];
        // In K, 255 is full ink and 0 is none, so red must come out as a mid gray. In chunked
        // CMYK, channels 0 to 3 are C, M, Y and K.
        if (c.colorSpace == CUPS_CSPACE_K) {
            EXPECT_EQ(page.sample(black, y), 255);
            EXPECT_GT(page.sample(red, y), 0);
            EXPECT_LT(page.sample(red, y), 255);
            EXPECT_EQ(page.sample(white, y), 0);
        } else {
            EXPECT_GE(page.sample(black, y, 3), 200);  // black carries K
            EXPECT_GE(page.sample(red, y, 1), 200);    // red is magenta
            EXPECT_GE(page.sample(red, y, 2), 200);    // and yellow
            EXPECT_LE(page.sample(red, y, 0), 30);     // without cyan
            for (unsigned channel = 0; channel < 4; ++channel) {
                EXPECT_EQ(page.sample(white, y, channel), 0);
            }
        }
    }
    EXPECT_NE(log().find("[Info] PdfToRaster exited with status 0\n"), std::string::npos);
}

TEST_F(GsWrapperTest, GhostscriptReadsTheDocumentFromStandardInput) {
    // The child inherits the process's standard input, so the document is duplicated onto it
    // before the start and the original is put back right after.
    FileDescriptor document(::open(documentPath_.c_str(), O_RDONLY));
    FileDescriptor savedStdin(::dup(STDIN_FILENO));
    ASSERT_GE(::dup2(document.get(), STDIN_FILENO), 0);
    PrintJob job;
    job.filePath = "stdin";
    bool const started = GsWrapper::pdfToRasterAsyc(job);
    ::dup2(savedStdin.get(), STDIN_FILENO);  // the child has its own copy by now
    ASSERT_TRUE(started);

    std::vector<RenderedPage> pages = readRaster(job.inputStream);
    std::fclose(job.inputStream);
    GsWrapper::wait();
    ASSERT_EQ(pages.size(), 2u) << readFile(ProcessManager::kChildErrorLogPath);
    EXPECT_EQ(pages[0].header.cupsWidth, 600u);
    // "-_" makes Ghostscript read the document from standard input.
    EXPECT_EQ(GsWrapper::gsCommand_.substr(GsWrapper::gsCommand_.size() - 6), " -f -_");
}

TEST_F(GsWrapperTest, MissingGhostscriptEndsTheRasterAndIsLogged) {
    std::string const empty = dir_ + "/empty";
    ASSERT_EQ(::mkdir(empty.c_str(), 0700), 0);
    ::setenv("PATH", empty.c_str(), 1);
    PrintJob job;
    job.filePath = documentPath_;
    ASSERT_TRUE(GsWrapper::pdfToRasterAsyc(job));
    EXPECT_EQ(qvtest::readStream(job.inputStream), "");
    std::fclose(job.inputStream);
    GsWrapper::wait();

    EXPECT_NE(log().find("[Info] PdfToRaster exited with status 127\n"), std::string::npos)
        << log();
    std::string const childLog = readFile(ProcessManager::kChildErrorLogPath);
    // The child log must begin with these two lines and then carry the shell's error message.
    EXPECT_EQ(childLog.find("Child process started for gs command\n"
                            "Starting gs command execution\n"),
              0u)
        << childLog;
    EXPECT_NE(childLog.find("gs: command not found"), std::string::npos) << childLog;
}

TEST_F(GsWrapperTest, UnreadableDocumentGivesNoPagesAndAFailureStatus) {
    std::string const damaged = dir_ + "/damaged.ps";
    writeFile(damaged, "%!PS\nthis is not a document (\n");
    // Both a syntax error and a missing file must end with exit status 1 and no raster.
    for (std::string const& path : {damaged, dir_ + "/missing.pdf"}) {
        SCOPED_TRACE(path);
        PrintJob job;
        job.filePath = path;
        ASSERT_TRUE(GsWrapper::pdfToRasterAsyc(job));
        EXPECT_TRUE(readRaster(job.inputStream).empty());
        std::fclose(job.inputStream);
        GsWrapper::wait();
        EXPECT_NE(log().find("[Info] PdfToRaster exited with status 1\n"), std::string::npos)
            << log();
        // Interpreter messages never reach the raster pipe.
        EXPECT_NE(readFile(ProcessManager::kChildErrorLogPath).find("Error"), std::string::npos);
    }
}

TEST_F(GsWrapperTest, BundledTestChartRendersAsFourA4Pages) {
    PrintJob job;
    job.filePath = std::string(QV_SOURCE_DIR) + "/samples/testchart.ps";
    ASSERT_TRUE(GsWrapper::pdfToRasterAsyc(job));
    std::vector<RenderedPage> pages = readRaster(job.inputStream);
    std::fclose(job.inputStream);
    GsWrapper::wait();
    ASSERT_EQ(pages.size(), 4u) << readFile(ProcessManager::kChildErrorLogPath);
    for (RenderedPage const& page : pages) {
        // 210 mm / 25.4 * 600 is about 4960.6 pixels, and 297 mm gives about 7015.7.
        EXPECT_NEAR(int(page.header.cupsWidth), 4961, 4);   // 210 mm at 600 dpi
        EXPECT_NEAR(int(page.header.cupsHeight), 7016, 4);  // 297 mm
        EXPECT_EQ(unsigned(page.header.cupsColorSpace), unsigned(CUPS_CSPACE_K));
    }
    // The 10% step wedge on page 2 grows from no ink to full ink.
    auto pixel = [](double points) { return unsigned(points * 600 / 72); };
    // The left margin is 20 mm, about 56.7 pt, which leaves eleven steps of about 43.8 pt across
    // the 595 pt A4 width.
    double const left = 20 * 72 / 25.4;
    double const step = (595 - 2 * left) / 11;
    // PostScript y counts up from the bottom of the 842 pt page, so y=575 is 267 pt from the top.
    // That is raster row 267 * 600 / 72 = 2225.
    unsigned const row = pixel(842 - 575);
    std::vector<int> wedge;
    for (int k = 0; k < 11; ++k) {
        // Each sample is taken at the middle of step k. For k=0 that is about 78.6 pt, or pixel
        // 654.
        wedge.push_back(pages[1].sample(pixel(left + step * (k + 0.5)), row));
    }
    EXPECT_LE(wedge.front(), 5);
    EXPECT_GE(wedge.back(), 250);
    // Each step must hold more than 10 levels more ink than the step before it.
    for (int k = 1; k < 11; ++k) {
        EXPECT_GT(wedge[k], wedge[k - 1] + 10) << "step " << k;
    }
}
