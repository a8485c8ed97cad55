// The printer application with what real clients send: saved defaults the
// printer does not have (a cups-browsed queue restores print-quality 0 and
// orientation-requested 0 into every job), documents labelled as something
// else (CUPS's implicitclass backend sends a JPEG as application/pdf) or as
// nothing, and content that is no document at all. Requests are made with
// libcups so that every status code shows.
#include <gtest/gtest.h>

#ifdef QV_PRINTER_APP_PATH

#include <cups/cups.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/CupsHarness.h"
#include "tests/e2e/PrinterAppHarness.h"
#include "tools/decoder/StreamDecoder.h"

using qvapp::AppJob;
using qvapp::decode;
using qvapp::FakeNetworkPrinter;
using qvapp::kJobCanceled;
using qvapp::kJobCompleted;
using qvapp::PrinterApp;

namespace {

constexpr const char* kPrinter = "qv";

// What the application answered to one request.
struct Answer {
    int status = -1;
    int jobId = 0;
    std::set<std::string> unsupported;  // names in the unsupported-attributes group
    std::string message;
};

// Adds the job attributes of one case to a request.
using JobAttributes = std::function<void(ipp_t*)>;

class PrinterAppClientsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(device_.ok());
        std::string error;
        ASSERT_TRUE(app_.start(error)) << error;
        ASSERT_TRUE(app_.addPrinter(kPrinter, device_.uri(), error)) << error;
        ASSERT_TRUE(qvcups::writePdf(pdf_, 1, error)) << error;
    }

    std::string file(const std::string& name) const { return app_.dir() + "/" + name; }
    std::string resource() const { return std::string("/ipp/print/") + kPrinter; }

    ipp_t* newRequest(ipp_op_t operation, const std::string& format, int fidelity) const {
        ipp_t* request = ippNewRequest(operation);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                     app_.printerUri(kPrinter).c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                     "tester");
        if (operation != IPP_OP_SEND_DOCUMENT) {
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr,
                         "clients test");
        }
        if (!format.empty()) {
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                         format.c_str());
        }
        if (fidelity >= 0) {
            ippAddBoolean(request, IPP_TAG_OPERATION, "ipp-attribute-fidelity", fidelity != 0);
        }
        return request;
    }

    // Sends `request` (with `document` when not empty) and reads the answer.
    Answer send(ipp_t* request, const std::string& document) {
        Answer answer;
        http_t* http = httpConnect2("127.0.0.1", app_.port(), nullptr, AF_INET,
                                    HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
        if (!http) {
            ippDelete(request);
            return answer;
        }
        ipp_t* response = cupsDoFileRequest(http, request, resource().c_str(),
                                            document.empty() ? nullptr : document.c_str());
        if (response) {
            answer.status = ippGetStatusCode(response);
            answer.jobId = ippGetInteger(ippFindAttribute(response, "job-id", IPP_TAG_INTEGER), 0);
            for (const char* name : {"status-message", "detailed-status-message"}) {
                if (ipp_attribute_t* message = ippFindAttribute(response, name, IPP_TAG_TEXT)) {
                    answer.message += std::string(answer.message.empty() ? "" : " / ") +
                                      ippGetString(message, 0, nullptr);
                }
            }
            for (ipp_attribute_t* a = ippFirstAttribute(response); a;
                 a = ippNextAttribute(response)) {
                if (ippGetGroupTag(a) == IPP_TAG_UNSUPPORTED_GROUP && ippGetName(a)) {
                    answer.unsupported.insert(ippGetName(a));
                }
            }
            ippDelete(response);
        }
        httpClose(http);
        return answer;
    }

    // Create-Job with `attributes`, then Send-Document with the document.
    Answer createAndSend(const std::string& document, const std::string& format, int fidelity,
                         const JobAttributes& attributes, Answer& created) {
        ipp_t* create = newRequest(IPP_OP_CREATE_JOB, "", fidelity);
        attributes(create);
        created = send(create, "");
        if (created.jobId <= 0) return created;
        ipp_t* document_ = newRequest(IPP_OP_SEND_DOCUMENT, format, -1);
        ippAddInteger(document_, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", created.jobId);
        ippAddBoolean(document_, IPP_TAG_OPERATION, "last-document", 1);
        Answer sent = send(document_, document);
        sent.jobId = created.jobId;
        return sent;
    }

    // The stream of the job's printer connection, once it closed.
    qvpdl::DecodeResult streamAfter(std::size_t before) {
        return device_.waitForJobs(before + 1, 60) ? decode(device_.job(before))
                                                   : qvpdl::DecodeResult();
    }

    qvcups::FixedTmpFiles fixedFiles_;
    FakeNetworkPrinter device_;
    PrinterApp app_;
    std::string pdf_ = file("one.pdf");
};

std::string describe(const Answer& answer) {
    std::string names;
    for (const std::string& name : answer.unsupported) names += " " + name;
    char status[16];
    std::snprintf(status, sizeof(status), "0x%04x", answer.status);
    return std::string(status) + " \"" + answer.message + "\" unsupported:" + names;
}

void addEnum(ipp_t* r, const char* name, int value) {
    ippAddInteger(r, IPP_TAG_JOB, IPP_TAG_ENUM, name, value);
}
void addKeyword(ipp_t* r, const char* name, const char* value) {
    ippAddString(r, IPP_TAG_JOB, IPP_TAG_KEYWORD, name, nullptr, value);
}

// RFC 8011: without ipp-attribute-fidelity (or with it false) a value the
// printer does not have is ignored, the client told so, and the job prints;
// with fidelity true it is refused. PAPPL 1.3.1 refused every row without
// fidelity below in Validate-Job (0x040b, or 0x0000 for the vendor value
// while the job printed without it), and print-quality 0 and an unknown
// print-scaling in Print-Job and Create-Job too.
TEST_F(PrinterAppClientsTest, UnsupportedValuesAreIgnoredUnlessFidelityIsAsked) {
    const JobAttributes cupsBrowsedDefaults = [](ipp_t* r) {
        addEnum(r, "print-quality", 0);
        addEnum(r, "orientation-requested", 0);
    };
    struct Case {
        const char* name;
        ipp_op_t operation;
        int fidelity;  // -1: not given
        JobAttributes attributes;
        std::set<std::string> ignored;  // expected in the unsupported group
        int status;
    } cases[] = {
        {"validate: cups-browsed's saved defaults",
         IPP_OP_VALIDATE_JOB,
         -1,
         cupsBrowsedDefaults,
         {"print-quality", "orientation-requested"},
         IPP_STATUS_OK_IGNORED_OR_SUBSTITUTED},
        {"validate: print-quality 0, fidelity false",
         IPP_OP_VALIDATE_JOB,
         0,
         [](ipp_t* r) { addEnum(r, "print-quality", 0); },
         {"print-quality"},
         IPP_STATUS_OK_IGNORED_OR_SUBSTITUTED},
        {"validate: a size the printer lacks",
         IPP_OP_VALIDATE_JOB,
         -1,
         [](ipp_t* r) { addKeyword(r, "media", "iso_a0_841x1189mm"); },
         {"media"},
         IPP_STATUS_OK_IGNORED_OR_SUBSTITUTED},
        {"validate: an unknown print-scaling",
         IPP_OP_VALIDATE_JOB,
         -1,
         [](ipp_t* r) { addKeyword(r, "print-scaling", "stretch"); },
         {"print-scaling"},
         IPP_STATUS_OK_IGNORED_OR_SUBSTITUTED},
        {"validate: an unknown vendor value",
         IPP_OP_VALIDATE_JOB,
         -1,
         [](ipp_t* r) { addKeyword(r, "toner-save", "extreme"); },
         {"toner-save"},
         IPP_STATUS_OK_IGNORED_OR_SUBSTITUTED},
        {"validate: supported values",
         IPP_OP_VALIDATE_JOB,
         -1,
         [](ipp_t* r) {
             addEnum(r, "print-quality", 3);
             addKeyword(r, "toner-save", "strong");
         },
         {},
         IPP_STATUS_OK},
        {"validate: print-quality 0 with fidelity",
         IPP_OP_VALIDATE_JOB,
         1,
         [](ipp_t* r) { addEnum(r, "print-quality", 0); },
         {"print-quality"},
         IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES},
        {"validate: orientation-requested 0 with fidelity",
         IPP_OP_VALIDATE_JOB,
         1,
         [](ipp_t* r) { addEnum(r, "orientation-requested", 0); },
         {"orientation-requested"},
         IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES},
        {"print: cups-browsed's saved defaults",
         IPP_OP_PRINT_JOB,
         -1,
         cupsBrowsedDefaults,
         {"print-quality", "orientation-requested"},
         IPP_STATUS_OK_IGNORED_OR_SUBSTITUTED},
        {"print: an unknown print-scaling, fidelity false",
         IPP_OP_PRINT_JOB,
         0,
         [](ipp_t* r) { addKeyword(r, "print-scaling", "stretch"); },
         {"print-scaling"},
         IPP_STATUS_OK_IGNORED_OR_SUBSTITUTED},
        {"print: an unknown vendor value",
         IPP_OP_PRINT_JOB,
         -1,
         [](ipp_t* r) { addKeyword(r, "toner-save", "extreme"); },
         {"toner-save"},
         IPP_STATUS_OK_IGNORED_OR_SUBSTITUTED},
        {"print: print-quality 0 with fidelity",
         IPP_OP_PRINT_JOB,
         1,
         [](ipp_t* r) { addEnum(r, "print-quality", 0); },
         {"print-quality"},
         IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES},
        {"create: cups-browsed's saved defaults",
         IPP_OP_CREATE_JOB,
         -1,
         cupsBrowsedDefaults,
         {"print-quality", "orientation-requested"},
         IPP_STATUS_OK_IGNORED_OR_SUBSTITUTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = device_.jobCount();
        Answer answer;
        if (c.operation == IPP_OP_CREATE_JOB) {
            Answer sent = createAndSend(pdf_, "application/pdf", c.fidelity, c.attributes, answer);
            EXPECT_EQ(sent.status, IPP_STATUS_OK) << describe(sent);
        } else {
            ipp_t* request = newRequest(c.operation, "application/pdf", c.fidelity);
            c.attributes(request);
            answer = send(request, c.operation == IPP_OP_PRINT_JOB ? pdf_ : "");
        }
        EXPECT_EQ(answer.status, c.status) << describe(answer);
        EXPECT_EQ(answer.unsupported, c.ignored) << describe(answer);
        if (c.operation == IPP_OP_VALIDATE_JOB) continue;
        if (c.status >= IPP_STATUS_ERROR_BAD_REQUEST) {
            EXPECT_EQ(answer.jobId, 0) << describe(answer);
            continue;
        }
        ASSERT_GT(answer.jobId, 0) << describe(answer);
        const AppJob job = app_.waitForJob(kPrinter, answer.jobId);
        EXPECT_EQ(job.state, kJobCompleted) << job.describe();
        const qvpdl::DecodeResult stream = streamAfter(before);
        ASSERT_TRUE(stream.ok) << stream.errorLine();
        EXPECT_EQ(stream.pages.size(), 1u);
    }
    // What arrived and what replaced it is in the log.
    const std::string log = app_.log();
    EXPECT_NE(log.find("print-quality=0 (the default normal instead)"), std::string::npos)
        << log.substr(0, 20000);
}

std::string readIfThere(const std::string& path) {
    return access(path.c_str(), R_OK) == 0 ? qvtest::readFile(path) : std::string();
}

struct Document {
    const char* format;
    std::string file;
};

// Every document is printed as what its first bytes say, whatever it is
// labelled: each format sent as every other and as application/octet-stream
// prints its one page. PAPPL 1.3.1 took the label: a JPEG labelled
// application/pdf ran Ghostscript for about 10 s and aborted, a PDF labelled
// image/jpeg aborted, a raster labelled as a picture aborted, and the
// printer's own stream labelled application/octet-stream was refused.
TEST_F(PrinterAppClientsTest, DocumentsPrintAsWhatTheyAre) {
    std::string error;
    const std::string ps = file("one.ps"), jpeg = file("one.jpg"), png = file("one.png"),
                      pwg = file("one.pwg"), urf = file("one.urf"), native = file("one.prn");
    qvtest::writeFile(ps, qvcups::squaresPostScript(1));
    ASSERT_TRUE(qvapp::writeSquaresImage("jpeggray", jpeg, error)) << error;
    ASSERT_TRUE(qvapp::writeSquaresImage("pnggray", png, error)) << error;
    ASSERT_TRUE(qvapp::writeSquaresRaster("pwgraster", pwg, 1, error)) << error;
    ASSERT_TRUE(qvapp::writeSquaresRaster("urf", urf, 1, error)) << error;
    {
        // The printer's own stream: what the app made of the PDF.
        const std::size_t before = device_.jobCount();
        Answer answer = send(newRequest(IPP_OP_PRINT_JOB, "application/pdf", -1), pdf_);
        ASSERT_GT(answer.jobId, 0) << describe(answer);
        ASSERT_EQ(app_.waitForJob(kPrinter, answer.jobId).state, kJobCompleted);
        ASSERT_TRUE(device_.waitForJobs(before + 1, 60));
        qvtest::writeFile(native, device_.job(before));
    }
    const std::vector<Document> documents = {{"application/pdf", pdf_},
                                             {"application/postscript", ps},
                                             {"image/jpeg", jpeg},
                                             {"image/png", png},
                                             {"image/pwg-raster", pwg},
                                             {"image/urf", urf},
                                             {"application/vnd.qvpdl", native}};
    std::vector<std::string> labels;
    for (const Document& document : documents) labels.push_back(document.format);
    labels.push_back("application/octet-stream");

    for (const Document& document : documents) {
        for (const std::string& label : labels) {
            SCOPED_TRACE(std::string(document.format) + " labelled " + label);
            const std::size_t before = device_.jobCount();
            const auto start = std::chrono::steady_clock::now();
            Answer answer = send(newRequest(IPP_OP_PRINT_JOB, label, -1), document.file);
            EXPECT_EQ(answer.status, IPP_STATUS_OK) << describe(answer);
            ASSERT_GT(answer.jobId, 0) << describe(answer);
            const AppJob job = app_.waitForJob(kPrinter, answer.jobId);
            EXPECT_EQ(job.state, kJobCompleted) << job.describe();
            const qvpdl::DecodeResult stream = streamAfter(before);
            ASSERT_TRUE(stream.ok) << stream.errorLine();
            EXPECT_EQ(stream.pages.size(), 1u);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("%s labelled %s: %.1f s\n", document.format, label.c_str(), seconds);
            // The mismatch is in the log (read now: PAPPL moves a log of 1 MB
            // to "app.log.O" and starts a new one).
            const std::string mismatch =
                "the document declared " + label + " is " + document.format;
            const std::string log = app_.log() + readIfThere(file("app.log.O"));
            EXPECT_EQ(log.find(mismatch) != std::string::npos, label != document.format)
                << mismatch;
        }
    }
}

// Content that is none of the printer's formats is refused at once
// (client-error-document-format-error), under any label: no job prints and
// the printer is never connected to. A job made by Create-Job ends with the
// reason. PAPPL 1.3.1 made the job, opened the printer and then aborted it
// (or, labelled application/octet-stream, refused it with 0x040b).
TEST_F(PrinterAppClientsTest, ContentOfNoKnownFormatIsRefusedBeforeThePrinterIsOpened) {
    const std::string garbage = file("notes.txt");
    std::string text;
    while (text.size() < 4096) text += "These are notes, not a document the printer reads.\n";
    qvtest::writeFile(garbage, text);
    const std::size_t before = device_.jobCount();
    for (const char* label :
         {"application/pdf", "application/postscript", "image/jpeg", "image/png",
          "image/pwg-raster", "image/urf", "application/vnd.qvpdl", "application/octet-stream"}) {
        SCOPED_TRACE(label);
        const auto start = std::chrono::steady_clock::now();
        Answer answer = send(newRequest(IPP_OP_PRINT_JOB, label, -1), garbage);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(answer.status, IPP_STATUS_ERROR_DOCUMENT_FORMAT_ERROR) << describe(answer);
        EXPECT_EQ(answer.jobId, 0) << describe(answer);
        EXPECT_NE(answer.message.find("none of the formats the printer reads"), std::string::npos)
            << describe(answer);
        EXPECT_LT(seconds, 5.0);
    }
    // With fidelity true too: PAPPL would otherwise make the job whatever it found.
    Answer exact = send(newRequest(IPP_OP_PRINT_JOB, "application/pdf", 1), garbage);
    EXPECT_EQ(exact.status, IPP_STATUS_ERROR_DOCUMENT_FORMAT_ERROR) << describe(exact);
    EXPECT_EQ(exact.jobId, 0) << describe(exact);

    Answer created;
    const auto addNothing = [](ipp_t*) {};
    Answer sent = createAndSend(garbage, "application/pdf", -1, addNothing, created);
    ASSERT_GT(created.jobId, 0) << describe(created);
    EXPECT_EQ(sent.status, IPP_STATUS_ERROR_DOCUMENT_FORMAT_ERROR) << describe(sent);
    const AppJob job = app_.waitForJob(kPrinter, created.jobId, 10);
    EXPECT_EQ(job.state, kJobCanceled) << job.describe();
    EXPECT_NE(job.message.find("none of the formats the printer reads"), std::string::npos)
        << job.describe();
    EXPECT_NE(std::find(job.reasons.begin(), job.reasons.end(), "document-format-error"),
              job.reasons.end())
        << job.describe();

    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(device_.jobCount(), before);
    EXPECT_EQ(app_.activeJob(kPrinter), 0);
}

// job-impressions-completed counts every side the printer puts out, copies
// included, and the job's message counts pages in good English. PAPPL 1.3.1
// counted the sides of one copy ("4" for two copies of four pages) and the
// filter said "Printed 1 pages". PAPPL 1.3.1 has no job-media-sheets-completed.
TEST_F(PrinterAppClientsTest, JobReportsCountWhatThePrinterPutsOut) {
    std::string error;
    const std::string four = file("four.pdf");
    ASSERT_TRUE(qvcups::writePdf(four, 4, error)) << error;
    struct Case {
        const char* name;
        std::string file;
        JobAttributes attributes;
        int impressions;
        const char* message;
    } cases[] = {
        {"one page", pdf_, [](ipp_t*) {}, 1, "Printed 1 page"},
        {"two copies of four pages", four,
         [](ipp_t* r) { ippAddInteger(r, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", 2); }, 8,
         "Printed 4 pages"},
        {"two two-sided copies of four pages", four,
         [](ipp_t* r) {
             ippAddInteger(r, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", 2);
             addKeyword(r, "sides", "two-sided-long-edge");
         },
         8, "Printed 4 pages"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ipp_t* request = newRequest(IPP_OP_PRINT_JOB, "application/pdf", -1);
        c.attributes(request);
        Answer answer = send(request, c.file);
        ASSERT_GT(answer.jobId, 0) << describe(answer);
        const AppJob job = app_.waitForJob(kPrinter, answer.jobId);
        EXPECT_EQ(job.state, kJobCompleted) << job.describe();
        EXPECT_EQ(job.impressions, c.impressions) << job.describe();
        EXPECT_EQ(job.message, c.message) << job.describe();
    }
}

}  // namespace

#endif  // QV_PRINTER_APP_PATH
