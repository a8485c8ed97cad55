// The printer application against hostile network clients, as tables: each
// row sends what a hostile client sends and checks the answer; after every
// row the server answers a plain request within a second and prints the next
// job. A row is a name and one function; rows that need another server set-up
// go in a table of their own with the server options they need.
#include <gtest/gtest.h>

#ifdef QV_PRINTER_APP_PATH

#include <arpa/inet.h>
#include <cups/cups.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/CupsHarness.h"
#include "tests/e2e/PrinterAppHarness.h"
#include "tools/decoder/StreamDecoder.h"

using qvapp::AppJob;
using qvapp::decode;
using qvapp::FakeNetworkPrinter;
using qvapp::kJobCompleted;
using qvapp::PrinterApp;

namespace {

constexpr const char* kPrinter = "qv";
// Server CPU one hostile request may cost. Before the bounds, 1,000 x "all"
// cost 12-26 s; a plain Get-Printer-Attributes costs a few milliseconds.
// Generous, so that a loaded machine does not fail the test: the figures are
// bench/printer_app_request_cost.py's.
constexpr double kMaxCpuSecondsPerRequest = 1.0;
// A plain request after each row is answered within this.
constexpr auto kAnswerWithin = std::chrono::seconds(1);

struct HttpCloser {
    void operator()(http_t* http) const { httpClose(http); }
};
using Http = std::unique_ptr<http_t, HttpCloser>;
struct IppDeleter {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDeleter>;

// ---- Raw IPP over a socket from a chosen loopback address

// The HTTP status of an answer and its IPP message, if it had one.
struct RawAnswer {
    int http = 0;
    Ipp ipp;
    ipp_status_t status() const {
        return ipp ? ippGetStatusCode(ipp.get()) : IPP_STATUS_ERROR_INTERNAL;
    }
};

ssize_t appendTo(void* data, ipp_uchar_t* bytes, size_t length) {
    static_cast<std::string*>(data)->append(reinterpret_cast<char*>(bytes), length);
    return static_cast<ssize_t>(length);
}

struct ReadCursor {
    const std::string* text;
    std::size_t at;
};

ssize_t readFrom(void* data, ipp_uchar_t* bytes, size_t length) {
    ReadCursor& cursor = *static_cast<ReadCursor*>(data);
    const std::size_t count = std::min(length, cursor.text->size() - cursor.at);
    std::memcpy(bytes, cursor.text->data() + cursor.at, count);
    cursor.at += count;
    return static_cast<ssize_t>(count);
}

// `request` (then `document`) posted to `resource` on 127.0.0.1:`port` from a
// socket bound to `source`, with HTTP Basic `user`:`password` when a user is
// given. PAPPL takes every 127.x address for the local host; the app's
// rules tell the addresses apart.
RawAnswer rawIpp(const std::string& source, int port, const std::string& resource, ipp_t* request,
                 const std::string& user = "", const std::string& password = "",
                 const std::string& document = "") {
    RawAnswer answer;
    std::string body;
    ippSetState(request, IPP_STATE_IDLE);
    if (ippWriteIO(&body, appendTo, 1, nullptr, request) != IPP_STATE_DATA) return answer;
    body += document;
    std::string head =
        "POST " + resource + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nContent-Type: application/ipp\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n";
    if (!user.empty()) {
        const std::string pair = user + ":" + password;
        char encoded[1024];
        httpEncode64_2(encoded, sizeof(encoded), pair.c_str(), static_cast<int>(pair.size()));
        head += std::string("Authorization: Basic ") + encoded + "\r\n";
    }
    head += "Connection: close\r\n\r\n";

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    timeval timeout{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
        ::close(fd);
        return answer;
    }
    const std::string all = head + body;
    for (std::size_t at = 0; at < all.size();) {
        const ssize_t sent = ::send(fd, all.data() + at, all.size() - at, MSG_NOSIGNAL);
        if (sent <= 0) break;
        at += static_cast<std::size_t>(sent);
    }
    ::shutdown(fd, SHUT_WR);
    std::string reply;
    char buffer[65536];
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;) {
        reply.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    // The last answer counts: a "100 Continue" may come first.
    std::size_t start = 0;
    while (reply.compare(start, 12, "HTTP/1.1 100") == 0) {
        const std::size_t end = reply.find("\r\n\r\n", start);
        if (end == std::string::npos) break;
        start = end + 4;
    }
    if (reply.compare(start, 5, "HTTP/") != 0) return answer;
    answer.http = std::atoi(reply.c_str() + start + 9);
    const std::size_t headEnd = reply.find("\r\n\r\n", start);
    if (headEnd == std::string::npos || reply.find("application/ipp", start) > headEnd) {
        return answer;
    }
    ReadCursor cursor{&reply, headEnd + 4};
    answer.ipp.reset(ippNew());
    if (ippReadIO(&cursor, readFrom, 1, nullptr, answer.ipp.get()) != IPP_STATE_DATA) {
        answer.ipp.reset();
    }
    return answer;
}

class PrinterAppHostileClientTest;

// One hostile client: what it sends and what it must get back.
struct HostileRow {
    std::string name;
    std::function<void(PrinterAppHostileClientTest&)> attack;
};

class PrinterAppHostileClientTest : public ::testing::Test {
  public:
    // The server with `options` (more "-o name=value"), one printer on the
    // fake device, and one completed job to ask about.
    void startApp(const std::vector<std::string>& options = {}) {
        ASSERT_TRUE(device_.ok());
        app_ = std::make_unique<PrinterApp>(options);
        std::string error;
        ASSERT_TRUE(app_->start(error)) << error;
        // Through the control socket: over TCP, with PAM, adding needs a password.
        const qvtest::ProcessResult added =
            app_->subcommand({"add", "-d", kPrinter, "-m", "qvpdl", "-v", device_.uri()});
        ASSERT_EQ(added.exitStatus, 0) << added.stderrData << added.stdoutData;
        ASSERT_TRUE(qvcups::writePdf(onePagePdf(), 1, error)) << error;
        expectNextJobPrints();
    }

    // Each row, then the proof that the server still serves.
    void runTable(const std::vector<HostileRow>& rows) {
        for (const HostileRow& row : rows) {
            SCOPED_TRACE(row.name);
            row.attack(*this);
            ASSERT_TRUE(app_->running()) << app_->log();
            expectPlainAnswerInTime();
            expectNextJobPrints();
        }
    }

    PrinterApp& app() { return *app_; }
    std::string printerUri() const { return app_->printerUri(kPrinter); }
    std::string systemUri() const {
        return "ipp://127.0.0.1:" + std::to_string(app_->port()) + "/ipp/system";
    }
    std::string file(const std::string& name) const { return app_->dir() + "/" + name; }
    std::string onePagePdf() const { return file("one.pdf"); }
    int lastJobId() const { return lastJobId_; }

    Http connect() const {
        return Http(httpConnect2("127.0.0.1", app_->port(), nullptr, AF_INET, HTTP_ENCRYPTION_NEVER,
                                 1, 5000, nullptr));
    }

    // A request with the three attributes every request starts with.
    static Ipp request(ipp_op_t operation, const char* uriName, const std::string& uri) {
        Ipp ipp(ippNewRequest(operation));
        ippAddString(ipp.get(), IPP_TAG_OPERATION, IPP_TAG_URI, uriName, nullptr, uri.c_str());
        ippAddString(ipp.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                     "tester");
        return ipp;
    }

    // The answer to `ipp` on its own connection (null when there is none).
    Ipp send(Ipp ipp, const std::string& resource) {
        Http http = connect();
        if (!http) return nullptr;
        return Ipp(cupsDoRequest(http.get(), ipp.release(), resource.c_str()));
    }

    // The server's user and system CPU time so far.
    double serverCpuSeconds() const {
        std::ifstream stat("/proc/" + std::to_string(app_->pid()) + "/stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t end = line.rfind(')');
        if (end == std::string::npos) return -1;
        std::istringstream fields(line.substr(end + 2));
        std::string field;
        unsigned long long user = 0, system = 0;
        // Fields 3 to 13 come before utime (14) and stime (15).
        for (int i = 3; i <= 13; ++i) fields >> field;
        fields >> user >> system;
        return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

    // Runs `send` and checks the CPU it cost the server.
    template <typename Send>
    Ipp costsLittle(Send send) {
        const double before = serverCpuSeconds();
        Ipp answer = send();
        const double spent = serverCpuSeconds() - before;
        EXPECT_LT(spent, kMaxCpuSecondsPerRequest) << "server CPU seconds";
        return answer;
    }

    void expectPlainAnswerInTime() {
        Ipp ipp = request(IPP_OP_GET_PRINTER_ATTRIBUTES, "printer-uri", printerUri());
        ippAddString(ipp.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                     "printer-state");
        const auto start = std::chrono::steady_clock::now();
        Ipp answer = send(std::move(ipp), "/ipp/print/" + std::string(kPrinter));
        EXPECT_LT(std::chrono::steady_clock::now() - start, kAnswerWithin);
        ASSERT_TRUE(answer);
        EXPECT_EQ(ippGetStatusCode(answer.get()), IPP_STATUS_OK);
        EXPECT_TRUE(ippFindAttribute(answer.get(), "printer-state", IPP_TAG_ENUM));
    }

    void expectNextJobPrints() {
        std::string error;
        const std::size_t before = device_.jobCount();
        const int id = app_->printFile(kPrinter, onePagePdf(), "application/pdf", {}, error);
        ASSERT_GT(id, 0) << error;
        lastJobId_ = id;
        const AppJob job = app_->waitForJob(kPrinter, id);
        EXPECT_EQ(job.state, kJobCompleted) << job.describe();
        ASSERT_TRUE(device_.waitForJobs(before + 1, 60));
        const qvpdl::DecodeResult stream = decode(device_.job(before));
        ASSERT_TRUE(stream.ok) << stream.errorLine();
        EXPECT_EQ(stream.pages.size(), 1u);
    }

    // Job files left in the spool (PAPPL names them p<printer>j<job>...),
    // after the moment PAPPL takes to remove those of ended jobs.
    std::vector<std::string> spoolDocuments() const {
        std::vector<std::string> names;
        for (int tries = 0; tries < 50; ++tries) {
            names.clear();
            if (DIR* dir = opendir(file("spool").c_str())) {
                while (const dirent* entry = readdir(dir)) {
                    if (entry->d_name[0] == 'p') names.push_back(entry->d_name);
                }
                closedir(dir);
            }
            if (names.empty()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return names;
    }

  private:
    qvcups::FixedTmpFiles fixedFiles_;
    FakeNetworkPrinter device_;
    std::unique_ptr<PrinterApp> app_;
    int lastJobId_ = 0;
};

// An operation that takes requested-attributes, with what it is sent to.
struct Listing {
    const char* name;
    ipp_op_t operation;
    bool system;  // to the system URI, else the printer's
    bool job;     // with the id of a job
};

const Listing kListings[] = {
    {"Get-Printer-Attributes", IPP_OP_GET_PRINTER_ATTRIBUTES, false, false},
    {"Get-Jobs", IPP_OP_GET_JOBS, false, false},
    {"Get-Job-Attributes", IPP_OP_GET_JOB_ATTRIBUTES, false, true},
    {"Get-Subscriptions", IPP_OP_GET_SUBSCRIPTIONS, false, false},
    {"Get-System-Attributes", IPP_OP_GET_SYSTEM_ATTRIBUTES, true, false},
    {"Get-Printers", IPP_OP_GET_PRINTERS, true, false},
};

// `count` copies of `value` as requested-attributes of `listing`.
Ipp listingRequest(PrinterAppHostileClientTest& test, const Listing& listing, int count,
                   const char* value) {
    Ipp ipp = listing.system ? PrinterAppHostileClientTest::request(listing.operation, "system-uri",
                                                                    test.systemUri())
                             : PrinterAppHostileClientTest::request(
                                   listing.operation, "printer-uri", test.printerUri());
    if (listing.job) {
        ippAddInteger(ipp.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", test.lastJobId());
    }
    std::vector<const char*> values(static_cast<std::size_t>(count), value);
    ippAddStrings(ipp.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", count,
                  nullptr, values.data());
    return ipp;
}

std::string resourceOf(const Listing& listing) {
    return listing.system ? "/ipp/system" : "/ipp/print/" + std::string(kPrinter);
}

// Before the bounds: 1,000 x "all" in one 10 KB request cost 12-26 s of
// server CPU, 3,000 went unanswered for 300 s, 10,000 left a thread spinning.
TEST_F(PrinterAppHostileClientTest, RequestedAttributesCostLittleWhateverTheirLength) {
    startApp();
    std::vector<HostileRow> rows;
    for (const Listing& listing : kListings) {
        // About 64 KB of repeats: refused, as too long for any real client.
        rows.push_back(
            {std::string(listing.name) + " with 8,000 x all",
             [listing](PrinterAppHostileClientTest& test) {
                 Ipp answer = test.costsLittle([&] {
                     return test.send(listingRequest(test, listing, 8000, "all"),
                                      resourceOf(listing));
                 });
                 ASSERT_TRUE(answer);
                 EXPECT_EQ(ippGetStatusCode(answer.get()), IPP_STATUS_ERROR_REQUEST_VALUE)
                     << ippErrorString(ippGetStatusCode(answer.get()));
             }});
        // Repeats within the cap are dropped and the request answered.
        rows.push_back(
            {std::string(listing.name) + " with 1,000 x printer-description",
             [listing](PrinterAppHostileClientTest& test) {
                 Ipp answer = test.costsLittle([&] {
                     return test.send(listingRequest(test, listing, 1000, "printer-description"),
                                      resourceOf(listing));
                 });
                 ASSERT_TRUE(answer);
                 EXPECT_NE(ippGetStatusCode(answer.get()), IPP_STATUS_ERROR_REQUEST_VALUE);
             }});
    }
    rows.push_back({"requested-attributes given twice", [](PrinterAppHostileClientTest& test) {
                        Ipp ipp = listingRequest(test, kListings[0], 1, "all");
                        ippAddString(ipp.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD,
                                     "requested-attributes", nullptr, "all");
                        Ipp answer = test.send(std::move(ipp), resourceOf(kListings[0]));
                        ASSERT_TRUE(answer);
                        EXPECT_EQ(ippGetStatusCode(answer.get()), IPP_STATUS_ERROR_BAD_REQUEST);
                    }});
    rows.push_back({"700 different names", [](PrinterAppHostileClientTest& test) {
                        Ipp ipp = listingRequest(test, kListings[0], 1, "all");
                        ipp_attribute_t* list =
                            ippFindAttribute(ipp.get(), "requested-attributes", IPP_TAG_KEYWORD);
                        for (int i = 0; i < 700; ++i) {
                            ippSetString(ipp.get(), &list, i, ("x-" + std::to_string(i)).c_str());
                        }
                        Ipp answer = test.send(std::move(ipp), resourceOf(kListings[0]));
                        ASSERT_TRUE(answer);
                        EXPECT_EQ(ippGetStatusCode(answer.get()), IPP_STATUS_ERROR_REQUEST_VALUE);
                    }});
    runTable(rows);
}

// The vendor attributes answered to what CUPS, cups-browsed and ipptool ask.
TEST_F(PrinterAppHostileClientTest, VendorAttributesAnswerEveryListThatHoldsThem) {
    startApp();
    const auto names = [&](const std::vector<const char*>& requested) {
        Ipp ipp = request(IPP_OP_GET_PRINTER_ATTRIBUTES, "printer-uri", printerUri());
        ippAddStrings(ipp.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                      static_cast<int>(requested.size()), nullptr, requested.data());
        Ipp answer = send(std::move(ipp), "/ipp/print/" + std::string(kPrinter));
        std::multiset<std::string> found;
        if (!answer) return found;
        for (ipp_attribute_t* a = ippFirstAttribute(answer.get()); a;
             a = ippNextAttribute(answer.get())) {
            if (ippGetGroupTag(a) == IPP_TAG_PRINTER && ippGetName(a)) found.insert(ippGetName(a));
        }
        return found;
    };
    const std::multiset<std::string> all = names({"all"});
    ASSERT_EQ(all.count("toner-save-supported"), 1u);
    ASSERT_EQ(all.count("pages-per-side-default"), 1u);
    ASSERT_EQ(all.count("media-col-database"), 0u);  // only when named
    std::multiset<std::string> allAndDatabase = all;
    allAndDatabase.insert("media-col-database");
    EXPECT_EQ(names({"all", "media-col-database"}), allAndDatabase);
    EXPECT_EQ(names({"media-col-database", "all", "all"}), allAndDatabase);
    EXPECT_EQ(names({"all", "printer-name", "all"}), all);
    const struct {
        const char* group;
        const char* standard;
    } groups[] = {{"printer-description", "printer-name"}, {"job-template", "copies-supported"}};
    for (const auto& group : groups) {
        SCOPED_TRACE(group.group);
        const std::multiset<std::string> found = names({group.group});
        EXPECT_EQ(found.count(group.standard), 1u);
        for (const char* vendor : {"toner-save-supported", "toner-save-default",
                                   "pages-per-side-supported", "pages-per-side-default"}) {
            EXPECT_EQ(found.count(vendor), 1u) << vendor;
        }
    }
    // A plain list stays as it was.
    const std::multiset<std::string> one = names({"printer-name"});
    EXPECT_EQ(one.size(), 1u);
}

// The document limit: refused before it is spooled when its length is known,
// stopped at the limit when it comes in chunks; the sizes say the limit.
TEST_F(PrinterAppHostileClientTest, ADocumentAboveTheLimitIsRefused) {
    startApp({"max-document-size=1"});
    const std::string big = file("big.pdf");
    {
        // A real PDF head with 3 MB of comment behind it.
        std::string bytes = qvtest::readFile(onePagePdf());
        bytes += "%" + std::string(3 << 20, 'x') + "\n";
        qvtest::writeFile(big, bytes);
    }
    const auto printBig = [this, big](bool chunked) {
        Http http = connect();
        Ipp ipp = request(IPP_OP_PRINT_JOB, "printer-uri", printerUri());
        ippAddString(ipp.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                     "application/pdf");
        const std::string bytes = qvtest::readFile(big);
        const std::string resource = "/ipp/print/" + std::string(kPrinter);
        http_status_t status =
            cupsSendRequest(http.get(), ipp.get(), resource.c_str(), chunked ? 0 : bytes.size());
        for (std::size_t at = 0; status == HTTP_STATUS_CONTINUE && at < bytes.size(); at += 65536) {
            status = cupsWriteRequestData(http.get(), bytes.data() + at,
                                          std::min<std::size_t>(65536, bytes.size() - at));
        }
        Ipp answer(cupsGetResponse(http.get(), resource.c_str()));
        // No answer at all is IPP_STATUS_ERROR_INTERNAL here.
        return answer ? ippGetStatusCode(answer.get()) : IPP_STATUS_ERROR_INTERNAL;
    };
    const std::vector<HostileRow> rows = {
        {"3 MB with Content-Length",
         [&](PrinterAppHostileClientTest& test) {
             EXPECT_EQ(printBig(false), IPP_STATUS_ERROR_REQUEST_ENTITY);
             EXPECT_TRUE(test.spoolDocuments().empty());
         }},
        {"3 MB in chunks",
         [&](PrinterAppHostileClientTest& test) {
             const ipp_status_t status = printBig(true);
             // The answer may be lost when the server closes while the client
             // still sends; what counts is that nothing stays in the spool.
             if (status != IPP_STATUS_ERROR_INTERNAL) {
                 EXPECT_EQ(status, IPP_STATUS_ERROR_REQUEST_ENTITY) << ippErrorString(status);
             }
             EXPECT_TRUE(test.spoolDocuments().empty());
         }},
        {"the sizes say the limit",
         [&](PrinterAppHostileClientTest& test) {
             Ipp ipp = request(IPP_OP_GET_PRINTER_ATTRIBUTES, "printer-uri", test.printerUri());
             Ipp answer = test.send(std::move(ipp), "/ipp/print/" + std::string(kPrinter));
             ASSERT_TRUE(answer);
             for (const char* name :
                  {"job-k-octets-supported", "pdf-k-octets-supported", "jpeg-k-octets-supported"}) {
                 int upper = 0;
                 ippGetRange(ippFindAttribute(answer.get(), name, IPP_TAG_RANGE), 0, &upper);
                 EXPECT_EQ(upper, 1024) << name;
             }
         }},
    };
    runTable(rows);
}

// ---- Markup in every value the pages show

// The body of GET `path` on 127.0.0.1:`port`, empty on failure.
// Whether `reply` holds its headers and as much body as Content-Length says.
bool wholeReply(const std::string& reply) {
    const std::size_t headersEnd = reply.find("\r\n\r\n");
    if (headersEnd == std::string::npos) return false;
    std::string headers = reply.substr(0, headersEnd);
    std::transform(headers.begin(), headers.end(), headers.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::size_t field = headers.find("\r\ncontent-length:");
    if (field == std::string::npos) return false;
    const std::size_t length = std::strtoul(headers.c_str() + field + 17, nullptr, 10);
    return reply.size() - (headersEnd + 4) >= length;
}

std::string webPage(int port, const std::string& path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    timeval timeout{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
        ::close(fd);
        return "";
    }
    const std::string request =
        "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // Read to the end of the body: PAPPL keeps the connection of a file it
    // serves (the icon, the style sheet) open after an HTTP/1.0 request
    // until its idle timeout, but says the body's length.
    std::string reply;
    char buffer[65536];
    for (ssize_t got; !wholeReply(reply) && (got = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;) {
        reply.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return reply;
}

// Hostile values: each shows as text wherever a page shows it, never as markup.
struct Markup {
    const char* where;
    std::string value;
    std::string raw;  // what must never reach a page unescaped
    bool shown;       // PAPPL 1.3.1's pages show it
};

std::vector<Markup> hostileMarkup() {
    // Device URIs cannot carry markup (a URI has no < > or "), but an
    // ampersand left as it is would show the value unescaped. PAPPL 1.3.1's
    // pages do not show device URIs and IDs nor a printer's location and
    // organization: they must still never appear raw.
    return {
        {"printer name", "<script>alert(1000)</script>", "<script>alert(1000)", true},
        {"device URI", "socket://127.0.0.1:9/x'&y=alert(1001)", "&y=alert(1001)", false},
        {"device ID", "MFG:QV;MDL:<script>alert(1002)</script>;", "<script>alert(1002)", false},
        {"job name", "x\"><img src=x onerror=alert(1003)>", "<img src=x onerror=alert(1003)", true},
        {"printer location", "<script>alert(1004)</script>", "<script>alert(1004)", false},
        {"printer organization", "x\"><img src=x onerror=alert(1005)>",
         "<img src=x onerror=alert(1005)", false},
        {"system location", "<script>alert(1006)</script>", "<script>alert(1006)", true},
    };
}

// A link of a page as a path to ask the server for: entities decoded, the
// server's own address dropped, and what a request line cannot hold escaped.
std::string linkPath(std::string link, int port) {
    const std::string self = "http://127.0.0.1:" + std::to_string(port);
    if (link.compare(0, self.size(), self) == 0) link.erase(0, self.size());
    if (link.empty() || link[0] != '/') return "";
    link = link.substr(0, link.find('?'));
    const std::pair<const char*, char> entities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&amp;", '&'}};
    for (const auto& [entity, character] : entities) {
        for (std::size_t at; (at = link.find(entity)) != std::string::npos;) {
            link.replace(at, std::strlen(entity), 1, character);
        }
    }
    std::string path;
    for (unsigned char c : link) {
        if (std::isalnum(c) || std::strchr("/-._~()_", c)) {
            path += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof(escaped), "%%%02X", c);
            path += escaped;
        }
    }
    return path;
}

// Markup sent in printer and job names, device URIs and IDs, locations and
// organizations is shown escaped on every page of the web interface.
TEST_F(PrinterAppHostileClientTest, MarkupInEveryShownValueStaysText) {
    startApp();
    const std::vector<Markup> markup = hostileMarkup();
    const auto value = [&](const char* where) {
        for (const Markup& m : markup) {
            if (std::string(m.where) == where) return m.value;
        }
        return std::string();
    };
    const std::vector<HostileRow> rows = {
        {"a printer with markup in its name, device URI and device ID",
         [&](PrinterAppHostileClientTest& test) {
             Ipp ipp = request(IPP_OP_CREATE_PRINTER, "system-uri", test.systemUri());
             ippAddString(ipp.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "printer-service-type",
                          nullptr, "print");
             // The device is a port nothing listens on: it never prints.
             ippAddString(ipp.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "smi55357-device-uri", nullptr,
                          value("device URI").c_str());
             ippAddString(ipp.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "smi55357-driver", nullptr,
                          "qvpdl");
             ippAddString(ipp.get(), IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr,
                          value("printer name").c_str());
             ippAddString(ipp.get(), IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-device-id", nullptr,
                          value("device ID").c_str());
             Ipp answer = test.send(std::move(ipp), "/ipp/system");
             ASSERT_TRUE(answer);
             EXPECT_LT(ippGetStatusCode(answer.get()), IPP_STATUS_REDIRECTION_OTHER_SITE)
                 << ippErrorString(ippGetStatusCode(answer.get()));
         }},
        {"a job with markup in its name",
         [&](PrinterAppHostileClientTest& test) {
             // Sent raw: ipptool's test files cannot quote every such name.
             Ipp ipp = request(IPP_OP_PRINT_JOB, "printer-uri", test.printerUri());
             ippAddString(ipp.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr,
                          value("job name").c_str());
             ippAddString(ipp.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format",
                          nullptr, "application/pdf");
             RawAnswer answer =
                 rawIpp("127.0.0.1", test.app().port(), "/ipp/print/" + std::string(kPrinter),
                        ipp.get(), "", "", qvtest::readFile(test.onePagePdf()));
             ASSERT_TRUE(answer.ipp);
             const int id =
                 ippGetInteger(ippFindAttribute(answer.ipp.get(), "job-id", IPP_TAG_INTEGER), 0);
             ASSERT_GT(id, 0);
             EXPECT_EQ(test.app().waitForJob(kPrinter, id).state, kJobCompleted);
         }},
        {"markup in the printer's location and organization",
         [&](PrinterAppHostileClientTest& test) {
             Ipp ipp = request(IPP_OP_SET_PRINTER_ATTRIBUTES, "printer-uri", test.printerUri());
             ippAddString(ipp.get(), IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-location", nullptr,
                          value("printer location").c_str());
             ippAddString(ipp.get(), IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-organization", nullptr,
                          value("printer organization").c_str());
             Ipp answer = test.send(std::move(ipp), "/ipp/print/" + std::string(kPrinter));
             ASSERT_TRUE(answer);
             EXPECT_EQ(ippGetStatusCode(answer.get()), IPP_STATUS_OK);
         }},
        {"markup in the system's location",
         [&](PrinterAppHostileClientTest& test) {
             Ipp ipp = request(IPP_OP_SET_SYSTEM_ATTRIBUTES, "system-uri", test.systemUri());
             ippAddString(ipp.get(), IPP_TAG_SYSTEM, IPP_TAG_TEXT, "system-location", nullptr,
                          value("system location").c_str());
             Ipp answer = test.send(std::move(ipp), "/ipp/system");
             ASSERT_TRUE(answer);
             EXPECT_EQ(ippGetStatusCode(answer.get()), IPP_STATUS_OK);
         }},
        {"every page shows each value as text",
         [&](PrinterAppHostileClientTest& test) {
             // Every page the web interface links to from its home page and
             // the printers' pages, once each, at most a hundred.
             std::vector<std::string> queue = {"/"};
             std::set<std::string> seen(queue.begin(), queue.end());
             std::string everything;
             for (std::size_t next = 0; next < queue.size() && next < 100; ++next) {
                 const std::string page = webPage(test.app().port(), queue[next]);
                 everything += page;
                 for (std::size_t at = page.find("href=\""); at != std::string::npos;
                      at = page.find("href=\"", at + 1)) {
                     const std::size_t end = page.find('"', at + 6);
                     const std::string link =
                         linkPath(page.substr(at + 6, end - at - 6), test.app().port());
                     if (!link.empty() && link.find("logfile") == std::string::npos &&
                         seen.insert(link).second) {
                         queue.push_back(link);
                     }
                 }
                 for (const Markup& m : markup) {
                     EXPECT_EQ(page.find(m.raw), std::string::npos)
                         << m.where << " unescaped on " << queue[next];
                 }
             }
             EXPECT_GT(queue.size(), 5u);
             for (const Markup& m : markup) {
                 if (!m.shown) continue;
                 const std::string alert = m.raw.substr(m.raw.find("alert("));
                 EXPECT_NE(everything.find(alert), std::string::npos)
                     << m.where << " is shown on no page";
             }
         }},
    };
    runTable(rows);
}

// ---- Who may do what with PAM on

// Test accounts made for one test (an administrator and two users) and a PAM
// service checking their passwords with pam_unix; all removed at the end.
class TestAccounts {
  public:
    TestAccounts() : prefix_("qvh" + std::to_string(::getpid() % 100000)) {
        qvtest::writeFile(pamFile(), "auth required pam_unix.so\naccount required pam_unix.so\n");
        ok_ = run({"groupadd", group()}) &&
              run({"useradd", "-M", "-N", "-s", "/usr/sbin/nologin", "-G", group(), admin()}) &&
              run({"useradd", "-M", "-N", "-s", "/usr/sbin/nologin", user()}) &&
              run({"useradd", "-M", "-N", "-s", "/usr/sbin/nologin", other()});
        qvtest::ProcessOptions options;
        for (const std::string& name : {admin(), user(), other()}) {
            options.stdinData += name + ":" + password() + "\n";
        }
        ok_ = ok_ && qvtest::runProcess("chpasswd", {"chpasswd"}, options).exitStatus == 0;
    }
    ~TestAccounts() {
        for (const std::string& name : {admin(), user(), other()}) run({"userdel", name});
        run({"groupdel", group()});
        ::unlink(pamFile().c_str());
    }
    TestAccounts(const TestAccounts&) = delete;
    TestAccounts& operator=(const TestAccounts&) = delete;

    bool ok() const { return ok_; }
    std::string service() const { return prefix_; }
    std::string group() const { return prefix_ + "adm"; }
    std::string admin() const { return prefix_ + "a"; }
    std::string user() const { return prefix_ + "u"; }
    std::string other() const { return prefix_ + "o"; }
    std::string password() const { return "Pw-" + prefix_ + "-9"; }

  private:
    static bool run(const std::vector<std::string>& argv) {
        return qvtest::runProcess(argv[0], argv).exitStatus == 0;
    }
    std::string pamFile() const { return "/etc/pam.d/" + prefix_; }
    std::string prefix_;
    bool ok_ = false;
};

// Who sends a request in the PAM table.
struct Client {
    std::string address;  // 127.0.0.1 or 127.0.0.2
    std::string name;     // requesting-user-name
    std::string user;     // HTTP Basic, none when empty
};

// Status stays open; a job is changed by its owner's or an administrator's
// credentials, and a job submitted without credentials also by the same
// name from the same address, never by a name alone. Before: Get-Job-
// Attributes over loopback got 401, Cancel-My-Jobs without credentials got
// 401, and any client cancelled any job by sending its owner's name.
TEST_F(PrinterAppHostileClientTest, WithPamStatusIsOpenAndJobsAreTheirOwners) {
    if (::geteuid() != 0) GTEST_SKIP() << "making test accounts needs root";
    TestAccounts accounts;
    ASSERT_TRUE(accounts.ok()) << "cannot make the test accounts";
    startApp({"auth-service=" + accounts.service(), "admin-group=" + accounts.group()});
    const std::string resource = "/ipp/print/" + std::string(kPrinter);
    const std::string password = accounts.password();
    const std::string pdf = qvtest::readFile(onePagePdf());

    const auto send = [&](const Client& client, ipp_op_t operation, int jobId) {
        Ipp ipp(ippNewRequest(operation));
        ippAddString(ipp.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                     printerUri().c_str());
        if (jobId) ippAddInteger(ipp.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
        ippAddString(ipp.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                     client.name.c_str());
        std::string document;
        if (operation == IPP_OP_PRINT_JOB) {
            ippAddString(ipp.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                         "application/pdf");
            // Held, so that it waits to be changed.
            ippAddString(ipp.get(), IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-hold-until", nullptr,
                         "indefinite");
            document = pdf;
        }
        return rawIpp(client.address, app().port(), resource, ipp.get(), client.user,
                      client.user.empty() ? "" : password, document);
    };
    const auto submit = [&](const Client& client) {
        RawAnswer answer = send(client, IPP_OP_PRINT_JOB, 0);
        EXPECT_EQ(answer.http, 200);
        EXPECT_EQ(answer.status(), IPP_STATUS_OK) << cupsLastErrorString();
        return answer.ipp
                   ? ippGetInteger(ippFindAttribute(answer.ipp.get(), "job-id", IPP_TAG_INTEGER), 0)
                   : 0;
    };
    const auto jobState = [&](int id) {
        RawAnswer answer = send({"127.0.0.1", "reader", ""}, IPP_OP_GET_JOB_ATTRIBUTES, id);
        return answer.ipp
                   ? ippGetInteger(ippFindAttribute(answer.ipp.get(), "job-state", IPP_TAG_ENUM), 0)
                   : 0;
    };

    const Client here{"127.0.0.1", "alice", ""};
    const Client there{"127.0.0.2", "alice", ""};
    const Client spoofer{"127.0.0.2", "alice", ""};
    const Client user{"127.0.0.1", accounts.user(), accounts.user()};
    const Client other{"127.0.0.2", accounts.other(), accounts.other()};
    const Client admin{"127.0.0.2", accounts.admin(), accounts.admin()};
    const Client userByName{"127.0.0.1", accounts.user(), ""};

    struct Change {
        const char* what;
        Client owner;    // submits the job
        Client changer;  // then tries Cancel-Job
        int http;        // what the changer gets
    };
    const Change changes[] = {
        {"no credentials: same name, same address", here, here, 200},
        {"no credentials: same name, another address", here, spoofer, 401},
        {"no credentials: another name, same address", here, {"127.0.0.1", "mallory", ""}, 401},
        {"no credentials: the owner's credentials", userByName, user, 200},
        {"no credentials: another user's credentials", userByName, other, 403},
        {"no credentials: an administrator", here, admin, 200},
        {"credentials: the owner's", user, user, 200},
        {"credentials: the owner's name without them", user, userByName, 401},
        {"credentials: another user's", user, other, 403},
        {"credentials: an administrator", user, admin, 200},
    };
    std::vector<HostileRow> rows;
    for (const Change& change : changes) {
        rows.push_back(
            {std::string("Cancel-Job, ") + change.what, [&, change](PrinterAppHostileClientTest&) {
                 const int id = submit(change.owner);
                 ASSERT_GT(id, 0);
                 for (ipp_op_t operation : {IPP_OP_HOLD_JOB, IPP_OP_CANCEL_JOB}) {
                     RawAnswer answer = send(change.changer, operation, id);
                     EXPECT_EQ(answer.http, change.http) << ippOpString(operation);
                 }
                 EXPECT_EQ(jobState(id),
                           change.http == 200 ? IPP_JSTATE_CANCELED : IPP_JSTATE_HELD);
                 if (change.http != 200) {
                     EXPECT_EQ(send(admin, IPP_OP_CANCEL_JOB, id).http, 200);
                 }
             }});
    }
    rows.push_back(
        {"status reads without credentials, from either address",
         [&](PrinterAppHostileClientTest& test) {
             const int id = submit(user);
             for (const Client& reader : {here, there}) {
                 SCOPED_TRACE(reader.address);
                 for (ipp_op_t operation :
                      {IPP_OP_GET_PRINTER_ATTRIBUTES, IPP_OP_GET_JOBS, IPP_OP_GET_JOB_ATTRIBUTES}) {
                     RawAnswer answer =
                         send(reader, operation, operation == IPP_OP_GET_JOB_ATTRIBUTES ? id : 0);
                     EXPECT_EQ(answer.http, 200) << ippOpString(operation);
                     EXPECT_EQ(answer.status(), IPP_STATUS_OK) << ippOpString(operation);
                 }
             }
             EXPECT_EQ(send(admin, IPP_OP_CANCEL_JOB, id).http, 200);
             (void)test;
         }});
    rows.push_back({"Cancel-My-Jobs without credentials cancels only the caller's jobs",
                    [&](PrinterAppHostileClientTest&) {
                        const int mine = submit(there);
                        const int theirs = submit(here);
                        const int credentialed = submit(user);
                        RawAnswer answer = send(there, IPP_OP_CANCEL_MY_JOBS, 0);
                        EXPECT_EQ(answer.http, 200);
                        EXPECT_EQ(answer.status(), IPP_STATUS_OK);
                        EXPECT_EQ(jobState(mine), IPP_JSTATE_CANCELED);
                        EXPECT_EQ(jobState(theirs), IPP_JSTATE_HELD);
                        EXPECT_EQ(jobState(credentialed), IPP_JSTATE_HELD);
                        for (int id : {theirs, credentialed}) {
                            EXPECT_EQ(send(admin, IPP_OP_CANCEL_JOB, id).http, 200);
                        }
                    }});
    rows.push_back({"a client's own job-originating-host-name is not taken",
                    [&](PrinterAppHostileClientTest&) {
                        Ipp ipp(ippNewRequest(IPP_OP_PRINT_JOB));
                        ippAddString(ipp.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri",
                                     nullptr, printerUri().c_str());
                        ippAddString(ipp.get(), IPP_TAG_OPERATION, IPP_TAG_NAME,
                                     "requesting-user-name", nullptr, "alice");
                        ippAddString(ipp.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE,
                                     "document-format", nullptr, "application/pdf");
                        ippAddString(ipp.get(), IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-hold-until",
                                     nullptr, "indefinite");
                        ippAddString(ipp.get(), IPP_TAG_JOB, IPP_TAG_NAME,
                                     "job-originating-host-name", nullptr, "127.0.0.2");
                        RawAnswer answer =
                            rawIpp("127.0.0.1", app().port(), resource, ipp.get(), "", "", pdf);
                        ASSERT_TRUE(answer.ipp);
                        const int id = ippGetInteger(
                            ippFindAttribute(answer.ipp.get(), "job-id", IPP_TAG_INTEGER), 0);
                        ASSERT_GT(id, 0);
                        EXPECT_EQ(send(spoofer, IPP_OP_CANCEL_JOB, id).http, 401);
                        EXPECT_EQ(send(here, IPP_OP_CANCEL_JOB, id).http, 200);
                    }});
    runTable(rows);
}

}  // namespace

#endif  // QV_PRINTER_APP_PATH
