// PDF jobs: the filter has Ghostscript render the document and prints its
// raster; a renderer that is missing or fails ends the job cleanly.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/e2e/FilterHarness.h"

namespace {

using qve2e::FilterOutcome;
using qve2e::FilterRequest;
using qvpdl::Rect;

// An A4 page with a 2 x 1 inch box one inch from the left and bottom edges
// in `colour` (PostScript operators), and a second page with a box in the
// top right corner.
std::string twoPageDocument(const std::string& colour = "0 setgray") {
    return "%!PS\n<< /PageSize [595.2 841.8] >> setpagedevice\n" + colour +
           " 72 72 144 72 rectfill showpage\n"
           "0 setgray 451.2 697.8 72 72 rectfill showpage\n";
}

// At 600 dpi a point is 25/3 pixels; A4 is 7015 rows high.
const Rect kFirstBox = qve2e::printedA4(600, 7015 - 1200, 1200, 600);
const Rect kSecondBox = qve2e::printedA4(3760, 7015 - 6415, 600, 600);

void expectBox(const qvpdl::Page& page, const Rect& box, double minInk = 0.98) {
    Rect bounds;
    ASSERT_TRUE(page.inkBounds(bounds)) << "the page is white";
    EXPECT_NEAR(bounds.x, box.x, 2);
    EXPECT_NEAR(bounds.y, box.y, 2);
    EXPECT_NEAR(bounds.width, box.width, 3);
    EXPECT_NEAR(bounds.height, box.height, 3);
    EXPECT_GT(page.inkFraction({box.x + 3, box.y + 3, box.width - 6, box.height - 6}), minInk);
}

FilterRequest pdfJob(const std::string& pdf, bool asFile) {
    FilterRequest request;
    request.ppd = qve2e::shippedPdfPpd();
    if (asFile) {
        request.tmpFiles["job.pdf"] = pdf;
        request.file = "/tmp/job.pdf";
    } else {
        request.stdinData = pdf;
    }
    return request;
}

TEST(PdfInput, GhostscriptRendersTheDocumentFromStandardInputOrTheFileArgument) {
    const std::string pdf = qve2e::pdfFromPostScript(twoPageDocument());
    for (bool asFile : {false, true}) {
        SCOPED_TRACE(asFile ? "file argument" : "standard input");
        const FilterOutcome run = qve2e::runFilter(pdfJob(pdf, asFile));
        EXPECT_EQ(run.process.exitStatus, 0) << run.describe();
        ASSERT_TRUE(run.stream.ok) << run.describe();
        ASSERT_EQ(run.stream.pages.size(), 2u) << run.describe();
        expectBox(run.page(0), kFirstBox);
        expectBox(run.page(1), kSecondBox);
        EXPECT_TRUE(run.logged("[Info] PdfToRaster exited with status 0")) << run.describe();
        EXPECT_TRUE(run.logged("[Info] App finished"));
    }
}

TEST(PdfInput, AColourJobPrintsItsColoursInGray) {
    const std::string pdf = qve2e::pdfFromPostScript(twoPageDocument("1 0 0 setrgbcolor"));
    FilterRequest request = pdfJob(pdf, true);
    request.options = "ColorModel=Color";
    const FilterOutcome run = qve2e::runFilter(request);
    ASSERT_TRUE(run.stream.ok) << run.describe();
    ASSERT_EQ(run.stream.pages.size(), 2u) << run.describe();
    // Red is a mid gray: clearly printed, clearly lighter than black.
    const Rect inside{kFirstBox.x + 3, kFirstBox.y + 3, kFirstBox.width - 6, kFirstBox.height - 6};
    EXPECT_GT(run.page(0).inkFraction(inside), 0.4);
    EXPECT_LT(run.page(0).inkFraction(inside), 0.9);
    expectBox(run.page(1), kSecondBox);
}

TEST(PdfInput, AMissingRendererEndsTheJobWithoutOutput) {
    FilterRequest request = pdfJob(qve2e::pdfFromPostScript(twoPageDocument()), true);
    request.environment["PATH"] = "/nonexistent";  // no gs anywhere
    const FilterOutcome run = qve2e::runFilter(request);
    EXPECT_EQ(run.process.exitStatus, 0) << run.describe();
    EXPECT_TRUE(run.process.stdoutData.empty());
    EXPECT_TRUE(run.logged("[Error] Failed to open raster stream")) << run.describe();
    EXPECT_TRUE(run.logged("[Info] PdfToRaster exited with status 127")) << run.describe();
    EXPECT_NE(run.rendererLog.find("gs"), std::string::npos) << run.rendererLog;
    EXPECT_TRUE(run.logged("[Info] App finished"));
}

TEST(PdfInput, ADocumentGhostscriptCannotReadEndsTheJobWithoutOutput) {
    // Ghostscript reports the damage in its log, renders no page and exits 0.
    const FilterOutcome run =
        qve2e::runFilter(pdfJob("%PDF-1.4\nthis is not a PDF document\n%%EOF\n", false));
    EXPECT_EQ(run.process.exitStatus, 0) << run.describe();
    EXPECT_TRUE(run.process.stdoutData.empty());
    EXPECT_TRUE(run.logged("[Error] Failed to open raster stream")) << run.describe();
    EXPECT_EQ(run.loggedWith("[Info] PdfToRaster exited with status ").size(), 1u);
    EXPECT_NE(run.rendererLog.find("Error"), std::string::npos) << run.rendererLog;
    EXPECT_TRUE(run.logged("[Info] App finished"));
}

TEST(PdfInput, ARendererThatFailsMidwayKeepsThePagesItRendered) {
    // The second page stops at an undefined name: Ghostscript exits 1.
    const std::string document =
        "%!PS\n<< /PageSize [595.2 841.8] >> setpagedevice\n"
        "72 72 144 72 rectfill showpage\n"
        "72 72 144 72 rectfill undefinedname showpage\n";
    const FilterOutcome run = qve2e::runFilter(pdfJob(document, true));
    EXPECT_EQ(run.process.exitStatus, 0) << run.describe();
    ASSERT_TRUE(run.stream.ok) << run.describe();
    EXPECT_TRUE(run.stream.hasTrailer);
    ASSERT_EQ(run.stream.pages.size(), 1u) << run.describe();
    expectBox(run.page(0), kFirstBox);
    EXPECT_TRUE(run.logged("[Info] PdfToRaster exited with status 1")) << run.describe();
    EXPECT_TRUE(run.loggedWith("[Warning] Raster stream is not ready").empty());
    // The spooler learns that the job lost a page.
    EXPECT_NE(run.process.stderrData.find("WARNING: The document has errors; printed pages may "
                                          "be incomplete (/undefined in undefinedname)"),
              std::string::npos)
        << run.process.stderrData;
}

// A damaged PDF that Ghostscript draws in part and still ends with success:
// every page prints, and the spooler is told the pages may be incomplete.
// Ghostscript 10.0 names a page drawing error, 10.05 the first fault of its
// end summary.
TEST(PdfInput, ADocumentGhostscriptDrawsOnlyInPartPrintsWithAWarning) {
    const std::string truncated =
        qvtest::readFile(QV_SOURCE_DIR "/tests/fixtures/printer-app/truncated.pdf");
    ASSERT_FALSE(truncated.empty());
    const FilterOutcome run = qve2e::runFilter(pdfJob(truncated, true));
    EXPECT_EQ(run.process.exitStatus, 0) << run.describe();
    ASSERT_TRUE(run.stream.ok) << run.describe();
    EXPECT_EQ(run.stream.pages.size(), 3u);
    const std::vector<std::string> reported = run.loggedWith("[Warning] Ghostscript reported: ");
    ASSERT_EQ(reported.size(), 1u) << run.describe() << run.rendererLog;
    const std::string error = reported[0].substr(reported[0].find(": ") + 2);
    EXPECT_TRUE(error == "Page drawing error occurred." || error == "no startxref token found")
        << error;
    EXPECT_NE(run.process.stderrData.find("WARNING: The document has errors; printed pages may "
                                          "be incomplete (" +
                                          error + ")"),
              std::string::npos)
        << run.process.stderrData;
}

// Each way Ghostscript reports a fault in a document it still draws ends
// the job with the warning; its list of mere warnings does not. A stand-in
// `gs` writes the report, as each release words it, to its standard error
// and has the real one draw a whole document.
TEST(PdfInput, EachFormOfGhostscriptsErrorReportEndsTheJobWithAWarning) {
    const char* const kSummaryHead =
        "The following errors were encountered at least once while processing this file:\n";
    const char* const kWarningsHead =
        "The following warnings were encountered at least once while processing this file:\n";
    const char* const kRepaired =
        "\n   **** This file had errors that were repaired or ignored.\n"
        "   **** Please notify the author of the software that produced this\n"
        "   **** file that it is damaged.\n";
    const struct Case {
        const char* name;
        std::string report;
        std::string error;  // empty: no warning
    } cases[] = {
        {"Ghostscript 10.0: a starred error line, then its summary",
         "Page 2\n   **** Error: Page drawing error occurred.\n"
         "               Output may be incorrect.\n\n" +
             std::string(kSummaryHead) + "\tno startxref token found\n\tPDF file was repaired\n" +
             kRepaired,
         "Page drawing error occurred."},
        {"Ghostscript 10.05: the end summary only",
         "Page 3\n\n" + std::string(kSummaryHead) +
             "\tno startxref token found\n\tinvalid object number\n\txref table was repaired\n"
             "\terror reading a stream\n\n" +
             kWarningsHead + "\tbad trailer dictionary\n" + kRepaired,
         "no startxref token found"},
        {"the PostScript interpreter's error line", "Error: /typecheck in --setpagedevice--\n",
         "/typecheck in --setpagedevice--"},
        {"warnings only",
         "Page 1\n\n" + std::string(kWarningsHead) + "\tbad trailer dictionary\n" + kRepaired, ""},
    };
    qvtest::TempDir bin;
    qvtest::writeFile(bin.file("report"), "");
    qvtest::writeFile(bin.file("gs"),
                      "#!/bin/sh\ncat " + bin.file("report") + " >&2\nexec /usr/bin/gs \"$@\"\n");
    ASSERT_EQ(::chmod(bin.file("gs").c_str(), 0755), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::writeFile(bin.file("report"), c.report);
        FilterRequest request = pdfJob(qve2e::pdfFromPostScript(twoPageDocument()), true);
        request.environment["PATH"] = bin.path() + ":/usr/bin:/bin";
        const FilterOutcome run = qve2e::runFilter(request);
        EXPECT_EQ(run.process.exitStatus, 0) << run.describe();
        ASSERT_TRUE(run.stream.ok) << run.describe();
        ASSERT_EQ(run.stream.pages.size(), 2u) << run.describe();
        if (c.error.empty()) {
            EXPECT_EQ(run.process.stderrData.find("WARNING:"), std::string::npos)
                << run.process.stderrData;
            EXPECT_TRUE(run.loggedWith("[Warning] Ghostscript reported: ").empty());
        } else {
            EXPECT_NE(run.process.stderrData.find("WARNING: The document has errors; printed "
                                                  "pages may be incomplete (" +
                                                  c.error + ")\n"),
                      std::string::npos)
                << run.process.stderrData;
            EXPECT_TRUE(run.logged("[Warning] Ghostscript reported: " + c.error)) << run.describe();
        }
    }
}

// A document Ghostscript draws without complaint brings no warning.
TEST(PdfInput, AWholeDocumentBringsNoWarning) {
    const FilterOutcome run = qve2e::runFilter(pdfJob(twoPageDocument(), true));
    ASSERT_TRUE(run.stream.ok) << run.describe();
    EXPECT_EQ(run.process.stderrData.find("WARNING:"), std::string::npos) << run.process.stderrData;
}

}  // namespace
