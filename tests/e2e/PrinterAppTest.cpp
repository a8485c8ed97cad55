// The printer application: qv-printer-app serving the printer over IPP, each
// job printed by the filter onto a fake network printer. Checked with CUPS's
// IPP Everywhere test suite, jobs in every document format sent with ipptool,
// a driverless queue of a private cupsd, broken documents, a cancel in the
// middle of a job and the web interface in a headless browser.
#include <gtest/gtest.h>

#ifdef QV_PRINTER_APP_PATH

#include <cups/raster.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/CupsHarness.h"
#include "tests/e2e/PrinterAppHarness.h"
#include "tools/decoder/StreamDecoder.h"

using qvapp::AppJob;
using qvapp::decode;
using qvapp::FakeNetworkPrinter;
using qvapp::IppAttribute;
using qvapp::kJobAborted;
using qvapp::kJobCanceled;
using qvapp::kJobCompleted;
using qvapp::PrinterApp;
using qvtest::ProcessResult;

namespace {

constexpr const char* kPrinter = "qv";

std::string pjl(const qvpdl::DecodeResult& stream, const std::string& key) {
    auto it = stream.pjlSettings.find(key);
    return it == stream.pjlSettings.end() ? "(none)" : it->second;
}

class PrinterAppTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(device_.ok());
        std::string error;
        ASSERT_TRUE(app_.start(error)) << error;
        ASSERT_TRUE(app_.addPrinter(kPrinter, device_.uri(), error)) << error;
    }

    // Prints and waits for the job and for the device connection it opened.
    struct Printed {
        AppJob job;
        qvpdl::DecodeResult stream;
        std::string bytes;
    };
    Printed print(const std::string& file, const std::string& format,
                  const std::vector<IppAttribute>& attributes) {
        Printed printed;
        std::string error;
        const std::size_t before = device_.jobCount();
        const int id = app_.printFile(kPrinter, file, format, attributes, error);
        EXPECT_GT(id, 0) << error;
        if (id <= 0) return printed;
        printed.job = app_.waitForJob(kPrinter, id);
        // PAPPL opens the device for every job, also for one that prints nothing.
        if (device_.waitForJobs(before + 1, 30)) {
            printed.bytes = device_.job(before);
            printed.stream = decode(printed.bytes);
        }
        return printed;
    }

    std::string file(const std::string& name) const { return app_.dir() + "/" + name; }

    qvcups::FixedTmpFiles fixedFiles_;
    FakeNetworkPrinter device_;
    PrinterApp app_;
};

// CUPS's own IPP Everywhere tests, with a PDF as the document of the basic
// print tests. The raster print tests read sample files beside the test
// files, and ipptool stops at the first one missing, even in a test it would
// skip: every sample is there, empty for the resolutions and types the
// printer does not take (those tests are skipped), and real 600 dpi 8-bit
// gray pages for the ones it does.
TEST_F(PrinterAppTest, PassesIppEverywhereTests) {
    const std::string suite = file("ipptool");
    std::string error;
    ASSERT_TRUE(qvapp::prepareIppEverywhere(suite, error)) << error;
    const std::string pdf = file("doc.pdf");
    ASSERT_TRUE(qvcups::writePdf(pdf, 2, error)) << error;
    // printer-up-time must be above 0.
    ::sleep(1);

    ProcessResult run = app_.ipptool(
        {"-I", "-t", "-f", pdf, app_.printerUri(kPrinter), suite + "/ipp-everywhere.test"});
    std::vector<std::string> failed;
    int passed = 0, rasterPrints = 0;
    std::string failures;
    bool inFailure = false;
    for (const std::string& line : qvtest::splitLines(run.stdoutData)) {
        if (line.find("[PASS]") != std::string::npos) {
            ++passed;
            rasterPrints += line.find("600dpi, sgray-8") != std::string::npos ? 1 : 0;
            inFailure = false;
        } else if (line.find("[FAIL]") != std::string::npos) {
            failed.push_back(line.substr(0, line.find("[FAIL]")));
            inFailure = true;
        } else if (line.find("[SKIP]") != std::string::npos) {
            inFailure = false;
        } else if (inFailure && line.find("EXPECTED:") != std::string::npos) {
            failures += line + "\n";
        }
    }
    // PAPPL 1.3.1 does not do the "overrides" job attribute, so the printer
    // does not claim it: the one test that wants it fails on that alone.
    ASSERT_EQ(failed.size(), 1u) << run.stdoutData << run.stderrData;
    EXPECT_NE(failed[0].find("PWG 5100.14 section 5.1/5.2"), std::string::npos) << failed[0];
    for (const std::string& line : qvtest::splitLines(failures)) {
        EXPECT_NE(line.find("overrides-supported"), std::string::npos) << line;
    }
    // Six samples, each plain, deflate and gzip, went to the printer whole.
    EXPECT_EQ(rasterPrints, 18) << run.stdoutData;
    EXPECT_GT(passed, 45) << run.stdoutData;
    ASSERT_TRUE(device_.waitForJobs(device_.jobCount(), 60));
    int streams = 0;
    for (std::size_t i = 0; i < device_.jobCount(); ++i) {
        for (const std::string& job : qvapp::splitPrintJobs(device_.job(i))) {
            qvpdl::DecodeResult stream = decode(job);
            EXPECT_TRUE(stream.ok) << i << ": " << stream.errorLine();
            streams += stream.ok ? 1 : 0;
        }
    }
    EXPECT_GE(streams, 18);
}

IppAttribute mediaCol(const std::string& size, const std::string& source, const std::string& type) {
    return {"collection", "media-col",
            "{ MEMBER keyword media-size-name " + size + " MEMBER keyword media-source " + source +
                " MEMBER keyword media-type " + type + " }"};
}

// Page 2 of three is white: for blank-page skipping.
std::string postScriptWithBlankPage() {
    return "%!PS\n<< /PageSize [595 842] >> setpagedevice\n"
           "112 642 100 100 rectfill showpage\n"
           "showpage\n"
           "192 642 100 100 rectfill showpage\n";
}

// Every document format with the printer's settings as IPP attributes: each
// print stream says what was asked, in its PJL header and page blocks.
TEST_F(PrinterAppTest, JobsCarryTheirSettingsToThePrinter) {
    std::string error;
    const std::string pdf = file("four.pdf"), onePage = file("one.pdf"), pwg = file("two.pwg"),
                      urf = file("two.urf"), jpeg = file("one.jpg"), blank = file("blank.pdf");
    ASSERT_TRUE(qvcups::writePdf(pdf, 4, error)) << error;
    ASSERT_TRUE(qvcups::writePdf(onePage, 1, error)) << error;
    ASSERT_TRUE(qvapp::writeSquaresRaster("pwgraster", pwg, 2, error)) << error;
    ASSERT_TRUE(qvapp::writeSquaresRaster("urf", urf, 2, error)) << error;
    ASSERT_TRUE(qvapp::writeSquaresImage("jpeggray", jpeg, error)) << error;
    qvtest::writeFile(blank + ".ps", postScriptWithBlankPage());
    ProcessResult gs =
        qvtest::runProcess("gs", {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE",
                                  "-sDEVICE=pdfwrite", "-sOutputFile=" + blank, blank + ".ps"});
    ASSERT_EQ(gs.exitStatus, 0) << gs.stderrData;

    using Check = std::function<void(const qvpdl::DecodeResult&)>;
    // Page k's square where the filter puts it; Ghostscript's raster devices
    // round its edges a pixel or two differently from the filter's renderer.
    auto squares = [](int count) {
        return [count](const qvpdl::DecodeResult& stream) {
            for (int page = 1; page <= count; ++page) {
                const qvpdl::Rect expected = qvcups::printedSquare(page);
                qvpdl::Rect ink;
                ASSERT_TRUE(stream.pages.at(page - 1).inkBounds(ink)) << page;
                EXPECT_NEAR(ink.x, expected.x, 4) << page;
                EXPECT_NEAR(ink.y, expected.y, 4) << page;
                EXPECT_NEAR(ink.width, expected.width, 4) << page;
                EXPECT_NEAR(ink.height, expected.height, 4) << page;
            }
        };
    };
    struct Case {
        const char* name;
        std::string file;
        const char* format;
        std::vector<IppAttribute> attributes;
        std::size_t sides;
        std::map<std::string, std::string> pjl;
        Check check;
    } cases[] = {
        {"pdf with media, duplex, quality, bin, copies, toner and 2-up",
         pdf,
         "application/pdf",
         {mediaCol("iso_a5_148x210mm", "tray-1", "stationery-heavyweight"),
          {"keyword", "sides", "two-sided-long-edge"},
          {"enum", "print-quality", "5"},
          {"keyword", "output-bin", "tray-2"},
          {"integer", "copies", "2"},
          {"keyword", "toner-save", "weak"},
          {"integer", "pages-per-side", "2"},
          {"keyword", "pages-per-side-order", "tobottom-toright"}},
         2,
         {{"MEDIASIZE", "A5"},
          {"MEDIASOURCE", "TRAY1"},
          {"MEDIATYPE", "THICK"},
          {"DUPLEX", "LONGEDGEBIND"},
          {"RESOLUTION", "1200"},
          {"OUTPUTBIN", "DES2"},
          {"COPIES", "1"},
          {"QTY", "2"},
          {"TONERSAVE", "WEAK"},
          {"NUP", "2"}},
         [](const qvpdl::DecodeResult& stream) {
             EXPECT_EQ(stream.pages[0].widthMm, 148u);
             EXPECT_EQ(stream.pages[0].heightMm, 210u);
         }},
        {"pwg raster with manual feed, labels, short-edge duplex and strong toner saving",
         pwg,
         "image/pwg-raster",
         {mediaCol("iso_a4_210x297mm", "manual", "labels"),
          {"keyword", "sides", "two-sided-short-edge"},
          {"keyword", "toner-save", "strong"}},
         2,
         {{"MEDIASIZE", "A4"},
          {"MEDIASOURCE", "MANUAL"},
          {"MEDIATYPE", "LABELS"},
          {"DUPLEX", "SHORTEDGEBIND"},
          {"RESOLUTION", "600"},
          {"TONERSAVE", "STRONG"}},
         squares(1)},
        {"apple raster with tray 3, transparency and uncollated copies",
         urf,
         "image/urf",
         {mediaCol("iso_a4_210x297mm", "tray-3", "transparency"),
          {"integer", "copies", "3"},
          {"keyword", "multiple-document-handling", "separate-documents-uncollated-copies"},
          {"keyword", "toner-save", "middle"}},
         2,
         {{"MEDIASIZE", "A4"},
          {"MEDIASOURCE", "TRAY3"},
          {"MEDIATYPE", "TRANSPARENCY"},
          {"DUPLEX", "OFF"},
          {"COPIES", "3"},
          {"QTY", "1"},
          {"TONERSAVE", "MIDDLE"}},
         squares(2)},
        // PAPPL prints each copy of an image as a page: the printer makes none.
        {"jpeg in two copies, high quality, to the face-down bin",
         jpeg,
         "image/jpeg",
         {{"enum", "print-quality", "5"},
          {"keyword", "output-bin", "face-down"},
          {"integer", "copies", "2"}},
         2,
         {{"MEDIASIZE", "A4"},
          {"RESOLUTION", "1200"},
          {"OUTPUTBIN", "STANDARD"},
          {"COPIES", "1"},
          {"QTY", "1"}},
         nullptr},
        // PAPPL 1.3.1's own JPEG filter takes the middle of the two resolutions.
        {"jpeg at normal quality",
         jpeg,
         "image/jpeg",
         {{"enum", "print-quality", "4"}},
         1,
         {{"RESOLUTION", "600"}, {"TONERSAVE", "OFF"}},
         nullptr},
        {"pdf as a booklet bound on the right",
         pdf,
         "application/pdf",
         {{"boolean", "booklet", "true"}, {"keyword", "booklet-binding-edge", "right"}},
         2,
         {{"MEDIASIZE", "A4"}},
         nullptr},
        {"pdf as a poster of four sheets",
         onePage,
         "application/pdf",
         {{"integer", "poster-pieces", "4"}},
         4,
         {{"MEDIASIZE", "A4"}, {"NUP", "1"}},
         nullptr},
        {"pdf mirrored at half size",
         onePage,
         "application/pdf",
         {{"boolean", "flip-horizontal", "true"}, {"integer", "zoom", "50"}},
         1,
         {{"MEDIASIZE", "A4"}},
         [](const qvpdl::DecodeResult& stream) {
             std::string why;
             // Neither at its place nor its size any more.
             EXPECT_FALSE(qvcups::showsSquare(stream.pages.at(0), 1, why)) << why;
             qvpdl::Rect ink;
             ASSERT_TRUE(stream.pages[0].inkBounds(ink));
             EXPECT_LT(ink.width, qvcups::printedSquare(1).width * 3 / 4);
         }},
        {"pdf with a blank page printed whole", blank, "application/pdf", {}, 3, {}, nullptr},
        {"pdf with a blank page skipped",
         blank,
         "application/pdf",
         {{"boolean", "skip-blank-pages", "true"}},
         2,
         {},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Printed printed = print(c.file, c.format, c.attributes);
        ASSERT_EQ(printed.job.state, kJobCompleted) << printed.job.describe() << app_.log();
        ASSERT_TRUE(printed.stream.ok) << printed.stream.errorLine();
        EXPECT_EQ(printed.stream.pages.size(), c.sides);
        for (const auto& [key, value] : c.pjl) {
            EXPECT_EQ(pjl(printed.stream, key), value) << key;
        }
        // The printer makes each side COPIES x QTY times: every one counts.
        const std::string copies = pjl(printed.stream, "COPIES"), qty = pjl(printed.stream, "QTY");
        const int made =
            (copies == "(none)" ? 1 : std::stoi(copies)) * (qty == "(none)" ? 1 : std::stoi(qty));
        EXPECT_EQ(printed.job.impressions, static_cast<int>(c.sides) * made);
        if (c.check && printed.stream.pages.size() == c.sides) c.check(printed.stream);
    }
}

// A PWG raster whose one page claims the given size in pixels, with a few
// lines of data.
void writeRasterClaiming(const std::string& path, unsigned width, unsigned height) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_WRITE_PWG);
    cups_page_header2_t header;
    cupsRasterInitPWGHeader(&header, pwgMediaForPWG("iso_a4_210x297mm"), "sgray_8", 600, 600,
                            "one-sided", "normal");
    header.cupsWidth = width;
    header.cupsHeight = height;
    header.cupsBytesPerLine = width;
    cupsRasterWriteHeader2(raster, &header);
    std::vector<unsigned char> line(width, 0x80);
    for (int y = 0; y < 4; ++y) cupsRasterWritePixels(raster, line.data(), width);
    cupsRasterClose(raster);
    ::close(fd);
}

// Documents that are broken or not what they claim end aborted with a message
// that says so, and the application goes on printing the next job.
TEST_F(PrinterAppTest, BrokenDocumentsAbortAndTheNextJobPrints) {
    std::string error;
    const std::string pdf = file("one.pdf"), notPdf = file("bad.pdf"), huge = file("huge.pwg");
    ASSERT_TRUE(qvcups::writePdf(pdf, 1, error)) << error;
    qvtest::writeFile(notPdf,
                      "%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 9 0 R >>\nbroken\n%%EOF\n");
    const std::string notJpeg = file("bad.jpg");
    qvtest::writeFile(notJpeg,
                      std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00") + std::string(4096, '\x55'));
    writeRasterClaiming(huge, 1000000, 1000000);
    const std::string tall = file("tall.pwg");
    writeRasterClaiming(tall, 4960, 1000000);
    struct Case {
        const char* name;
        std::string file;
        const char* format;
        const char* reason;
        const char* message;  // a part of the job's message
    } cases[] = {
        // A PDF labelled image/jpeg prints as the PDF it is; a JPEG whose
        // data is no picture fails in the JPEG reader.
        {"a jpeg with no picture in it", notJpeg, "image/jpeg", "document-format-error",
         "The JPEG file"},
        {"a pdf Ghostscript cannot read", notPdf, "application/pdf", "document-unprintable-error",
         "The document could not be read"},
        {"a raster page a million pixels wide", huge, "image/pwg-raster", "document-format-error",
         "1000000 x 1000000 pixels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = device_.jobCount();
        const int id = app_.printFile(kPrinter, c.file, c.format, {}, error);
        ASSERT_GT(id, 0) << error;
        AppJob job = app_.waitForJob(kPrinter, id);
        EXPECT_EQ(job.state, kJobAborted) << job.describe();
        EXPECT_NE(job.message.find(c.message), std::string::npos) << job.describe();
        EXPECT_NE(std::find(job.reasons.begin(), job.reasons.end(), c.reason), job.reasons.end())
            << job.describe();
        // Whatever reached the printer is a well-formed stream or nothing.
        if (device_.waitForJobs(before + 1, 10)) {
            qvpdl::DecodeResult stream = decode(device_.job(before));
            EXPECT_TRUE(stream.ok || stream.empty) << stream.errorLine();
            EXPECT_TRUE(stream.pages.empty());
        }
        ASSERT_TRUE(app_.running());
        Printed next = print(pdf, "application/pdf", {});
        EXPECT_EQ(next.job.state, kJobCompleted) << next.job.describe();
        ASSERT_TRUE(next.stream.ok) << next.stream.errorLine();
        EXPECT_EQ(next.stream.pages.size(), 1u);
    }
}

// A job cancelled over IPP while it prints: the filter gets SIGTERM as under
// CUPS, finishes the page it is on and closes the job, so the printer gets a
// well-formed stream with every page finished before the cancel.
TEST_F(PrinterAppTest, CancelledJobLeavesAWellFormedStream) {
    std::string error;
    const std::string pdf = file("long.pdf"), pwg = file("long.pwg");
    ASSERT_TRUE(qvcups::writePdf(pdf, 30, error)) << error;
    ASSERT_TRUE(qvapp::writeSquaresRaster("pwgraster", pwg, 30, error)) << error;
    struct Case {
        const char* name;
        std::string file;
        const char* format;
        int pages;
    } cases[] = {
        {"pdf at 1200 dpi", pdf, "application/pdf", 30},
        {"pwg raster", pwg, "image/pwg-raster", 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = device_.jobCount();
        // PAPPL prints raster while it arrives and answers Print-Job at the
        // end: the job is sent from a thread of its own.
        std::string sendError;
        std::thread sender([&] {
            app_.printFile(kPrinter, c.file, c.format, {{"enum", "print-quality", "5"}}, sendError);
        });
        // Two whole pages at the printer, then the cancel.
        std::size_t printedBeforeCancel = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (printedBeforeCancel < 2 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const std::string sent = device_.job(before);
            qvpdl::DecodeOptions quick;
            quick.keepBitmaps = false;
            printedBeforeCancel = qvpdl::decodeStream(reinterpret_cast<const uint8_t*>(sent.data()),
                                                      sent.size(), quick)
                                      .pages.size();
        }
        const int id = app_.activeJob(kPrinter);
        const bool cancelled = id > 0 && app_.cancelJob(kPrinter, id);
        sender.join();
        ASSERT_GE(printedBeforeCancel, 2u) << app_.log();
        ASSERT_TRUE(cancelled) << cupsLastErrorString() << " "
                               << app_.jobState(kPrinter, id).describe();
        AppJob job = app_.waitForJob(kPrinter, id);
        EXPECT_EQ(job.state, kJobCanceled) << job.describe();
        ASSERT_TRUE(device_.waitForJobs(before + 1, 60));
        qvpdl::DecodeResult stream = decode(device_.job(before));
        ASSERT_TRUE(stream.ok) << stream.errorLine();
        EXPECT_TRUE(stream.hasTrailer);
        EXPECT_GE(stream.pages.size(), printedBeforeCancel);
        EXPECT_LT(stream.pages.size(), static_cast<std::size_t>(c.pages));
        // The pages finished before the cancel are whole. A raster page cut by
        // the cancel ends white where PAPPL stopped sending its lines.
        for (std::size_t page = 0; page < printedBeforeCancel; ++page) {
            EXPECT_GT(stream.pages[page].blackDots(), 0u) << page;
        }
    }
}

// CUPS prints to the application as to any IPP Everywhere printer: a
// driverless queue of a private cupsd, made with "lpadmin -m everywhere".
TEST_F(PrinterAppTest, DriverlessCupsQueuePrintsThroughTheApp) {
    std::string missing;
    if (!qvcups::cupsAvailable(missing)) {
        GTEST_SKIP() << missing << " is not installed (scripts/setup.sh installs it)";
    }
    qvcups::CupsTree tree(QV_FILTER_PATH);
    ASSERT_TRUE(tree.ok()) << tree.error();
    qvcups::PrivateCupsd cupsd(tree);
    std::string error;
    ASSERT_TRUE(cupsd.start(error)) << error;
    ASSERT_TRUE(cupsd.addQueueWithDevice("app", "everywhere", app_.printerUri(kPrinter), error))
        << error;
    const std::string pdf = tree.file("four.pdf");
    ASSERT_TRUE(qvcups::writePdf(pdf, 4, error)) << error;

    const int id =
        cupsd.submit("app", pdf, {"sides=two-sided-long-edge", "media=iso_a5_148x210mm"}, 1, error);
    ASSERT_GT(id, 0) << error;
    ASSERT_TRUE(device_.waitForJobs(1, 120)) << app_.log();
    std::vector<std::string> jobs = qvapp::splitPrintJobs(device_.job(0));
    ASSERT_EQ(jobs.size(), 1u);
    qvpdl::DecodeResult stream = decode(jobs[0]);
    ASSERT_TRUE(stream.ok) << stream.errorLine();
    EXPECT_EQ(stream.pages.size(), 4u);
    EXPECT_EQ(pjl(stream, "DUPLEX"), "LONGEDGEBIND");
    EXPECT_EQ(pjl(stream, "MEDIASIZE"), "A5");
    for (const qvpdl::Page& page : stream.pages) {
        EXPECT_EQ(page.widthMm, 148u);
        EXPECT_EQ(page.heightMm, 210u);
        EXPECT_GT(page.blackDots(), 0u);
    }
    qvcups::JobOutcome outcome = cupsd.waitForJob("app", id, 60);
    EXPECT_EQ(outcome.state, kJobCompleted) << outcome.describe();
}

// Not a check but a measurement, run by hand:
//   qv_e2e_tests --gtest_also_run_disabled_tests --gtest_filter='*MeasureLatency*'
// Time from lp to the last byte at the printer for a 10-page PDF, through a
// driverless queue and the application, against a queue with the PPD (the
// filter run by cupsd itself); medians of several jobs.
TEST_F(PrinterAppTest, DISABLED_MeasureLatency) {
    std::string missing;
    if (!qvcups::cupsAvailable(missing)) GTEST_SKIP() << missing;
    qvcups::CupsTree tree(QV_FILTER_PATH);
    ASSERT_TRUE(tree.ok()) << tree.error();
    qvcups::PrivateCupsd cupsd(tree);
    FakeNetworkPrinter direct;
    std::string error;
    ASSERT_TRUE(cupsd.start(error)) << error;
    ASSERT_TRUE(cupsd.addQueueWithDevice("app", "everywhere", app_.printerUri(kPrinter), error))
        << error;
    ASSERT_TRUE(cupsd.addQueueWithDevice("ppd", qvcups::shippedPpd("qv_rastertogdi.ppd"),
                                         direct.uri(), error))
        << error;
    const std::string pdf = tree.file("ten.pdf");
    ASSERT_TRUE(qvcups::writePdf(pdf, 10, error)) << error;
    constexpr int kRuns = 7;
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    std::map<std::string, std::vector<double>> seconds;
    for (int run = 0; run < kRuns; ++run) {
        for (auto [queue, printer] :
             {std::pair<std::string, FakeNetworkPrinter*>{"app", &device_}, {"ppd", &direct}}) {
            const std::size_t before = printer->jobCount();
            const auto start = std::chrono::steady_clock::now();
            ASSERT_GT(cupsd.submit(queue, pdf, {}, 1, error), 0) << error;
            ASSERT_TRUE(printer->waitForJobs(before + 1, 120));
            const std::chrono::duration<double> took = printer->lastByteTime(before) - start;
            ASSERT_EQ(decode(printer->job(before)).pages.size(), 10u);
            seconds[queue].push_back(took.count());
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }
    std::cout << "10-page PDF, lp to last byte: app " << median(seconds["app"]) << " s, PPD queue "
              << median(seconds["ppd"]) << " s (medians of " << kRuns << ")\n";
}

// The web interface in a real headless browser: the printer's page loads, and
// a printer default (toner saving) chosen in PAPPL's printing defaults form
// reaches the next job that does not ask for a value of its own.
TEST_F(PrinterAppTest, WebInterfaceDefaultReachesTheNextJob) {
    for (const char* program : {"/usr/bin/chromium", "/usr/bin/chromedriver"}) {
        if (::access(program, X_OK) != 0) {
            GTEST_SKIP() << program << " is not installed (scripts/setup.sh installs it)";
        }
    }
    std::string error;
    const std::string pdf = file("one.pdf");
    ASSERT_TRUE(qvcups::writePdf(pdf, 1, error)) << error;
    Printed before = print(pdf, "application/pdf", {});
    ASSERT_TRUE(before.stream.ok) << before.stream.errorLine();
    EXPECT_EQ(pjl(before.stream, "TONERSAVE"), "OFF");

    qvtest::ProcessOptions options;
    options.timeoutSeconds = 120;
    const std::string script = std::string(QV_SOURCE_DIR) + "/tests/e2e/web_defaults.py";
    ProcessResult browser =
        qvtest::runProcess("python3",
                           {"python3", script, "http://127.0.0.1:" + std::to_string(app_.port()),
                            kPrinter, "toner-save", "weak"},
                           options);
    ASSERT_EQ(browser.exitStatus, 0) << browser.stdoutData << browser.stderrData;
    EXPECT_NE(browser.stdoutData.find("printer page loaded"), std::string::npos);

    Printed after = print(pdf, "application/pdf", {});
    ASSERT_EQ(after.job.state, kJobCompleted) << after.job.describe();
    ASSERT_TRUE(after.stream.ok) << after.stream.errorLine();
    EXPECT_EQ(pjl(after.stream, "TONERSAVE"), "WEAK");
    // A job's own value still wins over the default.
    Printed own = print(pdf, "application/pdf", {{"keyword", "toner-save", "off"}});
    ASSERT_TRUE(own.stream.ok) << own.stream.errorLine();
    EXPECT_EQ(pjl(own.stream, "TONERSAVE"), "OFF");
}

// The printer's own settings, as IPP job attributes.
const char* const kVendorAttributes[] = {
    "toner-save",    "pages-per-side",  "pages-per-side-order", "booklet", "booklet-binding-edge",
    "poster-pieces", "flip-horizontal", "skip-blank-pages",     "zoom",    "fit-to-page"};

// The "key" = "text"; lines of a strings file.
std::map<std::string, std::string> stringsEntries(const std::string& file) {
    std::map<std::string, std::string> entries;
    static const std::regex line(R"re(^"((?:[^"\\]|\\.)*)" = "((?:[^"\\]|\\.)*)";$)re");
    for (const std::string& text : qvtest::splitLines(file)) {
        std::smatch match;
        if (std::regex_match(text, match, line)) entries[match[1].str()] = match[2].str();
    }
    return entries;
}

std::vector<std::string> splitCommas(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(',', start), text.size());
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

ProcessResult fetch(const std::string& url, const std::string& acceptLanguage) {
    return qvtest::runProcess("curl", {"curl", "-sS", "--fail", "--max-time", "30", "-H",
                                       "Accept-Language: " + acceptLanguage, url});
}

// The labels for IPP clients, in English and German: a Get-Printer-Attributes
// in either language names the strings file, which holds every vendor
// attribute and each of its values in that language (the PPD's words in
// English). The languages are listed once each however often a client asks:
// PAPPL 1.3.1 adds the list to the printer's attributes once more per answer
// when the strings are language-tagged resources.
TEST_F(PrinterAppTest, LabelsReachIppClientsInEachLanguage) {
    struct Language {
        const char* tag;
        std::map<std::string, std::string> samples;
    } languages[] = {{"en",
                      {{"toner-save", "Toner Save"},
                       {"toner-save.middle", "Middle"},
                       {"pages-per-side-order", "Page Order on a Side"},
                       {"pages-per-side-order.toleft-tobottom", "Right to Left, Top to Bottom"},
                       {"poster-pieces", "Sheets per Poster"},
                       {"poster-pieces.4", "4 (2 x 2)"},
                       {"flip-horizontal", "Mirror Image"},
                       {"fit-to-page", "Fit to Page"},
                       {"zoom.150", "150%"},
                       {"media-type.stationery", "Plain Paper"},
                       {"print-quality.3", "Draft (600 dpi, Toner Save Strong)"},
                       {"print-quality.4", "Normal (600 dpi)"},
                       {"finishing-template.booklet-maker", "Booklet (Folded, Two-Sided)"},
                       {"print-quality.5", "High (1200 dpi)"}}},
                     {"de",
                      {{"toner-save", "Tonersparmodus"},
                       {"toner-save.middle", "Mittel"},
                       {"booklet-binding-edge.right", "Rechter Rand"},
                       {"skip-blank-pages", "Leere Seiten überspringen"},
                       {"poster-pieces.1", "1 (kein Poster)"},
                       {"finishing-template.booklet-maker", "Broschüre (gefaltet, beidseitig)"},
                       {"print-quality.5", "Hoch (1200 dpi)"}}}};
    std::map<std::string, std::map<std::string, std::string>> files;
    std::multimap<std::string, std::pair<std::string, std::string>> attributes;
    for (const Language& language : languages) {
        const std::string test = file(std::string("attributes-") + language.tag + ".test");
        qvtest::writeFile(test, std::string("{\n NAME \"Get-Printer-Attributes\"\n"
                                            " OPERATION Get-Printer-Attributes\n"
                                            " GROUP operation-attributes-tag\n"
                                            " ATTR charset attributes-charset utf-8\n"
                                            " ATTR naturalLanguage attributes-natural-language ") +
                                    language.tag +
                                    "\n ATTR uri printer-uri $uri\n"
                                    " ATTR keyword requested-attributes all\n"
                                    " STATUS successful-ok\n}\n");
        std::string uri;
        for (int request = 1; request <= 3; ++request) {
            ProcessResult run = app_.ipptool({"-tv", app_.printerUri(kPrinter), test});
            ASSERT_EQ(run.exitStatus, 0) << run.stdoutData << run.stderrData;
            attributes = qvapp::ippLines(run.stdoutData);
            ASSERT_EQ(attributes.count("printer-strings-languages-supported"), 1u)
                << language.tag << " request " << request << "\n"
                << run.stdoutData;
            EXPECT_EQ(attributes.find("printer-strings-languages-supported")->second.second,
                      "en,de");
            ASSERT_EQ(attributes.count("printer-strings-uri"), 1u) << run.stdoutData;
            uri = attributes.find("printer-strings-uri")->second.second;
        }
        ProcessResult strings = fetch(uri, language.tag);
        ASSERT_EQ(strings.exitStatus, 0) << uri << ": " << strings.stderrData;
        files[language.tag] = stringsEntries(strings.stdoutData);
        // The file of the language by its own name is the same.
        ProcessResult byName =
            fetch(app_.webUrl(std::string("/labels/") + language.tag + ".strings"), "xx");
        EXPECT_EQ(byName.stdoutData, strings.stdoutData) << language.tag;
        for (const auto& [key, text] : language.samples) {
            EXPECT_EQ(files[language.tag][key], text) << language.tag << " " << key;
        }
    }

    for (const char* name : kVendorAttributes) {
        auto supported = attributes.find(std::string(name) + "-supported");
        ASSERT_NE(supported, attributes.end()) << name;
        std::vector<std::string> values = supported->second.first == "boolean"
                                              ? std::vector<std::string>{"true", "false"}
                                              : splitCommas(supported->second.second);
        ASSERT_FALSE(values.empty()) << name;
        for (auto& [language, entries] : files) {
            EXPECT_FALSE(entries[name].empty()) << language << " has no label for " << name;
            EXPECT_NE(entries[name], name) << language;
            for (const std::string& value : values) {
                const std::string key = std::string(name) + "." + value;
                EXPECT_FALSE(entries[key].empty()) << language << " has no label for " << key;
            }
        }
        EXPECT_NE(files["de"][name], files["en"][name]) << name << " is not in German";
    }
    EXPECT_EQ(files["en"].size(), files["de"].size());

    // PAPPL's own pages in a language without labels here (French) name the
    // settings in English, not by their attribute names.
    ProcessResult french =
        fetch(app_.webUrl(std::string("/") + kPrinter + "/printing"), "fr-FR,fr;q=0.9");
    ASSERT_EQ(french.exitStatus, 0) << french.stderrData;
    EXPECT_NE(french.stdoutData.find("<th>Toner Save:</th>"), std::string::npos);
    EXPECT_NE(french.stdoutData.find("<th>Page Order on a Side:</th>"), std::string::npos);
    EXPECT_EQ(french.stdoutData.find("<th>toner-save:</th>"), std::string::npos);
}

// What a person sees and sets on the printing defaults page, in English and
// German: every setting by its label and none by its attribute name, only the
// print qualities the printer has, a page that fits a phone's width; toner
// saving and the print quality chosen by their labels, and blank page
// skipping ticked, reach the next job's print stream. Screenshots of the page
// are left in the build tree (test-output/web-labels).
TEST_F(PrinterAppTest, WebInterfaceShowsLabelsAndTheirDefaultsReachTheNextJob) {
    for (const char* program : {"/usr/bin/chromium", "/usr/bin/chromedriver"}) {
        if (::access(program, X_OK) != 0) {
            GTEST_SKIP() << program << " is not installed (scripts/setup.sh installs it)";
        }
    }
    std::string error;
    const std::string blank = file("blank.pdf");
    qvtest::writeFile(blank + ".ps", postScriptWithBlankPage());
    ProcessResult gs =
        qvtest::runProcess("gs", {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE",
                                  "-sDEVICE=pdfwrite", "-sOutputFile=" + blank, blank + ".ps"});
    ASSERT_EQ(gs.exitStatus, 0) << gs.stderrData;
    const std::string shots = std::string(QV_BINARY_DIR) + "/test-output/web-labels";
    ASSERT_EQ(::system(("mkdir -p " + shots).c_str()), 0);

    const std::string rawNames =
        R"("toner-save", "pages-per-side", "booklet:", "booklet-binding-edge", "poster-pieces",
           "flip-horizontal", "skip-blank-pages", "zoom:", "fit-to-page", "Toright", "600dpi",
           "number-up", "presentation-direction")";
    struct Visit {
        const char* language;
        std::string plan;
        const char* tonerSave;
        const char* resolution;
    } visits[] = {{"en",
                   R"({"language": "en-US",
             "expect": ["Toner Save:", "Pages per Side:", "Page Order on a Side:", "Booklet:",
                        "Booklet Binding:", "Sheets per Poster:", "Mirror Image:",
                        "Skip Blank Pages:", "Zoom:", "Fit to Page:",
                        "Left to Right, Top to Bottom", "Left Edge", "Strong", "Draft", "Normal",
                        "High"],
             "forbid": [)" +
                       rawNames + R"(],
             "choose": {"Toner Save": "Strong"}, "tick": ["Skip Blank Pages"], "quality": "High",
             "screenshots": ")" +
                       shots + R"(/en"})",
                   "STRONG", "1200"},
                  {"de",
                   R"({"language": "de",
             "expect": ["Tonersparmodus:", "Seiten pro Blattseite:",
                        "Seitenfolge auf einer Blattseite:", "Broschüre:", "Broschürenbindung:",
                        "Blätter pro Poster:", "Spiegelbild:", "Leere Seiten überspringen:",
                        "Vergrößerung:", "An Seite anpassen:",
                        "Von links nach rechts, von oben nach unten", "Linker Rand", "Mittel",
                        "Entwurf", "Hoch"],
             "forbid": [)" +
                       rawNames + R"(, "Draft"],
             "choose": {"Tonersparmodus": "Mittel"}, "quality": "Normal",
             "screenshots": ")" +
                       shots + R"(/de"})",
                   "MIDDLE", "600"}};
    const std::string script = std::string(QV_SOURCE_DIR) + "/tests/e2e/web_defaults.py";
    qvtest::ProcessOptions options;
    options.timeoutSeconds = 120;
    for (const Visit& visit : visits) {
        SCOPED_TRACE(visit.language);
        const std::string plan = file(std::string("page-") + visit.language + ".json");
        qvtest::writeFile(plan, visit.plan);
        ProcessResult browser =
            qvtest::runProcess("python3",
                               {"python3", script, "--plan", plan,
                                "http://127.0.0.1:" + std::to_string(app_.port()), kPrinter},
                               options);
        ASSERT_EQ(browser.exitStatus, 0) << browser.stdoutData << browser.stderrData;
        EXPECT_NE(browser.stdoutData.find("labels shown"), std::string::npos);

        // Three pages, the second white: blank page skipping prints two.
        Printed next = print(blank, "application/pdf", {});
        ASSERT_EQ(next.job.state, kJobCompleted) << next.job.describe();
        ASSERT_TRUE(next.stream.ok) << next.stream.errorLine();
        EXPECT_EQ(pjl(next.stream, "TONERSAVE"), visit.tonerSave);
        EXPECT_EQ(pjl(next.stream, "RESOLUTION"), visit.resolution);
        EXPECT_EQ(next.stream.pages.size(), 2u);
    }
}

}  // namespace

#else

TEST(PrinterAppTest, NotBuilt) {
    GTEST_SKIP() << "built without the printer application";
}

#endif  // QV_PRINTER_APP_PATH
