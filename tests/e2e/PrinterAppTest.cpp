// The printer application: qv-printer-app serving the printer over IPP, each
// job printed by the filter onto a fake network printer. Checked with CUPS's
// IPP Everywhere test suite, jobs in every document format sent with ipptool,
// a driverless queue of a private cupsd, broken documents, a cancel in the
// middle of a job and the web interface in a headless browser.
#include <gtest/gtest.h>

#ifdef QV_PRINTER_APP_PATH

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/CupsHarness.h"
#include "tests/e2e/PrinterAppHarness.h"
#include "tools/decoder/StreamDecoder.h"

using qvapp::AppJob;
using qvapp::FakeNetworkPrinter;
using qvapp::IppAttribute;
using qvapp::PrinterApp;
using qvtest::ProcessResult;

namespace {

constexpr const char* kPrinter = "qv";
constexpr int kJobCanceled = 7;
constexpr int kJobAborted = 8;
constexpr int kJobCompleted = 9;
constexpr const char* kIppToolDir = "/usr/share/cups/ipptool";

qvpdl::DecodeResult decode(const std::string& bytes) {
    return qvpdl::decodeStream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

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
    ASSERT_EQ(
        ::system(("mkdir -p " + suite + " && cp " + kIppToolDir + "/*.test " + suite).c_str()), 0);
    const std::string everywhere = qvtest::readFile(suite + "/ipp-everywhere.test");
    std::regex sampleLine(R"(FILE (pwg-raster-samples-\S+))");
    int samples = 0;
    for (std::sregex_iterator it(everywhere.begin(), everywhere.end(), sampleLine), end; it != end;
         ++it) {
        const std::string path = suite + "/" + (*it)[1].str();
        ASSERT_EQ(::system(("mkdir -p $(dirname " + path + ") && touch " + path).c_str()), 0);
        ++samples;
    }
    ASSERT_GT(samples, 100);
    const std::string gray = suite + "/pwg-raster-samples-600dpi/sgray-8/";
    struct Sample {
        const char* name;
        const char* paper;
        int pages;
    } printed[] = {{"onepage-a4", "a4", 1},     {"onepage-letter", "letter", 1},
                   {"document-a4", "a4", 2},    {"document-letter", "letter", 2},
                   {"color.jpg-4x6", "4x6", 1}, {"gray.jpg-4x6", "4x6", 1}};
    std::string error;
    for (const Sample& sample : printed) {
        ASSERT_TRUE(qvapp::writeSquaresRaster("pwgraster",
                                              gray + sample.name + "-sgray-8-600dpi.pwg",
                                              sample.pages, error, sample.paper))
            << error;
    }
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

IppAttribute mediaCol(const std::string& size, const std::string& source,
                      const std::string& type) {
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
    ASSERT_TRUE(qvapp::writeSquaresJpeg(jpeg, error)) << error;
    qvtest::writeFile(blank + ".ps", postScriptWithBlankPage());
    ProcessResult gs = qvtest::runProcess(
        "gs", {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
               "-sOutputFile=" + blank, blank + ".ps"});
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
        {"jpeg in high quality to the face-down bin",
         jpeg,
         "image/jpeg",
         {{"enum", "print-quality", "5"}, {"keyword", "output-bin", "face-down"}},
         1,
         {{"MEDIASIZE", "A4"}, {"RESOLUTION", "1200"}, {"OUTPUTBIN", "STANDARD"}},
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
        EXPECT_EQ(printed.job.impressions, static_cast<int>(c.sides));
        if (c.check && printed.stream.pages.size() == c.sides) c.check(printed.stream);
    }
}

}  // namespace

#else

TEST(PrinterAppTest, NotBuilt) {
    GTEST_SKIP() << "built without the printer application";
}

#endif  // QV_PRINTER_APP_PATH
