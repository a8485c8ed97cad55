// PDF and PostScript made ready for the filter with the qpdf library and the
// real Ghostscript: page k of the fixture is 200 + 10k points wide, so the
// first page's size tells which page comes first.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "printerapp/documents/DocumentPreparation.h"
#include "printerapp/documents/PdfPages.h"
#include "printerapp/driver/ToolRun.h"

namespace {

// Cancel check that never asks to stop, for preparations meant to finish.
const auto kNeverCancelled = [] { return false; };

// Four pages, each with a size of its own.
std::string postScript(bool withError) {
    // Page k is 200 + 10k points wide, so pages 1 to 4 are 210, 220, 230 and 240 points wide.
    std::string text = "%!PS\n";
    for (int page = 1; page <= 4; ++page) {
        const int width = 200 + 10 * page;
        text += "<< /PageSize [" + std::to_string(width) + " 400] >> setpagedevice\n";
        text += "newpath 20 20 moveto 40 40 rlineto stroke showpage\n";
        // An undefined operator after page 2 makes the program fail when run.
        if (withError && page == 2) text += "nosuchoperator\n";
    }
    return text;
}

class DocumentPreparationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/qv-preparation-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        write("four.ps", postScript(false));
        write("broken.ps", postScript(true));
        write("damaged.pdf", "%PDF-1.4\nnot a pdf at all\n");
        // The DSC trailer declares 250 points, which differs from the 210 points the first page
        // renders at, so the measured width shows which source was used.
        write("media.ps", "%!PS-Adobe-3.0\n%%DocumentMedia: (atend)\n%%EndComments\n" +
                              postScript(false) +
                              "%%Trailer\n%%DocumentMedia: A 250 400 0 () ()\n");
        // Its size is known only by running it.
        write("computed.ps", "%!PS\n<< /PageSize [200 30 add 400] >> setpagedevice\nshowpage\n" +
                                 postScript(false));
        // four.pdf is made from four.ps by Ghostscript's pdfwrite device, so the PDF cases share
        // the same page sizes.
        const ToolResult made =
            runTool({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                     "-sOutputFile=" + path("four.pdf"), path("four.ps")},
                    {"PATH=/usr/bin:/bin"}, kNeverCancelled);
        ASSERT_TRUE(made.ran && made.exitStatus == 0) << made.output << made.failure;
    }
    void TearDown() override {
        // Removed through runTool like the other tools; the test only checks that rm ran.
        const ToolResult removed = runTool({"rm", "-rf", dir_}, {}, kNeverCancelled);
        EXPECT_TRUE(removed.ran);
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // A request for fixture `name` with the page range first-last (0 for none).
    DocumentPreparation::Request request(const std::string& name, const std::string& format,
                                         int first, int last) const {
        DocumentPreparation::Request request;
        request.file = path(name);
        request.format = format;
        request.firstPage = first;
        request.lastPage = last;
        return request;
    }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(path(name)) << text;
    }
    int pages(const std::string& file) const {
        const ToolResult count = runTool({"qpdf", "--show-npages", file}, {}, kNeverCancelled);
        // qpdf prints the count followed by a newline, where atoi stops; -1 marks a qpdf that
        // could not be run.
        return count.ran ? std::atoi(count.output.c_str()) : -1;
    }
    int files() const {
        // Counts the entries in the fixture directory by the newlines in the output of ls -1.
        const ToolResult list = runTool({"ls", "-1", dir_}, {}, kNeverCancelled);
        int lines = 0;
        for (char c : list.output) lines += c == '\n';
        return lines;
    }

    std::string dir_;
};

TEST_F(DocumentPreparationTest, SelectsTurnsAndMeasuresPages) {
    struct Case {
        const char* name;
        const char* file;
        const char* format;
        int first, last, turn;
        int pages;          // in what the filter reads; -1 when the file is the job's own
        double firstWidth;  // of the first page as rendered; 0 when not asked
        bool nothing;
    } cases[] = {
        {"nothing asked: the job's file", "four.pdf", "application/pdf", 0, 0, 0, -1, 0, false},
        {"a range inside", "four.pdf", "application/pdf", 2, 3, 0, 2, 220, false},
        {"a range past the last page is cut there", "four.pdf", "application/pdf", 3, 9, 0, 2, 230,
         false},
        {"a range wholly past the end", "four.pdf", "application/pdf", 7, 9, 0, -1, 0, true},
        // Laid, turned, on upright sheets of 300 x 500 points.
        {"a quarter turn", "four.pdf", "application/pdf", 0, 0, 90, 4, 300, false},
        {"a quarter turn of a range", "four.pdf", "application/pdf", 2, 3, 270, 2, 300, false},
        {"a half turn of a range", "four.pdf", "application/pdf", 4, 4, 180, 1, 240, false},
        {"PostScript with a range", "four.ps", "application/postscript", 2, 2, 0, 1, 220, false},
        {"a PDF measured only", "four.pdf", "application/pdf", 0, 0, 0, -1, 210, false},
        {"a turned PDF measured", "four.pdf", "application/pdf", 0, 0, 180, 4, 210, false},
        // PostScript is made PDF only to select or turn its pages.
        {"PostScript measured only", "four.ps", "application/postscript", 0, 0, 0, -1, 210, false},
        {"PostScript measured by its DSC comments", "media.ps", "application/postscript", 0, 0, 0,
         -1, 250, false},
        {"PostScript measured by Ghostscript", "computed.ps", "application/postscript", 0, 0, 0, -1,
         230, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentPreparation::Request request = this->request(c.file, c.format, c.first, c.last);
        request.turnDegrees = c.turn;
        // Turned pages are laid on this 300 x 500 sheet, which is why the quarter-turn cases
        // measure 300 wide.
        request.sheetWidthPoints = 300;
        request.sheetHeightPoints = 500;
        // Width is asked for only in cases that expect one, and firstPageSize must report a size
        // exactly then.
        request.wantPageSize = c.firstWidth > 0;
        DocumentPreparation document;
        std::string error;
        ASSERT_TRUE(document.prepare(request, kNeverCancelled, error)) << error;
        EXPECT_EQ(document.selectsNothing(), c.nothing);
        // A range wholly past the end still counts the document's four pages.
        if (c.nothing) {
            EXPECT_EQ(document.pageCount(), 4);
            continue;
        }
        if (c.pages < 0) {
            // With nothing to select or turn, the job's own file goes to the filter unchanged.
            EXPECT_EQ(document.file(), request.file);
        } else {
            EXPECT_NE(document.file(), request.file);
            EXPECT_EQ(document.format(), "application/pdf");
            // The new PDF holds only the selected pages; for example, range 3-9 of four pages
            // becomes pages 3-4, two pages with the first 230 wide.
            EXPECT_EQ(pages(document.file()), c.pages);
        }
        double width = 0, height = 0;
        EXPECT_EQ(document.firstPageSize(width, height), c.firstWidth > 0);
        if (c.firstWidth > 0) {
            // The measured width must lie within half a point of the expected one.
            EXPECT_NEAR(width, c.firstWidth, 0.5);
        }
    }
    // Every temporary file went with its preparation.
    EXPECT_EQ(files(), 6);
}

TEST_F(DocumentPreparationTest, UnreadableDocumentsSayWhy) {
    struct Case {
        const char* name;
        const char* file;
        const char* format;
        int first;
        bool wantSize;
        bool prepared;
        const char* errorStart;
    } cases[] = {
        {"a damaged PDF cannot have its pages selected", "damaged.pdf", "application/pdf", 1, false,
         false, "The document's pages cannot be counted: "},
        {"a damaged PDF is measured as well as it goes", "damaged.pdf", "application/pdf", 0, true,
         true, ""},
        {"broken PostScript cannot have its pages selected", "broken.ps", "application/postscript",
         1, false, false, "The PostScript document cannot be read: "},
        // The filter prints it as it is and says what is wrong with it.
        {"broken PostScript only measured goes to the filter as it is", "broken.ps",
         "application/postscript", 0, true, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same number serves as first and last page, so 0 asks for no range and 1 selects page
        // 1 only.
        DocumentPreparation::Request request = this->request(c.file, c.format, c.first, c.first);
        request.wantPageSize = c.wantSize;
        DocumentPreparation document;
        std::string error;
        EXPECT_EQ(document.prepare(request, kNeverCancelled, error), c.prepared);
        if (c.prepared) {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_EQ(error.rfind(c.errorStart, 0), 0u) << error;
        }
        // Prepared PostScript here is never selected or turned, so it must keep its own file.
        if (c.prepared && c.format == std::string("application/postscript")) {
            EXPECT_EQ(document.file(), request.file);
        }
    }
}

// Pages beyond the limit are not read into memory one by one.
TEST_F(DocumentPreparationTest, ADocumentOfTooManyPagesIsRefused) {
    // Smallest multiple of four above kMaxPages; a limit of 10 would give (2 + 1) x 4 = 12 pages.
    const int pageCount = (PdfLimits::kMaxPages / 4 + 1) * 4;
    std::string ranges = "1-4";
    // One '1-4' for each copy of four.pdf, pageCount / 4 copies in all.
    for (int copy = 1; copy < pageCount / 4; ++copy) ranges += ",1-4";
    const ToolResult made =
        runTool({"qpdf", "--empty", "--pages", path("four.pdf"), ranges, "--", path("many.pdf")},
                {}, kNeverCancelled);
    // qpdf exits with 3 when it succeeds with warnings, and the file is still usable.
    ASSERT_TRUE(made.ran && (made.exitStatus == 0 || made.exitStatus == 3)) << made.output;
    DocumentPreparation document;
    std::string error;
    EXPECT_FALSE(document.prepare(this->request("many.pdf", "application/pdf", 1, 1),
                                  kNeverCancelled, error));
    // The error names both the real page count and the limit.
    EXPECT_NE(error.find(std::to_string(pageCount) + " pages (at most " +
                         std::to_string(PdfLimits::kMaxPages) + ")"),
              std::string::npos)
        << error;
}

TEST_F(DocumentPreparationTest, ACancelEndsTheTools) {
    const DocumentPreparation::Request request = this->request("four.pdf", "application/pdf", 2, 2);
    DocumentPreparation document;
    std::string error;
    // Reports cancellation from the very first check.
    const auto cancelled = [] { return true; };
    EXPECT_FALSE(document.prepare(request, cancelled, error));
    EXPECT_NE(error.find("cancelled"), std::string::npos) << error;
}

}  // namespace
