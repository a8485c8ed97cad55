// Jobs through a real print spooler: a cupsd of the test's own (private
// configuration and socket, no network) with queues on the shipped PPDs that
// print to files, fed with lp and cancel as users do. The page log and the
// error log show what the filter told the spooler.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/CupsHarness.h"

using qvcups::CupsTree;
using qvcups::JobOutcome;
using qvcups::PrivateCupsd;
using qvcups::shippedPpd;

namespace {

constexpr int kJobCompleted = 9;

class CupsSpooler : public qvcups::CupsDocumentsTest {
  protected:
    void SetUp() override {
        CupsDocumentsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        std::string error;
        ASSERT_TRUE(cupsd_.start(error)) << error;
    }

    PrivateCupsd cupsd_{tree_};
};

// Every printed side has its PAGE line, numbered from 1, with the number of
// copies the printer makes of it, and the page log counts them all.
void expectPageLog(const JobOutcome& job, int sides, int copies) {
    ASSERT_EQ(job.pages.size(), static_cast<size_t>(sides)) << job.describe();
    for (int side = 1; side <= sides; ++side) {
        EXPECT_EQ(job.pages[side - 1], std::make_pair(side, copies)) << job.describe();
    }
    EXPECT_EQ(job.pageLogTotal, sides * copies) << job.describe();
}

TEST_F(CupsSpooler, JobsWithOptionsPrintOnBothModels) {
    using Check = std::function<void(const JobOutcome&)>;
    struct Case {
        const char* queue;
        const char* ppd;
        std::string file;
        std::vector<std::string> options;
        int copies;
        int sides;       // printed page sides in the stream
        int pageCopies;  // copies the printer makes of each
        Check check;
    } cases[] = {
        {"plain",
         "qv_rastertogdi.ppd",
         pdf_,
         {},
         1,
         4,
         1,
         [](const JobOutcome& job) {
             EXPECT_EQ(job.stream.pjlSettings.at("DUPLEX"), "OFF");
             for (int page = 1; page <= 4; ++page) {
                 std::string why;
                 EXPECT_TRUE(qvcups::showsSquare(job.stream.pages.at(page - 1), page, why)) << why;
             }
         }},
        {"duplex",
         "qv_rastertogdi.ppd",
         pdf_,
         {"Duplex=DuplexNoTumble"},
         2,
         4,
         2,
         [](const JobOutcome& job) {
             EXPECT_EQ(job.stream.pjlSettings.at("DUPLEX"), "LONGEDGEBIND");
             EXPECT_NE(job.stream.jobHeader.duplex, 0);
             EXPECT_EQ(job.stream.pjlSettings.at("COPIES"), "2");
         }},
        {"collated",
         "qv_rastertogdi.ppd",
         pdf_,
         {"Collate=True"},
         3,
         4,
         3,
         [](const JobOutcome& job) {
             EXPECT_EQ(job.stream.pjlSettings.at("COPIES"), "1");
             EXPECT_EQ(job.stream.pjlSettings.at("QTY"), "3");
         }},
        {"tonersave",
         "qv_rastertogdi.ppd",
         pdf_,
         {"TonerSave=Strong"},
         1,
         4,
         1,
         [](const JobOutcome& job) {
             EXPECT_NE(job.stream.pjlSettings.at("TONERSAVE"), "OFF");
             // The squares are full black; saving toner leaves part of them white.
             const double ink = job.stream.pages.at(0).inkFraction(qvcups::printedSquare(1));
             EXPECT_LT(ink, 0.9) << "ink " << ink;
             EXPECT_GT(ink, 0.05) << "ink " << ink;
         }},
        {"rasterfile",
         "qv_rastertogdi.ppd",
         raster_,
         {},
         1,
         2,
         1,
         [](const JobOutcome& job) {
             std::string why;
             EXPECT_TRUE(qvcups::showsSquare(job.stream.pages.at(1), 2, why)) << why;
         }},
        {"pdfmodel",
         "qv_rastertogdi-pdf.ppd",
         pdf_,
         {},
         1,
         4,
         1,
         [](const JobOutcome& job) {
             std::string why;
             EXPECT_TRUE(qvcups::showsSquare(job.stream.pages.at(3), 4, why)) << why;
         }},
        {"pdfmodelps",
         "qv_rastertogdi-pdf.ppd",
         postScript_,
         {},
         1,
         3,
         1,
         [](const JobOutcome& job) {
             std::string why;
             EXPECT_TRUE(qvcups::showsSquare(job.stream.pages.at(2), 3, why)) << why;
         }},
    };

    // All queues at once: the spooler runs their jobs side by side.
    std::vector<int> ids;
    for (const Case& c : cases) {
        std::string error;
        ASSERT_TRUE(cupsd_.addQueueWithPpd(c.queue, shippedPpd(c.ppd), error)) << error;
        const int id = cupsd_.submit(c.queue, c.file, c.options, c.copies, error);
        ASSERT_GT(id, 0) << error;
        ids.push_back(id);
    }
    for (size_t i = 0; i < ids.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.queue);
        JobOutcome job = cupsd_.waitForJob(c.queue, ids[i]);
        EXPECT_EQ(job.state, kJobCompleted) << job.describe();
        ASSERT_TRUE(job.stream.ok) << job.describe();
        EXPECT_TRUE(job.stream.hasTrailer) << job.describe();
        ASSERT_EQ(job.stream.pages.size(), static_cast<size_t>(c.sides)) << job.describe();
        expectPageLog(job, c.sides, c.pageCopies);
        EXPECT_TRUE(job.logged("Printed " + std::to_string(c.sides) + " pages")) << job.describe();
        c.check(job);
    }
}

// cancel while a long job prints: the filter finishes the page it is
// writing, closes the job and ends normally; the printer gets a whole job.
TEST_F(CupsSpooler, ACancelledJobEndsWithACompletePrintStream) {
    constexpr int kPages = 60;
    const std::string longPdf = tree_.file("long.pdf");
    std::string error;
    ASSERT_TRUE(qvcups::writePdf(longPdf, kPages, error)) << error;
    ASSERT_TRUE(cupsd_.addQueueWithPpd("long", shippedPpd("qv_rastertogdi.ppd"), error)) << error;
    const int id = cupsd_.submit("long", longPdf, {}, 1, error);
    ASSERT_GT(id, 0) << error;

    ASSERT_TRUE(cupsd_.waitForLog(id, "PAGE: 2 1", 60));
    qvtest::ProcessResult cancel = cupsd_.client("cancel", {std::to_string(id)});
    ASSERT_EQ(cancel.exitStatus, 0) << cancel.stderrData;

    JobOutcome job = cupsd_.waitForJob("long", id);
    EXPECT_EQ(job.state, 7) << job.describe();  // canceled
    ASSERT_TRUE(job.stream.ok) << job.describe();
    EXPECT_TRUE(job.stream.hasTrailer) << job.describe();
    const size_t sent = job.stream.pages.size();
    EXPECT_GE(sent, 2u) << job.describe();
    EXPECT_LT(sent, static_cast<size_t>(kPages)) << job.describe();
    EXPECT_EQ(job.pages.size(), sent) << job.describe();
    for (size_t page = 1; page <= sent; ++page) {
        std::string why;
        EXPECT_TRUE(qvcups::showsSquare(job.stream.pages[page - 1], static_cast<int>(page), why))
            << "page " << page << ": " << why;
    }
    // The renderer before it may end first, so the filter may see its input
    // end before the cancel itself: either way it ends normally.
    EXPECT_TRUE(job.logged("qv_rastertogdi) exited with no errors")) << job.describe();
}

// A job whose input cannot be read prints nothing and says why.
TEST_F(CupsSpooler, AnUnreadableJobIsReportedAsAnError) {
    // A page header that says CMYK with 8 bits per pixel: not a layout the
    // filter can read.
    const std::string broken = tree_.file("broken.ras");
    const qvtest::ProcessResult raster = qvtest::runProcess(
        QV_RASTERGEN_PATH, {QV_RASTERGEN_PATH, "-o", broken, "size=a4 cs=6 bpp=8"});
    ASSERT_EQ(raster.exitStatus, 0) << raster.stderrData;
    std::string error;
    ASSERT_TRUE(cupsd_.addQueueWithPpd("broken", shippedPpd("qv_rastertogdi.ppd"), error)) << error;
    const int id = cupsd_.submit("broken", broken, {}, 1, error);
    ASSERT_GT(id, 0) << error;
    JobOutcome job = cupsd_.waitForJob("broken", id);
    EXPECT_TRUE(job.stream.empty) << job.describe();
    EXPECT_TRUE(job.pages.empty()) << job.describe();
    EXPECT_TRUE(job.logged("E The document could not be read (page 1: ")) << job.describe();
}

}  // namespace
