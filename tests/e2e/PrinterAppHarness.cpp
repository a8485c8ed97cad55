/*
 * Runs the printer application as a child process on a free loopback port with its own state,
 * spool and log files, and captures what it prints on a loopback listener that stands in for a
 * raw-socket printer. FakeNetworkPrinter binds in its constructor and hands the socket to a
 * background thread. That thread records each accepted connection's bytes in captures_, and the
 * public readers take the same mutex and wait on the condition variable the thread signals when a
 * connection closes. PrinterApp::start must run before addPrinter, printFile and the IPP queries,
 * because they all use the port it picks, and stop or the destructor reaps the child. Further
 * helpers copy CUPS's IPP Everywhere tests, render test pages with Ghostscript and parse ipptool
 * output.
 */
#include "tests/e2e/PrinterAppHarness.h"

// Built with the printer application only.
#ifdef QV_PRINTER_APP_PATH

#include <arpa/inet.h>
#include <cups/cups.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/e2e/CupsHarness.h"

// The process environment, which start copies into the child's environment after removing the
// variables it sets itself.
extern char** environ;

namespace qvapp {

using qvtest::ProcessResult;
using qvtest::readFile;
using qvtest::runProcess;
using qvtest::writeFile;

namespace {

// Seconds start waits for the server to accept a TCP connection before it gives up.
constexpr int kStartSeconds = 30;
// Seconds stop waits after SIGTERM before it falls back to SIGKILL.
constexpr int kStopSeconds = 15;

// IPv4 loopback address with the port in network byte order; port 0 asks bind for any free port.
sockaddr_in localAddress(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// True when a TCP connect to the loopback port succeeds. The socket is closed at once, so start
// uses this only as a probe that something listens.
bool answers(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = localAddress(port);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

// Unencrypted CUPS HTTP connection to the server, blocking, with a 5000 ms connect timeout.
http_t* connectTo(int port) {
    return httpConnect2("127.0.0.1", port, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 5000,
                        nullptr);
}

}  // namespace

// Binds port 0 so the kernel picks a free port, reads the port back with getsockname, then closes
// the socket. Nothing reserves the port after the close. Returns 0 when bind or getsockname fails.
int freeLocalPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = localAddress(0);
    socklen_t length = sizeof(address);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// ---- FakeNetworkPrinter

FakeNetworkPrinter::FakeNetworkPrinter() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = localAddress(0);
    socklen_t length = sizeof(address);
    // If any step fails, listener_ stays -1, so ok() is false, no thread starts and the destructor
    // skips the join.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        if (fd >= 0) ::close(fd);
        return;
    }
    listener_ = fd;
    port_ = ntohs(address.sin_port);
    // The thread starts last, after listener_, port_ and stopPipe_ are set, because serve reads
    // them.
    thread_ = std::thread([this] { serve(); });
}

FakeNetworkPrinter::~FakeNetworkPrinter() {
    // One byte on the stop pipe makes serve's poll report the read end and leave its loop. The
    // join comes before the closes because the thread still polls these descriptors.
    if (thread_.joinable()) {
        (void)!::write(stopPipe_[1], "x", 1);
        thread_.join();
    }
    // Closes the listener and both pipe ends; entries left at -1 by a failed constructor are
    // skipped.
    for (int fd : {listener_, stopPipe_[0], stopPipe_[1]}) {
        if (fd >= 0) ::close(fd);
    }
}

// One poll loop over the stop pipe, the listener and every tracked connection. It reads data into
// the matching Capture, marks a capture closed on end of file or error, and accepts new
// connections. It runs until the destructor writes to the stop pipe.
void FakeNetworkPrinter::serve() {
    std::vector<int> connections;  // parallel to captures_ from `first`
    std::size_t first = 0;
    char buffer[65536];
    for (;;) {
        // Index 0 is the stop pipe and index 1 the listener. From index 2 come the connections in
        // order, so fds[i] is connections[i - 2] and captures_[first + i - 2].
        std::vector<pollfd> fds = {{stopPipe_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        for (int fd : connections) fds.push_back({fd, POLLIN, 0});
        // 1000 ms timeout; an interrupted poll simply goes round again.
        if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) break;
        // Any event on the stop pipe ends serving, even while connections still have unread data.
        if (fds[0].revents) break;
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents || fds[i].fd < 0) continue;
            // One read of up to 64 KiB per readiness, so a longer job arrives over several passes
            // of the loop.
            ssize_t bytes = ::read(fds[i].fd, buffer, sizeof(buffer));
            std::lock_guard<std::mutex> lock(mutex_);
            // Example: with first = 2 and i = 3, this is connections[1] and captures_[3].
            Capture& capture = captures_[first + i - 2];
            if (bytes > 0) {
                capture.bytes.append(buffer, static_cast<std::size_t>(bytes));
                capture.lastByte = std::chrono::steady_clock::now();
            } else if (bytes == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // Set to -1 rather than erased, so the indices of later connections stay aligned
                // for the rest of this pass.
                connections[i - 2] = -1;
                capture.closed = true;
                // Wakes waitForJobs, which recounts the closed captures.
                changed_.notify_all();
            }
        }
        // Accepting after the reads appends the new capture at the end, matching
        // connections.push_back. Its poll entry first appears on the next pass.
        if (fds[1].revents) {
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                connections.push_back(fd);
                // lastByte starts at accept time, so a connection that sends nothing still has a
                // time.
                captures_.push_back({{}, std::chrono::steady_clock::now(), false});
            }
        }
        // Closed connections keep their place: captures_[first + i] is connections[i].
        while (!connections.empty() && connections.front() < 0) {
            // Only leading closed entries go. Example: connections {-1, -1, 7} with first 0 become
            // {7} with first 2. A closed entry behind an open one stays at -1 until everything
            // before it closes.
            connections.erase(connections.begin());
            ++first;
        }
    }
    // Connections still open at stop are closed here; their captures stay with closed false.
    for (int fd : connections) {
        if (fd >= 0) ::close(fd);
    }
}

// Counts closed captures over all connections, not just the first `count`. Returns true at once if
// enough are already closed and rechecks on each notify. Example: three connections with two
// closed and count 2 gives true.
bool FakeNetworkPrinter::waitForJobs(std::size_t count, int timeoutSeconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(timeoutSeconds), [&] {
        std::size_t closed = 0;
        for (const Capture& capture : captures_) closed += capture.closed ? 1 : 0;
        return closed >= count;
    });
}

// Returns a copy taken under the lock, so an open connection's bytes may still grow. An index not
// yet accepted gives an empty string, the same as a connection that sent nothing.
std::string FakeNetworkPrinter::job(std::size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    return index < captures_.size() ? captures_[index].bytes : std::string();
}

std::chrono::steady_clock::time_point FakeNetworkPrinter::lastByteTime(std::size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A default time point for an index not yet accepted.
    return index < captures_.size() ? captures_[index].lastByte
                                    : std::chrono::steady_clock::time_point();
}

// Counts open connections as well as closed ones.
std::size_t FakeNetworkPrinter::jobCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return captures_.size();
}

// Cuts the stream at each occurrence of the job start marker, so each piece runs from one marker
// up to the next.
std::vector<std::string> splitPrintJobs(const std::string& bytes) {
    static const std::string start = "\x1b%-12345X@PJL COMMENT QV PRINTER";
    std::vector<std::string> jobs;
    std::size_t at = bytes.find(start);
    // A stream that does not begin with the marker, including one with no marker at all, comes
    // back whole as one piece; an empty stream gives no pieces.
    if (at != 0) {
        if (!bytes.empty()) jobs.push_back(bytes);  // not a job: let the decoder say why
        return jobs;
    }
    while (at != std::string::npos) {
        // The search starts past the current marker so the same one is not found again. Example:
        // markers at 0 and 500 in 900 bytes give the pieces [0, 500) and [500, 900).
        std::size_t next = bytes.find(start, at + start.size());
        // A length of npos makes substr take the rest of the stream.
        jobs.push_back(bytes.substr(at, next == std::string::npos ? next : next - at));
        at = next;
    }
    return jobs;
}

// ---- AppJob

std::string AppJob::describe() const {
    std::ostringstream out;
    // Example output: "job 5 state 9 (done) reasons job-completed-successfully, 2 impressions".
    out << "job " << id << " state " << state << " (" << message << ") reasons";
    for (const std::string& reason : reasons) out << " " << reason;
    out << ", " << impressions << " impressions";
    return out.str();
}

qvpdl::DecodeResult decode(const std::string& bytes) {
    // Views the string's bytes as unsigned for the decoder.
    return qvpdl::decodeStream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Directory from which the ipptool test files are copied.
constexpr const char* kIppToolTestDir = "/usr/share/cups/ipptool";
// ipp-everywhere.test names well over a hundred; fewer means another file.
constexpr int kMinIppEverywhereSamples = 100;

// Uses shell commands to copy every .test file. For each FILE line in ipp-everywhere.test it then
// creates an empty file at that path, and fails with fewer than kMinIppEverywhereSamples matches.
// Finally it overwrites six of those files with rendered pages.
bool prepareIppEverywhere(const std::string& suite, std::string& error) {
    if (::system(
            ("mkdir -p " + suite + " && cp " + kIppToolTestDir + "/*.test " + suite).c_str()) !=
        0) {
        error = "cannot copy " + std::string(kIppToolTestDir);
        return false;
    }
    const std::string everywhere = qvtest::readFile(suite + "/ipp-everywhere.test");
    // Captures the relative path after FILE. Example: "FILE
    // pwg-raster-samples-600dpi/sgray-8/onepage-a4-sgray-8-600dpi.pwg" leads to a mkdir of its
    // directory and a touch of the file.
    static const std::regex sampleLine(R"(FILE (pwg-raster-samples-\S+))");
    int samples = 0;
    for (std::sregex_iterator it(everywhere.begin(), everywhere.end(), sampleLine), end; it != end;
         ++it) {
        const std::string path = suite + "/" + (*it)[1].str();
        if (::system(("mkdir -p $(dirname " + path + ") && touch " + path).c_str()) != 0) {
            error = "cannot create " + path;
            return false;
        }
        // A path named twice is counted twice.
        ++samples;
    }
    if (samples < kMinIppEverywhereSamples) {
        error = "ipp-everywhere.test names " + std::to_string(samples) + " sample files";
        return false;
    }
    const std::string gray = suite + "/pwg-raster-samples-600dpi/sgray-8/";
    const struct {
        const char* name;
        const char* paper;
        int pages;
    } printed[] = {{"onepage-a4", "a4", 1},     {"onepage-letter", "letter", 1},
                   {"document-a4", "a4", 2},    {"document-letter", "letter", 2},
                   {"color.jpg-4x6", "4x6", 1}, {"gray.jpg-4x6", "4x6", 1}};
    // The names follow the same pattern as the empty files, so these overwrite them. Example:
    // "document-letter" becomes .../sgray-8/document-letter-sgray-8-600dpi.pwg with 2 letter
    // pages.
    for (const auto& sample : printed) {
        if (!qvapp::writeSquaresRaster("pwgraster", gray + sample.name + "-sgray-8-600dpi.pwg",
                                       sample.pages, error, sample.paper)) {
            return false;
        }
    }
    return true;
}

// ---- PrinterApp

PrinterApp::PrinterApp(std::vector<std::string> extraOptions)
    : extraOptions_(std::move(extraOptions)) {}

PrinterApp::~PrinterApp() {
    // Ensures no server outlives the object; this returns at once if the server never started or
    // was already reaped.
    stop();
}

bool PrinterApp::start(std::string& error) {
    // The port is chosen before the spawn and passed as server-port; nothing holds it in between.
    port_ = freeLocalPort();
    const std::string state = dir_.file("state");
    ::mkdir(state.c_str(), 0700);
    std::vector<std::string> argv = {QV_PRINTER_APP_PATH,
                                     "server",
                                     "-o",
                                     "server-port=" + std::to_string(port_),
                                     "-o",
                                     "listen-hostname=127.0.0.1",
                                     "-o",
                                     "spool-directory=" + dir_.file("spool"),
                                     "-o",
                                     "log-file=" + dir_.file("app.log"),
                                     "-o",
                                     "log-level=debug",
                                     "-o",
                                     "server-options=no-tls"};
    // Each extra option goes after the fixed ones as its own "-o" pair.
    for (const std::string& option : extraOptions_) {
        argv.push_back("-o");
        argv.push_back(option);
    }
    std::vector<std::string> environment;
    // Copies the parent environment except STATE_DIRECTORY and any QV_PRINTER_APP_ variable, which
    // are set below, so the child sees one value of each. Example: a parent QV_PRINTER_APP_PPD is
    // dropped and replaced by the source tree's PPD.
    for (char** entry = environ; *entry; ++entry) {
        const std::string variable = *entry;
        if (variable.rfind("STATE_DIRECTORY=", 0) != 0 &&
            variable.rfind("QV_PRINTER_APP_", 0) != 0) {
            environment.push_back(variable);
        }
    }
    environment.push_back("STATE_DIRECTORY=" + state);
    // An app given no bus of its own (as the DNS-SD tests give theirs) finds
    // none: a DNS-SD test's Avahi on the machine's system bus would otherwise
    // rename the host of the apps of tests running beside it and announce
    // their printers.
    if (!std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
        environment.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + dir_.file("no-bus"));
    }
    environment.push_back(std::string("QV_PRINTER_APP_FILTER=") + QV_FILTER_PATH);
    environment.push_back(std::string("QV_PRINTER_APP_PPD=") + QV_SOURCE_DIR +
                          "/ppd/qv_rastertogdi.ppd");

    // Null-terminated pointer arrays into argv and environment; those strings must outlive
    // posix_spawn.
    std::vector<char*> argvPointers, envPointers;
    for (std::string& a : argv) argvPointers.push_back(a.data());
    argvPointers.push_back(nullptr);
    for (std::string& e : environment) envPointers.push_back(e.data());
    envPointers.push_back(nullptr);

    // Standard input comes from /dev/null. Standard output goes to server.out, truncated, and
    // standard error duplicates it, so both land in the file start reports if the server dies.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string output = dir_.file("server.out");
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // posix_spawn returns an error number instead of setting errno, hence strerror(result).
    int result = posix_spawn(&pid_, QV_PRINTER_APP_PATH, &actions, nullptr, argvPointers.data(),
                             envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        pid_ = -1;
        error = std::string("cannot start qv-printer-app: ") + std::strerror(result);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStartSeconds);
    // Every 50 ms it checks child death first, then whether the port answers. An exited server is
    // thus reported with its output and log instead of waiting out the whole deadline.
    while (std::chrono::steady_clock::now() < deadline) {
        if (!running()) {
            error = "qv-printer-app ended at start: " + readFile(output) + log();
            return false;
        }
        if (answers(port_)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    error = "qv-printer-app does not answer on port " + std::to_string(port_);
    return false;
}

// A WNOHANG waitpid reaps an exited child and sets pid_ to -1, so stop and kill then do nothing.
// Any other waitpid result counts as still running.
bool PrinterApp::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

// Blocks in waitpid until the child is reaped.
void PrinterApp::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

// True at once when the server never started or was already reaped; otherwise SIGTERM, polled
// every 50 ms, then SIGKILL after kStopSeconds.
bool PrinterApp::stop() {
    if (pid_ <= 0) return true;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStopSeconds);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return false;
}

std::string PrinterApp::log() const {
    return readFile(dir_.file("app.log"));
}

bool PrinterApp::addPrinter(const std::string& name, const std::string& deviceUri,
                            std::string& error) {
    // Under the sanitizers: PAPPL's own leak in its command line client is not ours.
    qvtest::ProcessOptions options;
    // Appends the suppressions to any existing LSAN_OPTIONS. Example: with LSAN_OPTIONS unset, the
    // value is ":suppressions=<source>/tests/e2e/printer-app.lsan.supp".
    const char* lsan = std::getenv("LSAN_OPTIONS");
    options.environment["LSAN_OPTIONS"] = std::string(lsan ? lsan : "") +
                                          ":suppressions=" + QV_SOURCE_DIR +
                                          "/tests/e2e/printer-app.lsan.supp";
    ProcessResult result =
        runProcess(QV_PRINTER_APP_PATH,
                   {QV_PRINTER_APP_PATH, "add", "-d", name, "-m", "qvpdl", "-v", deviceUri, "-o",
                    "printer-uri=ipp://127.0.0.1:" + std::to_string(port_) + "/ipp/system"},
                   options);
    // A nonzero exit puts both output streams into `error`.
    if (result.exitStatus != 0) {
        error = "qv-printer-app add: " + result.stderrData + result.stdoutData;
        return false;
    }
    return true;
}

// Unlike addPrinter, this sets STATE_DIRECTORY so the client finds this server's control socket.
// With a prefix such as {"setpriv", ...}, argv[0] is the prefix's program and the app path becomes
// one of its arguments. The limit is 60 s.
ProcessResult PrinterApp::subcommand(const std::vector<std::string>& arguments,
                                     const std::vector<std::string>& prefix) {
    qvtest::ProcessOptions options;
    const char* lsan = std::getenv("LSAN_OPTIONS");
    options.environment["LSAN_OPTIONS"] = std::string(lsan ? lsan : "") +
                                          ":suppressions=" + QV_SOURCE_DIR +
                                          "/tests/e2e/printer-app.lsan.supp";
    options.environment["STATE_DIRECTORY"] = stateDirectory();
    options.timeoutSeconds = 60;
    std::vector<std::string> argv = prefix;
    argv.push_back(QV_PRINTER_APP_PATH);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProcess(argv[0], argv, options);
}

int PrinterApp::printFile(const std::string& printer, const std::string& file,
                          const std::string& format, const std::vector<IppAttribute>& attributes,
                          std::string& error) {
    // The default name carries its own quotes for the test file. A caller's job-name value is
    // written verbatim, without added quotes.
    std::string jobName = "\"app test\"";
    std::vector<IppAttribute> jobAttributes;
    // job-name goes into the operation group; every other attribute goes into the job-attributes
    // group.
    for (const IppAttribute& attribute : attributes) {
        if (attribute.name == "job-name") {
            jobName = attribute.value;
        } else {
            jobAttributes.push_back(attribute);
        }
    }
    std::ostringstream test;
    test << "{\n NAME \"Print-Job\"\n OPERATION Print-Job\n"
            " GROUP operation-attributes-tag\n"
            " ATTR charset attributes-charset utf-8\n"
            " ATTR naturalLanguage attributes-natural-language en\n"
            " ATTR uri printer-uri $uri\n"
            " ATTR name requesting-user-name tester\n"
            " ATTR name job-name "
         << jobName << "\n ATTR mimeMediaType document-format " << format
         << "\n GROUP job-attributes-tag\n";
    for (const IppAttribute& attribute : jobAttributes) {
        test << " ATTR " << attribute.syntax << " " << attribute.name << " " << attribute.value
             << "\n";
    }
    // A value the printer does not have is left out, and the job prints.
    test << " FILE \"" << file
         << "\"\n STATUS successful-ok\n STATUS successful-ok-ignored-or-substituted-attributes\n"
            " EXPECT job-id OF-TYPE integer\n}\n";
    const std::string testFile = dir_.file("print-job.test");
    writeFile(testFile, test.str());
    // Verbose output lists returned attributes as lines like "job-id (integer) = 42", which the
    // regex below reads. A nonzero exit or no such line gives 0.
    ProcessResult result = ipptool({"-tv", printerUri(printer), testFile});
    std::smatch match;
    static const std::regex jobId(R"(job-id \(integer\) = (\d+))");
    if (result.exitStatus != 0 || !std::regex_search(result.stdoutData, match, jobId)) {
        error = "ipptool Print-Job: " + result.stdoutData + result.stderrData;
        return 0;
    }
    return std::stoi(match[1]);
}

// One Get-Job-Attributes request. If the connection fails, the job comes back with only its id set
// and state 0.
AppJob PrinterApp::jobState(const std::string& printer, int id) {
    AppJob job;
    job.id = id;
    http_t* http = connectTo(port_);
    if (!http) return job;
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 printerUri(printer).c_str());
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 "tester");
    // cupsDoRequest takes and frees the request, so only the response is deleted here.
    ipp_t* response = cupsDoRequest(http, request, ("/ipp/print/" + printer).c_str());
    if (response) {
        job.state = ippGetInteger(ippFindAttribute(response, "job-state", IPP_TAG_ENUM), 0);
        if (ipp_attribute_t* message =
                ippFindAttribute(response, "job-state-message", IPP_TAG_TEXT)) {
            job.message = ippGetString(message, 0, nullptr);
        }
        if (ipp_attribute_t* reasons =
                ippFindAttribute(response, "job-state-reasons", IPP_TAG_KEYWORD)) {
            // Keeps every value of the multi-valued job-state-reasons.
            for (int i = 0; i < ippGetCount(reasons); ++i) {
                job.reasons.emplace_back(ippGetString(reasons, i, nullptr));
            }
        }
        job.impressions = ippGetInteger(
            ippFindAttribute(response, "job-impressions-completed", IPP_TAG_INTEGER), 0);
        ippDelete(response);
    }
    httpClose(http);
    return job;
}

// Polls every 100 ms and stops at canceled (7), aborted (8) or completed (9). It returns the last
// state read, which may be unfinished at the deadline. With a zero timeout it returns a job with
// id 0.
AppJob PrinterApp::waitForJob(const std::string& printer, int id, int timeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    AppJob job;
    while (std::chrono::steady_clock::now() < deadline) {
        job = jobState(printer, id);
        if (job.state >= IPP_JSTATE_CANCELED) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return job;
}

// Get-Jobs for jobs not completed; returns the first job-id in the response, or 0 if the
// connection fails.
int PrinterApp::activeJob(const std::string& printer) {
    http_t* http = connectTo(port_);
    if (!http) return 0;
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 printerUri(printer).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr,
                 "not-completed");
    ipp_t* response = cupsDoRequest(http, request, ("/ipp/print/" + printer).c_str());
    int id = ippGetInteger(ippFindAttribute(response, "job-id", IPP_TAG_INTEGER), 0);
    ippDelete(response);
    httpClose(http);
    return id;
}

// False if the connection fails. Otherwise success means an IPP status from successful-ok (0x0000)
// up to successful-ok-conflicting-attributes (0x0002).
bool PrinterApp::cancelJob(const std::string& printer, int id) {
    http_t* http = connectTo(port_);
    if (!http) return false;
    ipp_t* request = ippNewRequest(IPP_OP_CANCEL_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 printerUri(printer).c_str());
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 "tester");
    ippDelete(cupsDoRequest(http, request, ("/ipp/print/" + printer).c_str()));
    const bool ok = cupsLastError() <= IPP_STATUS_OK_CONFLICTING;
    httpClose(http);
    return ok;
}

ProcessResult PrinterApp::ipptool(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"ipptool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    qvtest::ProcessOptions options;
    // The long limit allows whole test suites to run through this call.
    options.timeoutSeconds = 600;
    return runProcess("ipptool", argv, options);
}

// ---- documents

bool writeSquaresRaster(const std::string& device, const std::string& path, int pages,
                        std::string& error, const std::string& paper, int dpi) {
    // The PostScript source is written beside the output and removed after Ghostscript, whatever
    // the result.
    const std::string source = path + ".ps";
    qvcups::writePostScript(source, pages);
    std::vector<std::string> argv = {"gs",
                                     "-q",
                                     "-dSAFER",
                                     "-dBATCH",
                                     "-dNOPAUSE",
                                     "-sDEVICE=" + device,
                                     "-r" + std::to_string(dpi),
                                     "-dFIXEDMEDIA",
                                     "-dcupsColorSpace=18",
                                     "-dcupsBitsPerColor=8",
                                     "-sOutputFile=" + path};
    // "4x6" has no paper name here, so the size goes in points: 4 x 72 = 288 wide and 6 x 72 = 432
    // high.
    if (paper == "4x6") {
        argv.insert(argv.end(), {"-dDEVICEWIDTHPOINTS=288", "-dDEVICEHEIGHTPOINTS=432"});
    } else {
        argv.push_back("-sPAPERSIZE=" + paper);
    }
    argv.push_back(source);
    ProcessResult gs = runProcess("gs", argv);
    ::unlink(source.c_str());
    // On failure Ghostscript's standard error goes into `error`.
    if (gs.exitStatus != 0) {
        error = "gs " + device + ": " + gs.stderrData;
        return false;
    }
    return true;
}

// The same steps as writeSquaresRaster, but one page, A4 only, 150 dpi and no raster options.
bool writeSquaresImage(const std::string& device, const std::string& path, std::string& error) {
    const std::string source = path + ".ps";
    qvcups::writePostScript(source, 1);
    ProcessResult gs = runProcess(
        "gs", {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=" + device, "-r150",
               "-sPAPERSIZE=a4", "-dFIXEDMEDIA", "-sOutputFile=" + path, source});
    ::unlink(source.c_str());
    if (gs.exitStatus != 0) {
        error = "gs " + device + ": " + gs.stderrData;
        return false;
    }
    return true;
}

// Keeps only indented lines of the form "name (syntax) = value". Example: "    job-id (integer) =
// 42" gives the key job-id with the pair ("integer", "42"). Unindented lines such as test headers
// are skipped.
std::multimap<std::string, std::pair<std::string, std::string>> ippLines(
    const std::string& ipptoolOutput) {
    std::multimap<std::string, std::pair<std::string, std::string>> lines;
    static const std::regex line(R"(^\s+(\S+) \(([^)]*)\) = (.*)$)");
    for (const std::string& text : qvtest::splitLines(ipptoolOutput)) {
        std::smatch match;
        if (std::regex_match(text, match, line)) {
            lines.emplace(match[1].str(), std::make_pair(match[2].str(), match[3].str()));
        }
    }
    return lines;
}

}  // namespace qvapp

#endif  // QV_PRINTER_APP_PATH
