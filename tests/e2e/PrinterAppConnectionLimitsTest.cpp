// The printer application against clients that hold connections or guess
// passwords, and against old TLS. Each row is one hostile client on
// loopback (from addresses of 127.0.0.0/8 of its own); after it the server
// answers a normal request within a second and prints the next job.
#include <gtest/gtest.h>

#ifdef QV_PRINTER_APP_PATH

#include <arpa/inet.h>
#include <cups/cups.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/CupsHarness.h"
#include "tests/e2e/PrinterAppHarness.h"

using qvapp::FakeNetworkPrinter;
using qvapp::kJobCompleted;
using qvapp::PrinterApp;
using qvtest::ProcessResult;
using Clock = std::chrono::steady_clock;

namespace {

// Name of the queue that startApp adds; the URIs built below and the hard-coded resource
// "/ipp/print/qv" must match it.
constexpr const char* kPrinter = "qv";
// Short limits, so that every row ends in seconds; the defaults are longer.
constexpr int kHeaderSeconds = 3;
// Passed as stalled-read-seconds: in the "bodies that stop short" row, the body announced by
// Content-Length never arrives, so this deadline is the one that closes those connections.
constexpr int kStallSeconds = 3;
// Passed as max-connections-per-address: the row that opens 12 from one address expects 12 - 8 = 4
// refused and 8 held.
constexpr int kPerAddress = 8;
constexpr int kTotal = 32;
// How long a row waits for the server to close what it should.
constexpr int kCloseSlackSeconds = 4;

// Elapsed time on the steady clock as fractional seconds, so the deadline checks are not thrown
// off by changes to the wall clock.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A TCP connection to the server from a loopback address of its own.
class Connection {
  public:
    // The socket is bound to `from` before connect so the server counts it under that address; if
    // socket, bind or connect fails, the descriptor is closed and ok() is false from then on.
    Connection(const std::string& from, int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, from.c_str(), &source.sin_addr);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(static_cast<uint16_t>(port));
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof(source)) != 0 ||
            ::connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof(server)) != 0) {
            close();
        }
    }
    ~Connection() { close(); }
    // Leaves `other` with fd -1 so that its destructor does not close the moved socket; the
    // noexcept is what lets std::vector move Connections when it grows instead of copying them.
    Connection(Connection&& other) noexcept : fd_(other.fd_), received_(other.received_) {
        other.fd_ = -1;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ok() const { return fd_ >= 0; }
    // True only when the whole buffer goes out in one call; MSG_NOSIGNAL makes a write to a
    // connection the server has closed return an error instead of raising SIGPIPE in the test
    // process.
    bool send(const std::string& bytes) {
        return ok() && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                           static_cast<ssize_t>(bytes.size());
    }
    // Reads what has come within `milliseconds`; true once the server has
    // closed the connection (end of stream or reset).
    bool closedWithin(int milliseconds) {
        // With 0 ms, poll does not block: the loop takes what is already buffered and reports
        // whether the peer has closed. A connection that is already !ok() counts as closed.
        const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
        while (ok()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            pollfd entry{fd_, POLLIN, 0};
            // A negative time left is clamped to 0 so the last poll does not block. A timeout or a
            // poll error both count as "not closed yet".
            if (::poll(&entry, 1, static_cast<int>(std::max<long long>(left, 0))) <= 0) {
                return false;
            }
            char buffer[4096];
            const ssize_t count = ::recv(fd_, buffer, sizeof(buffer), 0);
            // recv returns 0 at end of stream and -1 on a reset; both mean the server dropped the
            // connection. The descriptor itself stays open until close().
            if (count <= 0) return true;
            received_.append(buffer, static_cast<size_t>(count));
        }
        return true;
    }
    const std::string& received() const { return received_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
    std::string received_;
};

// Connections that fail to connect are still in the result, with ok() false, so the caller gets
// exactly `count` entries.
std::vector<Connection> connectMany(const std::string& from, int port, int count) {
    std::vector<Connection> connections;
    for (int i = 0; i < count; ++i) connections.emplace_back(from, port);
    return connections;
}

// Waits until every connection is closed by the server; the number still open.
int stillOpenAfter(std::vector<Connection>& connections, int seconds,
                   const std::function<void()>& meanwhile = {}) {
    // Each round runs `meanwhile` first, then takes a zero-wait look at every connection, then
    // sleeps 500 ms. The do-while guarantees at least one round. Connections with ok() false, such
    // as ones that never connected, are not counted as open.
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    int open = 0;
    do {
        if (meanwhile) meanwhile();
        open = 0;
        for (Connection& connection : connections) {
            if (connection.ok() && !connection.closedWithin(0)) ++open;
        }
        if (open == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    } while (Clock::now() < end);
    return open;
}

// The search resumes one character after each match, so overlapping matches count: "aa" occurs
// twice in "aaa".
int count(const std::string& text, const std::string& what) {
    int found = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++found;
    }
    return found;
}

// Get-Printer-Attributes from 127.0.0.1: true when answered "successful-ok"
// within a second.
bool answersWithinASecond(int port, std::string& why) {
    // The one-second budget covers connecting as well as the request: the connect timeout is 1000
    // ms and the read timeout 1 s. The status comes from cupsLastError because the response is
    // deleted without being read.
    const auto start = Clock::now();
    http_t* http = httpConnect2("127.0.0.1", port, nullptr, AF_INET, HTTP_ENCRYPTION_IF_REQUESTED,
                                1, 1000, nullptr);
    if (!http) {
        why = "no connection";
        return false;
    }
    httpSetTimeout(http, 1.0, nullptr, nullptr);
    const std::string uri = "ipp://127.0.0.1:" + std::to_string(port) + "/ipp/print/" + kPrinter;
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "printer-state");
    ippDelete(cupsDoRequest(http, request, "/ipp/print/qv"));
    const ipp_status_t status = cupsLastError();
    httpClose(http);
    const double took = secondsSince(start);
    // `why` is filled in on success as well, so a slow but successful answer still shows its time
    // in the failure message.
    why = std::string(ippErrorString(status)) + " after " + std::to_string(took) + " s";
    return status == IPP_STATUS_OK && took < 1.0;
}

// The tail of every row: the server answers at once and prints a job.
void expectServingAndPrinting(PrinterApp& app, FakeNetworkPrinter& device, const std::string& pdf) {
    std::string why;
    EXPECT_TRUE(answersWithinASecond(app.port(), why)) << why;
    const std::size_t before = device.jobCount();
    std::string error;
    // An ASSERT inside this void helper returns only from the helper; the calling test goes on
    // with its next row.
    const int id = app.printFile(kPrinter, pdf, "application/pdf", {}, error);
    ASSERT_GT(id, 0) << error;
    // The job's wait is longer than the device's: a job on a server that was just under load may
    // start late. The app log is printed on failure.
    EXPECT_EQ(app.waitForJob(kPrinter, id, 120).state, kJobCompleted) << app.log();
    EXPECT_TRUE(device.waitForJobs(before + 1, 60));
}

class PrinterAppConnectionLimitsTest : public ::testing::Test {
  protected:
    // Order matters: the device must be up before its URI is used, and the PDF path lies in the
    // app's directory, which exists only after start().
    void startApp(std::vector<std::string> options) {
        ASSERT_TRUE(device_.ok());
        app_ = std::make_unique<PrinterApp>(std::move(options));
        std::string error;
        ASSERT_TRUE(app_->start(error)) << error;
        // Through the control socket, which needs no password.
        const ProcessResult add =
            app_->subcommand({"add", "-d", kPrinter, "-m", "qvpdl", "-v", device_.uri()});
        ASSERT_EQ(add.exitStatus, 0) << add.stderrData << add.stdoutData;
        pdf_ = app_->dir() + "/one.pdf";
        ASSERT_TRUE(qvcups::writePdf(pdf_, 1, error)) << error;
    }
    FakeNetworkPrinter device_;
    std::unique_ptr<PrinterApp> app_;
    std::string pdf_;
};

TEST_F(PrinterAppConnectionLimitsTest, ClientsThatHoldConnectionsAreCutOffOrRefused) {
    // The short limits make each row finish within seconds; the deadlines and counts below are
    // written against them.
    startApp({"request-header-seconds=" + std::to_string(kHeaderSeconds),
              "stalled-read-seconds=" + std::to_string(kStallSeconds),
              "max-connections-per-address=" + std::to_string(kPerAddress),
              "max-connections=" + std::to_string(kTotal)});
    const int port = app_->port();
    std::string why;

    // `attack` returns the connections the hostile client keeps holding while
    // expectServingAndPrinting runs; an empty vector means it holds nothing.
    struct Row {
        const char* name;
        // The hostile client; what it still holds while the server is tried.
        std::function<std::vector<Connection>()> attack;
    } rows[] = {
        {"request headers one byte at a time, from three addresses",
         [&] {
             // 3 addresses × 8 = 24 connections, each address exactly at its own limit, so none is
             // refused and only the header deadline can end them.
             std::vector<Connection> all;
             for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
                 for (Connection& c : connectMany(from, port, kPerAddress)) {
                     all.push_back(std::move(c));
                 }
             }
             // A request line with no blank line after it, so the request header is never
             // complete.
             for (Connection& c : all) EXPECT_TRUE(c.send("POST /ipp/print/qv HTTP/1.1\r\n"));
             const auto start = Clock::now();
             bool answered = false;
             // Every round of about 500 ms adds one byte per connection, so the connection never
             // sits idle and the stall deadline does not fire. Only the header deadline of
             // kHeaderSeconds can close it, and the wait allows up to 3 + 4 = 7 s.
             const int open = stillOpenAfter(all, kHeaderSeconds + kCloseSlackSeconds, [&] {
                 for (Connection& c : all) c.send("X");
                 // Everyone else is served while they trickle.
                 if (!answered && secondsSince(start) > 1) {
                     answered = true;
                     EXPECT_TRUE(answersWithinASecond(port, why)) << why;
                 }
             });
             EXPECT_EQ(open, 0);
             // With kHeaderSeconds = 3, a close earlier than 2 s would mean the connections were
             // cut before their deadline.
             EXPECT_GE(secondsSince(start), kHeaderSeconds - 1.0) << "cut before the deadline";
             EXPECT_GE(count(app_->log(), "no complete request header"), 3 * kPerAddress);
             return std::vector<Connection>();
         }},
        {"bodies that stop short",
         [&] {
             // Each connection sends complete headers announcing a 100000-byte body, sends only a
             // few bytes of it, and then goes silent.
             std::vector<Connection> all = connectMany("127.0.0.5", port, kPerAddress);
             for (Connection& c : all) {
                 EXPECT_TRUE(
                     c.send("POST /ipp/print/qv HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                            "application/ipp\r\nContent-Length: 100000\r\n\r\n\x02\x00\x00\x0b"));
             }
             EXPECT_EQ(stillOpenAfter(all, kStallSeconds + kCloseSlackSeconds), 0);
             return std::vector<Connection>();
         }},
        {"more connections than one address may hold",
         [&] {
             // After 500 ms, those the server refused are already closed. rfind(…, 0) == 0 tests
             // whether the reply begins with the 503 status line. The survivors are moved into
             // `held` and kept open during the serving check.
             std::vector<Connection> all = connectMany("127.0.0.6", port, kPerAddress + 4);
             std::vector<Connection> held;
             int refused = 0;
             // Refused ones are answered at once; the others are cut at their deadline.
             std::this_thread::sleep_for(std::chrono::milliseconds(500));
             for (Connection& c : all) {
                 if (c.closedWithin(0)) {
                     EXPECT_EQ(c.received().rfind("HTTP/1.1 503", 0), 0u) << c.received();
                     ++refused;
                 } else {
                     held.push_back(std::move(c));
                 }
             }
             EXPECT_EQ(refused, 4);
             EXPECT_EQ(held.size(), static_cast<size_t>(kPerAddress));
             return held;  // the server is tried while they are held
         }},
        {"more connections than the server takes",
         [&] {
             std::vector<Connection> all;
             // The loop covers hosts 7 to 11 inclusive. No address goes over its limit of 8, so
             // every refusal comes from the total limit.
             for (int host = 7; host < 7 + kTotal / kPerAddress + 1; ++host) {
                 for (Connection& c :
                      connectMany("127.0.0." + std::to_string(host), port, kPerAddress)) {
                     all.push_back(std::move(c));
                 }
             }
             const auto start = Clock::now();
             int refused = 0;
             std::this_thread::sleep_for(std::chrono::milliseconds(500));
             for (Connection& c : all) {
                 if (c.closedWithin(0)) {
                     EXPECT_EQ(c.received().rfind("HTTP/1.1 503", 0), 0u) << c.received();
                     ++refused;
                 }
             }
             EXPECT_EQ(refused, kPerAddress);
             // Full, but the slowest header (2 s old, before its deadline)
             // makes way for a newcomer.
             std::this_thread::sleep_until(start + std::chrono::milliseconds(2200));
             EXPECT_TRUE(answersWithinASecond(port, why)) << why;
             return std::vector<Connection>();
         }},
    };
    // For each row: the attack, then a prompt answer and a printed job while `held` stays open.
    // Clearing `held` closes those sockets, and the 1 s sleep lets the server notice before the
    // next row starts.
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<Connection> held = row.attack();
        expectServingAndPrinting(*app_, device_, pdf_);
        held.clear();
        // The server sees the previous row's connections go.
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

// ---- Password guessing

// A test administrator, its group and a PAM service checking its password
// with pam_unix; all removed at the end.
class PamAdministrator {
  public:
    // The prefix is taken from the pid modulo 100000, which keeps names short and separates runs
    // in different processes. The steps are chained through ok_, so after the first failure the
    // later commands are skipped. chpasswd reads "name:password" lines from stdin.
    PamAdministrator() : prefix_("qvl" + std::to_string(::getpid() % 100000)) {
        qvtest::writeFile(pamFile(), "auth required pam_unix.so\naccount required pam_unix.so\n");
        ok_ = run({"groupadd", group()}) &&
              run({"useradd", "-M", "-N", "-s", "/usr/sbin/nologin", "-G", group(), name()});
        qvtest::ProcessOptions options;
        options.stdinData = name() + ":" + password() + "\n";
        ok_ = ok_ && qvtest::runProcess("chpasswd", {"chpasswd"}, options).exitStatus == 0;
    }
    // Runs even when construction partly failed; run() ignores the exit status, so removing
    // something that was never created does not stop the rest of the cleanup.
    ~PamAdministrator() {
        run({"userdel", name()});
        run({"groupdel", group()});
        ::unlink(pamFile().c_str());
    }
    PamAdministrator(const PamAdministrator&) = delete;
    PamAdministrator& operator=(const PamAdministrator&) = delete;

    bool ok() const { return ok_; }
    std::string service() const { return prefix_; }
    std::string group() const { return prefix_ + "adm"; }
    std::string name() const { return prefix_ + "a"; }
    std::string password() const { return "Pw-" + prefix_ + "-9"; }

  private:
    // argv[0] is both the program to run and the first argument; true only when it exits with
    // status 0.
    static bool run(const std::vector<std::string>& argv) {
        return qvtest::runProcess(argv[0], argv, {}).exitStatus == 0;
    }
    std::string pamFile() const { return "/etc/pam.d/" + prefix_; }
    std::string prefix_;
    bool ok_ = false;
};

// GET /config with HTTP Basic credentials from `from`: the status line.
std::string configPageAs(const std::string& from, int port, const std::string& user,
                         const std::string& password) {
    // Base64 of "user:password" goes into the Basic header. "Connection: close" makes the server
    // end the connection after its reply, and reading until that close, up to 60 s, collects the
    // whole reply.
    Connection connection(from, port);
    const std::string credentials = user + ":" + password;
    char encoded[512];
    httpEncode64_2(encoded, sizeof(encoded), credentials.data(),
                   static_cast<int>(credentials.size()));
    connection.send("GET /config HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
                    std::string(encoded) + "\r\nConnection: close\r\n\r\n");
    connection.closedWithin(60000);
    // Everything before the first '\r', which is the status line; with no reply at all, the result
    // is empty.
    return connection.received().substr(0, connection.received().find('\r'));
}

// Wrong passwords sent at once from one address are checked one after the
// other, each waiting twice as long as the one before; the right password
// from elsewhere still works, and every outcome is logged with the address.
TEST_F(PrinterAppConnectionLimitsTest, PasswordGuessesSlowDownAndTheAdministratorGetsIn) {
    // Creating a user and group and writing under /etc/pam.d needs root.
    if (::geteuid() != 0) GTEST_SKIP() << "making a test user needs root";
    PamAdministrator admin;
    ASSERT_TRUE(admin.ok()) << "cannot make the test user";
    startApp({"auth-service=" + admin.service(), "admin-group=" + admin.group()});
    const int port = app_->port();
    constexpr int kGuesses = 4;
    const auto start = Clock::now();
    std::vector<std::future<std::string>> guesses;
    for (int i = 0; i < kGuesses; ++i) {
        // launch::async gives each guess its own thread, so all four arrive at once from the same
        // address and the server has to order their checks.
        guesses.push_back(std::async(std::launch::async, [&, i] {
            return configPageAs("127.0.0.20", port, admin.name(), "guess" + std::to_string(i));
        }));
    }
    // The waiting checks hold no one else up.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::string why;
    EXPECT_TRUE(answersWithinASecond(port, why)) << why;
    // get() blocks until each guess has finished, so the elapsed-time check below covers all four.
    for (auto& guess : guesses) EXPECT_EQ(guess.get(), "HTTP/1.1 401 Unauthorized");
    // 0 + 1 + 2 + 4 seconds of waits between the checks.
    EXPECT_GE(secondsSince(start), 7.0 - 0.5) << "the guesses were not slowed down";
    // The correct password from a different address is accepted despite the earlier refusals from
    // 127.0.0.20.
    EXPECT_EQ(configPageAs("127.0.0.1", port, admin.name(), admin.password()), "HTTP/1.1 200 OK");
    const std::string log = app_->log();
    EXPECT_EQ(count(log, "Password of '" + admin.name() + "' from '127.0.0.20' refused."), kGuesses)
        << log;
    EXPECT_EQ(count(log, "Password of '" + admin.name() + "' from '127.0.0.1' accepted."), 1);
    expectServingAndPrinting(*app_, device_, pdf_);
}

// ---- TLS

// TLS 1.2 and later with forward-secret suites only.
TEST_F(PrinterAppConnectionLimitsTest, OldTlsAndSuitesWithoutForwardSecrecyAreRefused) {
    if (::access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "openssl is not installed";
    // An empty server-options value leaves TLS on, as it is by default.
    startApp({"server-options="});  // TLS on, as by default
    const std::string address = "127.0.0.1:" + std::to_string(app_->port());
    const struct {
        const char* name;
        std::vector<std::string> options;
        bool accepted;
    } rows[] = {
        {"TLS 1.0", {"-tls1", "-cipher", "DEFAULT@SECLEVEL=0"}, false},
        {"TLS 1.1", {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}, false},
        {"RSA key exchange", {"-tls1_2", "-cipher", "AES128-GCM-SHA256"}, false},
        {"RSA key exchange, CBC", {"-tls1_2", "-cipher", "AES128-SHA"}, false},
        {"CBC with SHA-1", {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-SHA"}, false},
        {"TLS 1.2, ECDHE with GCM", {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"}, true},
        {"TLS 1.3", {"-tls1_3"}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // s_client gets an empty stdin, so it exits after the handshake; the 20 s timeout keeps a
        // hanging client from stalling the test.
        std::vector<std::string> argv = {"openssl", "s_client", "-connect", address};
        argv.insert(argv.end(), row.options.begin(), row.options.end());
        qvtest::ProcessOptions options;
        options.stdinData = "";
        options.timeoutSeconds = 20;
        const ProcessResult result = qvtest::runProcess("openssl", argv, options);
        // A handshake counts as done when s_client reports a cipher that is not "(NONE)". A
        // refused handshake prints "(NONE)" or no cipher line at all.
        const bool handshake = result.stdoutData.find("Cipher is (NONE)") == std::string::npos &&
                               result.stdoutData.find("Cipher is ") != std::string::npos;
        EXPECT_EQ(handshake, row.accepted) << result.stdoutData << result.stderrData;
        // After every row, accepted or refused, the server must still answer within a second and
        // print a job.
        expectServingAndPrinting(*app_, device_, pdf_);
    }
}

}  // namespace

#endif  // QV_PRINTER_APP_PATH
