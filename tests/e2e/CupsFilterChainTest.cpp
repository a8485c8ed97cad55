// The filter at the end of CUPS's own filter chains, run by cupsfilter with
// the shipped PPDs: the raster model behind pdftopdf and gstoraster, the PDF
// model behind pdftopdf alone, and raster files handed over by name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/CupsHarness.h"

using qvcups::ChainOutcome;
using qvcups::CupsTree;
using qvcups::runCupsfilter;
using qvcups::shippedPpd;

namespace {

class CupsFilterChain : public qvcups::CupsDocumentsTest {
  protected:
    // Every page of the stream is the squares document's page of that number.
    static void expectSquarePages(const ChainOutcome& outcome, int pages) {
        ASSERT_TRUE(outcome.stream.ok) << outcome.describe();
        EXPECT_TRUE(outcome.stream.hasTrailer) << outcome.describe();
        ASSERT_EQ(outcome.stream.pages.size(), static_cast<size_t>(pages)) << outcome.describe();
        for (int page = 1; page <= pages; ++page) {
            std::string why;
            EXPECT_TRUE(qvcups::showsSquare(outcome.stream.pages[page - 1], page, why))
                << "printed page " << page << ": " << why;
        }
    }

    std::string rasterModel_ = shippedPpd("qv_rastertogdi.ppd");
    std::string pdfModel_ = shippedPpd("qv_rastertogdi-pdf.ppd");
};

TEST_F(CupsFilterChain, BothModelsPrintPdfPostScriptAndRasterFiles) {
    struct Case {
        const char* name;
        std::string ppd;
        std::string input;
        int pages;
        std::vector<std::string> filters;  // as cupsfilter starts them
    } cases[] = {
        {"raster model, PDF", rasterModel_, pdf_, 4, {"pdftopdf", "gstoraster", "qv_rastertogdi"}},
        {"raster model, PostScript",
         rasterModel_,
         postScript_,
         3,
         {"gstopdf", "pdftopdf", "gstoraster", "qv_rastertogdi"}},
        // The filter is first in the chain and gets the file by name.
        {"raster model, raster file", rasterModel_, raster_, 2, {"qv_rastertogdi"}},
        {"PDF model, PDF", pdfModel_, pdf_, 4, {"pdftopdf", "qv_rastertogdi"}},
        {"PDF model, PostScript",
         pdfModel_,
         postScript_,
         3,
         {"gstopdf", "pdftopdf", "qv_rastertogdi"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChainOutcome outcome = runCupsfilter(tree_, c.ppd, c.input, {});
        EXPECT_EQ(outcome.process.exitStatus, 0) << outcome.describe();
        EXPECT_EQ(outcome.filters, c.filters) << outcome.describe();
        expectSquarePages(outcome, c.pages);
        // One PAGE line per printed side, for the spooler's accounting.
        std::vector<std::string> pageLines;
        for (int page = 1; page <= c.pages; ++page) {
            pageLines.push_back("PAGE: " + std::to_string(page) + " 1");
        }
        std::vector<std::string> seen;
        for (const std::string& line : outcome.statusLines) {
            if (line.compare(0, 6, "PAGE: ") == 0) {
                seen.push_back(line);
            }
        }
        EXPECT_EQ(seen, pageLines) << outcome.describe();
    }
}

// pdftopdf runs before the filter on both models and reads the same options:
// each job setting must be applied once, by one of them.
TEST_F(CupsFilterChain, CopiesLayoutAndRangesAreAppliedOnce) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int copies;
        int pages;
        const char* pjlCopies;
        const char* pjlQty;
        const char* pjlNup;
    } cases[] = {
        // The printer makes the copies; no page is repeated in the stream.
        {"uncollated copies", {}, 3, 4, "3", "1", "1"},
        {"collated copies", {"Collate=True"}, 3, 4, "1", "3", "1"},
        {"collated, as IPP says it",
         {"multiple-document-handling=separate-documents-collated-copies"},
         3,
         4,
         "1",
         "3",
         "1"},
        // CUPS's own number-up and page ranges are pdftopdf's alone.
        {"spooler number-up", {"number-up=2"}, 1, 2, "1", "1", "1"},
        {"page ranges", {"page-ranges=2-3"}, 1, 2, "1", "1", "1"},
    };
    for (const std::string& ppd : {rasterModel_, pdfModel_}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " with " + ppd);
            ChainOutcome outcome = runCupsfilter(tree_, ppd, pdf_, c.options, c.copies);
            ASSERT_TRUE(outcome.stream.ok) << outcome.describe();
            EXPECT_TRUE(outcome.stream.hasTrailer) << outcome.describe();
            EXPECT_EQ(outcome.stream.pages.size(), static_cast<size_t>(c.pages))
                << outcome.describe();
            EXPECT_EQ(outcome.stream.pjlSettings["COPIES"], c.pjlCopies) << outcome.describe();
            EXPECT_EQ(outcome.stream.pjlSettings["QTY"], c.pjlQty) << outcome.describe();
            EXPECT_EQ(outcome.stream.pjlSettings["NUP"], c.pjlNup) << outcome.describe();
        }
    }
    // The pages that page-ranges kept are the document's pages 2 and 3.
    ChainOutcome ranged = runCupsfilter(tree_, rasterModel_, pdf_, {"page-ranges=2-3"});
    ASSERT_EQ(ranged.stream.pages.size(), 2u) << ranged.describe();
    std::string why;
    EXPECT_TRUE(qvcups::showsSquare(ranged.stream.pages[0], 2, why)) << why;
    EXPECT_TRUE(qvcups::showsSquare(ranged.stream.pages[1], 3, why)) << why;
}

}  // namespace
