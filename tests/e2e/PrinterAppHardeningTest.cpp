// The printer application against careless and hostile clients, and across
// stops and crashes: whatever a job holds, the server stays up, the job ends
// with a reason, the next job prints and the spool keeps nothing behind; a
// restart leaves no job stuck and starts the jobs that wait; a stop takes
// seconds, also while a job waits for a printer that does not answer.
#include <gtest/gtest.h>

#ifdef QV_PRINTER_APP_PATH

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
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
using qvapp::kJobPending;
using qvapp::PrinterApp;

namespace {

constexpr const char* kPrinter = "qv";
// Documents that once crashed, hung or misprinted the application.
constexpr const char* kFindings = QV_SOURCE_DIR "/tests/fixtures/printer-app";

bool hasReason(const AppJob& job, const std::string& reason) {
    return std::find(job.reasons.begin(), job.reasons.end(), reason) != job.reasons.end();
}

// Job files left in the spool directory.
std::vector<std::string> spoolFiles(const std::string& directory) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(directory.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == 'p') names.push_back(entry->d_name);
        }
        ::closedir(dir);
    }
    return names;
}

// PAPPL removes a job's file just after the job ends: waits a moment for it.
bool spoolEmpties(const std::string& directory) {
    for (int tries = 0; tries < 50 && !spoolFiles(directory).empty(); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return spoolFiles(directory).empty();
}

// A TCP port on 127.0.0.1 that refuses every connection: bound, never listened on.
class RefusingPort {
  public:
    RefusingPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~RefusingPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    std::string uri() const { return "socket://127.0.0.1:" + std::to_string(port_); }

  private:
    int fd_ = -1;
    int port_ = 0;
};

class PrinterAppHardeningTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(device_.ok());
        std::string error;
        ASSERT_TRUE(app_.start(error)) << error;
        ASSERT_TRUE(app_.addPrinter(kPrinter, device_.uri(), error)) << error;
        ASSERT_TRUE(qvcups::writePdf(onePagePdf_, 1, error)) << error;
    }

    std::string file(const std::string& name) const { return app_.dir() + "/" + name; }
    std::string spool() const { return app_.dir() + "/spool"; }

    // The stream of the next connection to the printer, once it closed.
    std::string nextStream(std::size_t before, int seconds = 60) {
        return device_.waitForJobs(before + 1, seconds) ? device_.job(before) : std::string();
    }

    // A one-page PDF prints whole: the server is alive and the printer free.
    void expectNextJobPrints() {
        std::string error;
        const std::size_t before = device_.jobCount();
        const int id = app_.printFile(kPrinter, onePagePdf_, "application/pdf", {}, error);
        ASSERT_GT(id, 0) << error;
        const AppJob job = app_.waitForJob(kPrinter, id);
        EXPECT_EQ(job.state, kJobCompleted) << job.describe();
        const qvpdl::DecodeResult stream = decode(nextStream(before));
        ASSERT_TRUE(stream.ok) << stream.errorLine();
        EXPECT_EQ(stream.pages.size(), 1u);
    }

    qvcups::FixedTmpFiles fixedFiles_;
    FakeNetworkPrinter device_;
    PrinterApp app_;
    std::string onePagePdf_ = file("one.pdf");
};

// Every row: submit, wait for the job to end, check how it ended and what
// reached the printer; then the server is up, the next job prints and no job
// file is left in the spool.
TEST_F(PrinterAppHardeningTest, HostileJobsEndWithAReasonAndTheNextJobPrints) {
    std::string error;
    // A stream the filter wrote, to send back in the printer's own language.
    const std::size_t before = device_.jobCount();
    const int first = app_.printFile(kPrinter, onePagePdf_, "application/pdf", {}, error);
    ASSERT_GT(first, 0) << error;
    app_.waitForJob(kPrinter, first);
    const std::string goodStream = nextStream(before);
    ASSERT_TRUE(decode(goodStream).ok);
    const std::string native = file("job.qvpdl"), cutNative = file("cut.qvpdl");
    qvtest::writeFile(native, goodStream);
    qvtest::writeFile(cutNative, goodStream.substr(0, goodStream.size() - 40));
    const std::string truncatedPdf = std::string(kFindings) + "/truncated.pdf";

    using Check = std::function<void(const AppJob&, const std::string& bytes)>;
    const auto inkLike = [](double low, double high) -> Check {
        return [=](const AppJob&, const std::string& bytes) {
            const qvpdl::DecodeResult stream = decode(bytes);
            ASSERT_TRUE(stream.ok) << stream.errorLine();
            ASSERT_EQ(stream.pages.size(), 1u);
            qvpdl::Rect ink;
            ASSERT_TRUE(stream.pages[0].inkBounds(ink));
            const double fraction = stream.pages[0].inkFraction(ink);
            EXPECT_GT(fraction, low);
            EXPECT_LT(fraction, high);
        };
    };
    const Check twiceAsTallAsWide = [](const AppJob&, const std::string& bytes) {
        const qvpdl::DecodeResult stream = decode(bytes);
        ASSERT_TRUE(stream.ok) << stream.errorLine();
        ASSERT_EQ(stream.pages.size(), 1u);
        qvpdl::Rect ink;
        ASSERT_TRUE(stream.pages[0].inkBounds(ink));
        EXPECT_NEAR(double(ink.height) / ink.width, 2.0, 0.15) << ink.width << "x" << ink.height;
    };
    const Check aThinLine = [](const AppJob&, const std::string& bytes) {
        const qvpdl::DecodeResult stream = decode(bytes);
        ASSERT_TRUE(stream.ok) << stream.errorLine();
        ASSERT_EQ(stream.pages.size(), 1u);
        qvpdl::Rect ink;
        ASSERT_TRUE(stream.pages[0].inkBounds(ink));
        EXPECT_LE(std::min(ink.width, ink.height), 2) << ink.width << "x" << ink.height;
        EXPECT_GT(std::max(ink.width, ink.height), 1000) << ink.width << "x" << ink.height;
    };
    const Check sentUnchanged = [&](const AppJob&, const std::string& bytes) {
        EXPECT_TRUE(bytes == goodStream) << bytes.size() << " bytes, sent " << goodStream.size();
    };
    const Check nothingPrinted = [](const AppJob&, const std::string& bytes) {
        const qvpdl::DecodeResult stream = decode(bytes);
        EXPECT_TRUE(stream.ok || stream.empty) << stream.errorLine();
        EXPECT_TRUE(stream.pages.empty());
    };
    const Check threePages = [](const AppJob&, const std::string& bytes) {
        const qvpdl::DecodeResult stream = decode(bytes);
        ASSERT_TRUE(stream.ok) << stream.errorLine();
        EXPECT_EQ(stream.pages.size(), 3u);
    };
    const Check quoteReplaced = [](const AppJob&, const std::string& bytes) {
        const qvpdl::DecodeResult stream = decode(bytes);
        ASSERT_TRUE(stream.ok) << stream.errorLine();
        EXPECT_EQ(stream.jobAttributes.at("DOCU"), "x'  @PJL SET COPIES=99");
        EXPECT_EQ(stream.pjlSettings.at("COPIES"), "1");
    };
    const Check defaultsUsed = [](const AppJob&, const std::string& bytes) {
        const qvpdl::DecodeResult stream = decode(bytes);
        ASSERT_TRUE(stream.ok) << stream.errorLine();
        EXPECT_EQ(stream.pjlSettings.at("TONERSAVE"), "OFF");
        EXPECT_EQ(stream.pjlSettings.at("NUP"), "1");
        EXPECT_EQ(stream.pages.size(), 1u);
    };

    struct Case {
        const char* name;
        std::string file;
        const char* format;
        std::vector<IppAttribute> attributes;
        int state;
        const char* reason;   // one of the job's reasons
        const char* message;  // a part of the job's message
        Check check;          // of the bytes the printer got
    } cases[] = {
        // PAPPL 1.3.1's own reader printed this as a black rectangle.
        {"a 1-bit gray png",
         std::string(kFindings) + "/10-gray1bit.png",
         "image/png",
         {},
         kJobCompleted,
         "job-completed-successfully",
         "",
         inkLike(0.35, 0.7)},
        // PAPPL 1.3.1's own reader looped for ever on these.
        {"a png of 300 x 150 dpi",
         std::string(kFindings) + "/12-nonsquare-dpi.png",
         "image/png",
         {},
         kJobCompleted,
         "job-completed-successfully",
         "",
         twiceAsTallAsWide},
        {"a cut png",
         std::string(kFindings) + "/13-truncated.png",
         "image/png",
         {},
         kJobAborted,
         "document-format-error",
         "The PNG file is damaged",
         nothingPrinted},
        // Its image data is whole: it prints.
        {"a png without its end",
         std::string(kFindings) + "/14-no-iend.png",
         "image/png",
         {},
         kJobCompleted,
         "job-completed-successfully",
         "",
         inkLike(0.01, 0.99)},
        {"a png 20000 pixels wide",
         std::string(kFindings) + "/15-too-wide.png",
         "image/png",
         {},
         kJobAborted,
         "document-format-error",
         "20000 x 8 pixels is larger",
         nothingPrinted},
        // PAPPL 1.3.1's own reader printed gray where the data is missing.
        {"a cut jpeg",
         std::string(kFindings) + "/16-truncated.jpg",
         "image/jpeg",
         {},
         kJobAborted,
         "document-format-error",
         "The JPEG file is damaged: Corrupt JPEG data: premature end of data segment",
         nothingPrinted},
        // 10000 x 1 black pixels, fitted to the sheet less than a pixel wide:
        // PAPPL 1.3.1's image placement divided by that width and ended the
        // server with SIGFPE. It prints as a line one pixel wide.
        {"a hair-thin png",
         std::string(kFindings) + "/19-hair-thin.png",
         "image/png",
         {},
         kJobCompleted,
         "job-completed-successfully",
         "",
         aThinLine},
        // PAPPL 1.3.1's own reader refused pixels of another shape than square.
        {"a jpeg of 300 x 150 dpi",
         std::string(kFindings) + "/17-nonsquare-dpi.jpg",
         "image/jpeg",
         {},
         kJobCompleted,
         "job-completed-successfully",
         "",
         twiceAsTallAsWide},
        // PAPPL 1.3.1's own reader refused CMYK. Bars of cyan and magenta ink,
        // a quarter of the width, stored as Adobe's programs do (255 for no
        // ink): read the other way round, three quarters would be dark.
        {"a cmyk jpeg",
         std::string(kFindings) + "/18-cmyk.jpg",
         "image/jpeg",
         {},
         kJobCompleted,
         "job-completed-successfully",
         "",
         inkLike(0.15, 0.4)},
        // Once ended the server with SIGSEGV.
        {"a print stream",
         native,
         "application/vnd.qvpdl",
         {},
         kJobCompleted,
         "job-completed-successfully",
         "",
         sentUnchanged},
        {"a cut print stream",
         cutNative,
         "application/vnd.qvpdl",
         {},
         kJobAborted,
         "document-format-error",
         "Not a valid QVPDL print stream",
         nothingPrinted},
        {"a pdf Ghostscript draws only in part",
         truncatedPdf,
         "application/pdf",
         {},
         kJobCompleted,
         "job-completed-with-warnings",
         "The document has errors",
         threePages},
        // Left out at submission (the client is told), printed with the defaults.
        {"values the printer does not have",
         onePagePdf_,
         "application/pdf",
         {{"keyword", "toner-save", "nonsense"},
          {"integer", "zoom", "100000"},
          {"integer", "pages-per-side", "3"}},
         kJobCompleted,
         "job-completed-successfully",
         "",
         defaultsUsed},
        // Kept when the client asks for fidelity, which PAPPL 1.3.1 does not
        // check for vendor values: printed with the defaults, saying so.
        {"values the printer does not have, with fidelity",
         onePagePdf_,
         "application/pdf",
         {{"boolean", "ipp-attribute-fidelity", "true"},
          {"keyword", "toner-save", "nonsense"},
          {"integer", "zoom", "100000"},
          {"integer", "pages-per-side", "3"}},
         kJobCompleted,
         "job-completed-with-warnings",
         "printed with the printer's default instead",
         defaultsUsed},
        {"a double quote in the job name",
         onePagePdf_,
         "application/pdf",
         {{"name", "job-name", "\"x\\\"  @PJL SET COPIES=99\""}},
         kJobCompleted,
         "job-completed-successfully",
         "",
         quoteReplaced},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t sent = device_.jobCount();
        const int id = app_.printFile(kPrinter, c.file, c.format, c.attributes, error);
        ASSERT_GT(id, 0) << error;
        const AppJob job = app_.waitForJob(kPrinter, id, 60);
        EXPECT_EQ(job.state, c.state) << job.describe();
        EXPECT_TRUE(hasReason(job, c.reason)) << job.describe();
        EXPECT_NE(job.message.find(c.message), std::string::npos) << job.describe();
        // PAPPL opens the printer for every job, also one that prints nothing.
        c.check(job, nextStream(sent, 20));
        ASSERT_TRUE(app_.running()) << app_.log();
        expectNextJobPrints();
        EXPECT_TRUE(spoolEmpties(spool())) << spoolFiles(spool()).size() << " files left";
    }
}

// kill -9 while a job prints: after the restart the job is aborted by the
// system, its spool files are gone, nothing counts as queued, and a stop
// is quick again.
TEST_F(PrinterAppHardeningTest, AJobCutOffByACrashIsAbortedAtTheNextStart) {
    std::string error;
    const std::string longPdf = file("long.pdf");
    ASSERT_TRUE(qvcups::writePdf(longPdf, 30, error)) << error;
    const std::size_t before = device_.jobCount();
    const int id = app_.printFile(kPrinter, longPdf, "application/pdf",
                                  {{"enum", "print-quality", "5"}}, error);
    ASSERT_GT(id, 0) << error;
    // Printing, and saved as printing: PAPPL writes its state file within a
    // second of a change, and a job it never wrote down is not known after a crash.
    const std::string stateFile = app_.dir() + "/state/qv-printer-app.state";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((device_.job(before).empty() ||
            qvtest::readFile(stateFile).find("state=\"5\"") == std::string::npos) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(device_.job(before).empty());
    app_.kill();
    ASSERT_FALSE(spoolFiles(spool()).empty()) << "the crash should have left the job's file";

    ASSERT_TRUE(app_.start(error)) << error;
    const AppJob job = app_.jobState(kPrinter, id);
    EXPECT_EQ(job.state, kJobAborted) << job.describe();
    EXPECT_TRUE(hasReason(job, "aborted-by-system")) << job.describe();
    // Removed before the server loaded its state, so at once.
    EXPECT_TRUE(spoolFiles(spool()).empty());
    EXPECT_EQ(app_.activeJob(kPrinter), 0);
    expectNextJobPrints();
    const auto stopStarted = std::chrono::steady_clock::now();
    EXPECT_TRUE(app_.stop());
    std::cout
        << "stop after the restart took "
        << std::chrono::duration<double>(std::chrono::steady_clock::now() - stopStarted).count()
        << " s\n";
}

// A job that waits when the server stops prints at the next start, without
// another job to wake the printer.
TEST_F(PrinterAppHardeningTest, AJobWaitingAtAStopPrintsAtTheNextStart) {
    std::string error;
    // The printer is paused, so the job waits; pausing is not kept across a restart.
    const qvtest::ProcessResult paused = app_.ipptool(
        {"-t", app_.printerUri(kPrinter), std::string(QV_SOURCE_DIR) + "/tests/e2e/pause.test"});
    ASSERT_EQ(paused.exitStatus, 0) << paused.stdoutData << paused.stderrData;
    const int id = app_.printFile(kPrinter, onePagePdf_, "application/pdf", {}, error);
    ASSERT_GT(id, 0) << error;
    EXPECT_EQ(app_.jobState(kPrinter, id).state, kJobPending);
    EXPECT_TRUE(app_.stop());

    const std::size_t before = device_.jobCount();
    ASSERT_TRUE(app_.start(error)) << error;
    const AppJob job = app_.waitForJob(kPrinter, id, 30);
    EXPECT_EQ(job.state, kJobCompleted) << job.describe();
    const qvpdl::DecodeResult stream = decode(nextStream(before, 10));
    ASSERT_TRUE(stream.ok) << stream.errorLine();
    EXPECT_EQ(stream.pages.size(), 1u);
    EXPECT_TRUE(spoolEmpties(spool()));
}

// SIGTERM ends the server in seconds: idle, while a job prints (the job is
// cancelled with a well-formed stream) and while a job waits for a printer
// that refuses connections (PAPPL 1.3.1 waited a minute for each).
TEST_F(PrinterAppHardeningTest, AStopTakesSecondsWhateverThePrinterDoes) {
    std::string error;
    const auto timedStop = [&](const char* what) {
        const auto started = std::chrono::steady_clock::now();
        const bool ended = app_.stop();
        std::cout
            << "stop " << what << " took "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()
            << " s\n";
        return ended;
    };
    EXPECT_TRUE(timedStop("idle"));

    ASSERT_TRUE(app_.start(error)) << error;
    const std::string longPdf = file("long.pdf");
    ASSERT_TRUE(qvcups::writePdf(longPdf, 30, error)) << error;
    const std::size_t before = device_.jobCount();
    const int printing = app_.printFile(kPrinter, longPdf, "application/pdf",
                                        {{"enum", "print-quality", "5"}}, error);
    ASSERT_GT(printing, 0) << error;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (device_.job(before).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(timedStop("while a job prints"));
    const qvpdl::DecodeResult stream = decode(nextStream(before, 10));
    ASSERT_TRUE(stream.ok) << stream.errorLine();
    EXPECT_TRUE(stream.hasTrailer);
    EXPECT_LT(stream.pages.size(), 30u);
    ASSERT_TRUE(app_.start(error)) << error;
    EXPECT_EQ(app_.jobState(kPrinter, printing).state, kJobCanceled);

    RefusingPort refusing;
    ASSERT_TRUE(app_.addPrinter("unreachable", refusing.uri(), error)) << error;
    const int waiting = app_.printFile("unreachable", onePagePdf_, "application/pdf", {}, error);
    ASSERT_GT(waiting, 0) << error;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(timedStop("while a job waits for a printer that refuses connections"));
}

// A PWG raster job that arrives while another job prints waits its turn and
// prints: PAPPL 1.3.1 refused it with server-error-busy and left an aborted
// job behind for each try (and could deadlock on that abort).
TEST_F(PrinterAppHardeningTest, ARasterJobArrivingWhileAnotherPrintsWaitsItsTurn) {
    std::string error;
    const std::string longPdf = file("long.pdf"), raster = file("one.pwg");
    ASSERT_TRUE(qvcups::writePdf(longPdf, 6, error)) << error;
    ASSERT_TRUE(qvapp::writeSquaresRaster("pwgraster", raster, 1, error)) << error;
    const std::size_t before = device_.jobCount();
    const int printing = app_.printFile(kPrinter, longPdf, "application/pdf",
                                        {{"enum", "print-quality", "5"}}, error);
    ASSERT_GT(printing, 0) << error;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (device_.job(before).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(device_.job(before).empty());
    // Answered once the PDF has printed, with a job that prints.
    const int waited = app_.printFile(kPrinter, raster, "image/pwg-raster", {}, error);
    ASSERT_GT(waited, 0) << error;
    EXPECT_EQ(app_.waitForJob(kPrinter, printing).state, kJobCompleted);
    const AppJob job = app_.waitForJob(kPrinter, waited);
    EXPECT_EQ(job.state, kJobCompleted) << job.describe();
    // Two jobs, no refused one in between.
    EXPECT_EQ(waited, printing + 1);
    ASSERT_TRUE(device_.waitForJobs(before + 1, 30));
    std::vector<std::string> streams;
    for (std::size_t i = before; i < device_.jobCount(); ++i) {
        for (const std::string& stream : qvapp::splitPrintJobs(device_.job(i))) {
            streams.push_back(stream);
        }
    }
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(decode(streams[0]).pages.size(), 6u);
    EXPECT_EQ(decode(streams[1]).pages.size(), 1u);
}

// The Add Printer page ended the server (an avahi assertion) when DNS-SD
// could not be reached; it serves and adds a printer with or without it.
TEST_F(PrinterAppHardeningTest, TheAddPrinterPageAddsAPrinterWithOrWithoutDnsSd) {
    const qvtest::ProcessResult added = qvtest::runProcess(
        "/usr/bin/python3", {"python3", QV_SOURCE_DIR "/tests/e2e/add_printer_page.py",
                             app_.webUrl(""), "web", "127.0.0.1:9100"});
    ASSERT_TRUE(app_.running()) << app_.log();
    EXPECT_EQ(added.exitStatus, 0) << added.stdoutData << added.stderrData;
    EXPECT_NE(added.stdoutData.find("page 200"), std::string::npos) << added.stdoutData;
    EXPECT_NE(added.stdoutData.find("answer 302"), std::string::npos) << added.stdoutData;
    const qvtest::ProcessResult attributes =
        app_.ipptool({"-tv", app_.printerUri("web"), "get-printer-attributes.test"});
    EXPECT_NE(attributes.stdoutData.find("printer-name (nameWithoutLanguage) = web"),
              std::string::npos)
        << attributes.stdoutData;
}

// PAPPL 1.3.1 said 0-0 for the PDF and JPEG sizes it takes.
TEST_F(PrinterAppHardeningTest, SizeLimitsAreTheSpoolsOwn) {
    const std::string test = file("k-octets.test");
    qvtest::writeFile(test,
                      "{\n OPERATION Get-Printer-Attributes\n GROUP operation-attributes-tag\n"
                      " ATTR charset attributes-charset utf-8\n"
                      " ATTR naturalLanguage attributes-natural-language en\n"
                      " ATTR uri printer-uri $uri\n"
                      " ATTR keyword requested-attributes "
                      "job-k-octets-supported,pdf-k-octets-supported,jpeg-k-octets-supported\n"
                      " STATUS successful-ok\n}\n");
    const qvtest::ProcessResult result = app_.ipptool({"-tv", app_.printerUri(kPrinter), test});
    ASSERT_EQ(result.exitStatus, 0) << result.stdoutData;
    const auto upper = [&](const std::string& name) {
        const std::string marker = name + " (rangeOfInteger) = 0-";
        const size_t at = result.stdoutData.find(marker);
        return at == std::string::npos ? -1L
                                       : std::atol(result.stdoutData.c_str() + at + marker.size());
    };
    EXPECT_GT(upper("job-k-octets-supported"), 0) << result.stdoutData;
    EXPECT_EQ(upper("pdf-k-octets-supported"), upper("job-k-octets-supported"));
    EXPECT_EQ(upper("jpeg-k-octets-supported"), upper("job-k-octets-supported"));
}

// PAPPL 1.3.1 names a printer added while the server runs printer-id 0, and
// its "delete" sub-command fails with "successful-ok": the app says why and
// what to do; after a restart the sub-command works.
TEST_F(PrinterAppHardeningTest, DeleteWorksOrSaysWhy) {
    std::string error;
    ASSERT_TRUE(app_.addPrinter("extra", device_.uri(), error)) << error;
    const auto deleteExtra = [&] {
        return app_.subcommand(
            {"delete", "-d", "extra", "-o", "printer-uri=" + app_.printerUri("extra")});
    };
    const qvtest::ProcessResult refused = deleteExtra();
    if (refused.exitStatus != 0) {
        EXPECT_NE(refused.stderrData.find("delete it on its page of the web interface"),
                  std::string::npos)
            << refused.stderrData;
        ASSERT_TRUE(app_.stop());
        ASSERT_TRUE(app_.start(error)) << error;
        const qvtest::ProcessResult deleted = deleteExtra();
        EXPECT_EQ(deleted.exitStatus, 0) << deleted.stderrData;
    }
    const qvtest::ProcessResult gone =
        app_.ipptool({"-t", app_.printerUri("extra"), "get-printer-attributes.test"});
    EXPECT_NE(gone.exitStatus, 0);
    expectNextJobPrints();
}

}  // namespace

#endif  // QV_PRINTER_APP_PATH
