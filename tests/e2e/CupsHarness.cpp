/*
 * Builds and drives a real CUPS setup for end-to-end tests of the qv_rastertogdi filter. It writes
 * the squares test documents, assembles a private CupsTree under /tmp of symlinks and copies that
 * both cupsfilter and a private cupsd read, and runs the filter chain through either of them.
 * PrivateCupsd forks cupsd on that tree, talks to it through client programs on a domain socket
 * and over IPP, and recovers each job's output file, page log total and error log lines. Results
 * come back as ChainOutcome or JobOutcome, with the print stream decoded by qvpdl::decodeStream.
 * FixedTmpFiles clears the filter's fixed /tmp files around each run.
 */
#include "tests/e2e/CupsHarness.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

namespace qvcups {

namespace {

using qvtest::ProcessOptions;
using qvtest::ProcessResult;
using qvtest::readFile;
using qvtest::runProcess;
using qvtest::splitLines;
using qvtest::writeFile;

// Index 0 is the filter's own log, which FixedTmpFiles::filterLog reads, so the order of these
// entries matters.
const char* const kFixedTmpFiles[] = {"/tmp/qv_rastertogdi.log", "/tmp/qv_rastertogdi.prn",
                                      "/tmp/qv_gs.log"};

// Creates the directory, or accepts one that already exists, then sets the mode with chmod,
// because mkdir's mode is reduced by the umask. An existing directory therefore also ends up with
// exactly `mode`.
bool makeDirectory(const std::string& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
        return false;
    }
    return ::chmod(path.c_str(), mode) == 0;
}

// Links every entry of `from` into `to`, except those named in `except`.
bool linkEntries(const std::string& from, const std::string& to,
                 const std::vector<std::string>& except) {
    // Stops at the first symlink that fails, for example because the target name already exists,
    // and returns false with errno left from symlink.
    for (const std::string& name : qvtest::listDirectory(from)) {
        bool skip = false;
        for (const std::string& other : except) {
            skip = skip || name == other;
        }
        if (!skip && ::symlink((from + "/" + name).c_str(), (to + "/" + name).c_str()) != 0) {
            return false;
        }
    }
    return true;
}

// An empty or unreadable source counts as failure, since readFile's result cannot tell the two
// apart. The mode is set after writing, so any umask applied at creation does not matter.
bool copyFile(const std::string& from, const std::string& to, mode_t mode) {
    std::string contents = readFile(from);
    if (contents.empty()) {
        return false;
    }
    writeFile(to, contents);
    return ::chmod(to.c_str(), mode) == 0;
}

// The output is trimmed of trailing newlines and spaces, so "/usr/lib/cups\n" becomes
// "/usr/lib/cups". A non-zero exit or an empty answer yields `fallback` instead.
std::string cupsConfig(const char* flag, const char* fallback) {
    ProcessResult result = runProcess("cups-config", {"cups-config", flag});
    std::string answer = result.stdoutData;
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == ' ')) {
        answer.pop_back();
    }
    return result.exitStatus == 0 && !answer.empty() ? answer : fallback;
}

// Keeps, in order, each line that begins with any one of the prefixes. A line is added only once,
// even when several prefixes match it.
std::vector<std::string> lineStarting(const std::string& text,
                                      const std::vector<std::string>& prefixes) {
    std::vector<std::string> lines;
    for (const std::string& line : splitLines(text)) {
        for (const std::string& prefix : prefixes) {
            if (line.compare(0, prefix.size(), prefix) == 0) {
                lines.push_back(line);
                break;
            }
        }
    }
    return lines;
}

qvpdl::DecodeResult decode(const std::string& output) {
    qvpdl::DecodeOptions options;
    return qvpdl::decodeStream(reinterpret_cast<const uint8_t*>(output.data()), output.size(),
                               options);
}

std::string describeStream(const qvpdl::DecodeResult& stream, std::size_t bytes) {
    std::ostringstream text;
    // A malformed stream shows its errorLine() in place of "well-formed", followed by the page
    // count, whether a trailer is present, and each PJL line indented on its own line.
    text << "stream: " << bytes << " bytes, " << (stream.ok ? "well-formed" : stream.errorLine())
         << ", " << stream.pages.size() << " pages, trailer " << (stream.hasTrailer ? "yes" : "no")
         << "\n";
    for (const qvpdl::PjlLine& line : stream.pjlLines) {
        text << "  " << line.text << "\n";
    }
    return text.str();
}

}  // namespace

// Checks the client and server programs, then the cups-filters filters under the configured server
// directory, then the lp user. Only the first thing missing is reported in `missing`.
bool cupsAvailable(std::string& missing) {
    for (const char* program :
         {"/usr/sbin/cupsd", "/usr/sbin/cupsfilter", "/usr/bin/lp", "/usr/bin/cancel",
          "/usr/bin/lpstat", "/usr/sbin/lpadmin", "/usr/sbin/lpinfo", "/usr/bin/cups-config"}) {
        if (::access(program, X_OK) != 0) {
            missing = program;
            return false;
        }
    }
    const std::string filters = cupsConfig("--serverbin", "/usr/lib/cups") + "/filter/";
    for (const char* filter : {"pdftopdf", "gstoraster", "gstopdf"}) {
        if (::access((filters + filter).c_str(), X_OK) != 0) {
            missing = filters + filter + " (cups-filters)";
            return false;
        }
    }
    if (::getpwnam("lp") == nullptr) {
        missing = "user lp";
        return false;
    }
    return true;
}

std::string shippedPpd(const std::string& name) {
    return std::string(QV_SOURCE_DIR) + "/ppd/" + name;
}

// ---- Documents ----

namespace {

// 600 dpi over 72 points per inch: about 8.333 dots per point.
constexpr double kDotsPerPoint = 600.0 / 72.0;
// 12 points times 8.333 dots per point is 100 dots.
constexpr int kPrintedMargin = 100;  // *HWMargins 12 points on every side
constexpr int kSquarePoints = 100;
// Tolerance in pixels that showsSquare allows for each coordinate and size.
constexpr int kSlack = 12;  // pixels: rounding of the renderers and the centring

// Page 1 starts at 72 points, page 2 at 112, page 3 at 152, so each page's square is told apart by
// its position.
int squareLeftPoints(int page) {
    return 72 + 40 * (page - 1);
}

// Rounds to the nearest dot. 72 points gives 72 × 8.333 + 0.5 = 600.5, so 600; 100 points gives
// 833.83, so 833.
int toDots(double points) {
    return static_cast<int>(points * kDotsPerPoint + 0.5);
}

}  // namespace

// PostScript's origin is bottom-left, so the square's lower edge is set at 841.8 − 100 − 100 =
// 641.8 points. That puts its top 100 points below the top of the A4 sheet (595.2 × 841.8).
std::string squaresPostScript(int pages) {
    std::ostringstream text;
    text << "%!PS-Adobe-3.0\n%%Pages: " << pages << "\n%%EndComments\n"
         << "<< /PageSize [595.2 841.8] >> setpagedevice\n";
    for (int page = 1; page <= pages; ++page) {
        text << "%%Page: " << page << " " << page << "\n0 setgray " << squareLeftPoints(page) << " "
             << 841.8 - 100 - kSquarePoints << " " << kSquarePoints << " " << kSquarePoints
             << " rectfill showpage\n";
    }
    text << "%%EOF\n";
    return text.str();
}

// Always returns true; writeFile reports no failure here.
bool writePostScript(const std::string& path, int pages) {
    writeFile(path, squaresPostScript(pages));
    return true;
}

bool writePdf(const std::string& path, int pages, std::string& error) {
    // Ghostscript converts a temporary PostScript file next to the target. The temporary file is
    // removed whether or not gs succeeded.
    const std::string source = path + ".ps";
    writePostScript(source, pages);
    ProcessResult gs = runProcess("gs", {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE",
                                         "-sDEVICE=pdfwrite", "-sOutputFile=" + path, source});
    ::unlink(source.c_str());
    if (gs.exitStatus != 0) {
        error = "gs pdfwrite: " + gs.stderrData;
        return false;
    }
    return true;
}

// Each page becomes one argument in dots from the top-left. For page 1 it is "size=a4
// rect=600,833,833,833,255", matching the PostScript square.
bool writeRaster(const std::string& path, int pages, std::string& error) {
    std::vector<std::string> argv = {QV_RASTERGEN_PATH, "-o", path};
    for (int page = 1; page <= pages; ++page) {
        std::ostringstream pageDescription;
        pageDescription << "size=a4 rect=" << toDots(squareLeftPoints(page)) << "," << toDots(100)
                        << "," << toDots(kSquarePoints) << "," << toDots(kSquarePoints) << ",255";
        argv.push_back(pageDescription.str());
    }
    ProcessResult result = runProcess(QV_RASTERGEN_PATH, argv);
    if (result.exitStatus != 0) {
        error = "qv-rastergen: " + result.stderrData;
        return false;
    }
    return true;
}

// Moves the raster square by the printed margin on both axes. Page 1 gives {500, 733, 833, 833};
// page 2 gives {833, 733, 833, 833}.
qvpdl::Rect printedSquare(int page) {
    return {toDots(squareLeftPoints(page)) - kPrintedMargin, toDots(100) - kPrintedMargin,
            toDots(kSquarePoints), toDots(kSquarePoints)};
}

// Writes a message to `why` whenever the page has ink, even when the check passes. Every edge and
// size must be within kSlack of printedSquare, and inkFraction of the ink bounds must exceed 0.95.
bool showsSquare(const qvpdl::Page& page, int number, std::string& why) {
    const qvpdl::Rect expected = printedSquare(number);
    qvpdl::Rect ink;
    if (!page.inkBounds(ink)) {
        why = "the page is white";
        return false;
    }
    auto near = [](int a, int b) { return std::abs(a - b) <= kSlack; };
    std::ostringstream text;
    text << "ink at " << ink.x << "," << ink.y << " " << ink.width << "x" << ink.height
         << ", expected page " << number << "'s square at " << expected.x << "," << expected.y
         << " " << expected.width << "x" << expected.height;
    why = text.str();
    return near(ink.x, expected.x) && near(ink.y, expected.y) && near(ink.width, expected.width) &&
           near(ink.height, expected.height) && page.inkFraction(ink) > 0.95;
}

// ---- CupsTree ----

CupsTree::CupsTree(const std::string& filterPath, const std::string& extraModels) {
    // mkdtemp replaces the XXXXXX in this buffer in place, and the result becomes path_.
    char pattern[] = "/tmp/qv_cups_XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        error_ = std::string("mkdtemp: ") + std::strerror(errno);
        return;
    }
    path_ = pattern;
    // build sets error_ itself for copy failures. Any other failure is described here from errno,
    // which holds the last failing system call's reason.
    if (!build(filterPath, extraModels) && error_.empty()) {
        error_ =
            std::string("cannot build the CUPS tree in ") + path_ + ": " + std::strerror(errno);
    }
}

CupsTree::~CupsTree() {
    if (!path_.empty()) {
        // Removes the whole tree, including the documents and the cupsd directory stored inside
        // it.
        runProcess("rm", {"rm", "-rf", path_});
    }
}

bool CupsTree::build(const std::string& filterPath, const std::string& extraModels) {
    // The spooler's user (lp) walks into the tree to run the filters.
    if (::chmod(path_.c_str(), 0755) != 0) {
        return false;
    }
    // These are the system locations that the private tree mirrors through symlinks.
    const std::string systemServerBin = cupsConfig("--serverbin", "/usr/lib/cups");
    const std::string systemDataDir = cupsConfig("--datadir", "/usr/share/cups");

    // The filter directory is a real directory rather than a link, so the copied qv_rastertogdi
    // can sit beside links to the system's filters. Any system filter of the same name is skipped
    // so that the copy can take its place.
    if (!makeDirectory(serverBin(), 0755) || !makeDirectory(serverBin() + "/filter", 0755) ||
        !linkEntries(systemServerBin, serverBin(), {"filter"}) ||
        !linkEntries(systemServerBin + "/filter", serverBin() + "/filter", {"qv_rastertogdi"})) {
        return false;
    }
    if (!copyFile(filterPath, serverBin() + "/filter/qv_rastertogdi", 0755)) {
        error_ = "cannot copy the filter " + filterPath;
        return false;
    }

    // Only the model directory is real, so extra models can be added next to links to the system's
    // models.
    const std::string models = dataDir() + "/model";
    if (!makeDirectory(dataDir(), 0755) || !makeDirectory(models, 0755) ||
        !linkEntries(systemDataDir, dataDir(), {"model"}) ||
        !linkEntries(systemDataDir + "/model", models, {})) {
        return false;
    }
    if (!extraModels.empty()) {
        // The directory's last path component names it under model. "/a/b/models" gives "models",
        // and a name without a slash is used whole, because npos + 1 is 0.
        const std::string name = extraModels.substr(extraModels.find_last_of('/') + 1);
        const std::string target = models + "/" + name;
        if (!makeDirectory(target, 0755)) {
            return false;
        }
        for (const std::string& file : qvtest::listDirectory(extraModels)) {
            if (!copyFile(extraModels + "/" + file, target + "/" + file, 0644)) {
                error_ = "cannot copy the model " + extraModels + "/" + file;
                return false;
            }
        }
    }

    // cupsfilter gets its own ServerRoot inside the tree, so it reads no configuration from the
    // system's server root.
    if (!makeDirectory(file("cupsfilter-root"), 0755)) {
        return false;
    }
    writeFile(filesConf(), "ServerBin " + serverBin() + "\nDataDir " + dataDir() + "\nServerRoot " +
                               file("cupsfilter-root") + "\n");
    return true;
}

// ---- FixedTmpFiles ----

FixedTmpFiles::FixedTmpFiles() {
    // Clears files left by an earlier run, possibly owned by lp, before the test creates new ones.
    remove();
}

FixedTmpFiles::~FixedTmpFiles() {
    remove();
}

std::string FixedTmpFiles::filterLog() const {
    return readFile(kFixedTmpFiles[0]);
}

void FixedTmpFiles::remove() {
    // unlink errors are ignored, because a file that is absent is already the wanted state.
    for (const char* path : kFixedTmpFiles) {
        ::unlink(path);
    }
}

// ---- cupsfilter ----

std::string ChainOutcome::describe() const {
    std::ostringstream text;
    // Shows the exit status, a timeout mark, the decoded stream summary and the filters in start
    // order. cupsfilter's standard error is printed in full at the end.
    text << "cupsfilter exit " << process.exitStatus << (process.timedOut ? " (timed out)" : "")
         << "\n"
         << describeStream(stream, output.size()) << "filters:";
    for (const std::string& filter : filters) {
        text << " " << filter;
    }
    text << "\nstandard error:\n" << process.stderrData;
    return text.str();
}

ChainOutcome runCupsfilter(const CupsTree& tree, const std::string& ppd, const std::string& input,
                           const std::vector<std::string>& options, int copies) {
    // The -m names the final output type the chain must reach. The -e flag lets the PPD's filter
    // lines run the chain.
    std::vector<std::string> argv = {
        "cupsfilter", "-c", tree.filesConf(),      "-p", ppd, "-m", "printer/qv",
        "-e",         "-n", std::to_string(copies)};
    for (const std::string& option : options) {
        argv.push_back("-o");
        argv.push_back(option);
    }
    argv.push_back(input);
    ProcessOptions processOptions;
    processOptions.timeoutSeconds = 120;
    ChainOutcome outcome;
    // Has a 120-second limit. A timed-out run still has its partial output decoded.
    outcome.process = runProcess("cupsfilter", argv, processOptions);
    outcome.output = outcome.process.stdoutData;
    outcome.stream = decode(outcome.output);
    // From "INFO: pdftopdf (PID 123) started." the name runs from just after the 6-character
    // "INFO: " up to " (PID ", giving "pdftopdf".
    for (const std::string& line : lineStarting(outcome.process.stderrData, {"INFO: "})) {
        const std::size_t pid = line.find(" (PID ");
        if (pid != std::string::npos && line.find(") started.") != std::string::npos) {
            outcome.filters.push_back(line.substr(6, pid - 6));
        }
    }
    outcome.statusLines = lineStarting(outcome.process.stderrData, {"PAGE: ", "ERROR: "});
    return outcome;
}

// ---- PrivateCupsd ----

bool JobOutcome::logged(const std::string& text) const {
    // A substring match against any stored line, whose form is "<level letter> <text>".
    for (const std::string& line : log) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Debug lines ("D " prefix) are left out of the log part to keep failure messages short. PAGE
// pairs print as page x copies, for example "1x2".
std::string JobOutcome::describe() const {
    std::ostringstream text;
    text << "job " << id << " state " << state << "\n" << describeStream(stream, output.size());
    text << "PAGE lines:";
    for (const auto& [page, copies] : pages) {
        text << " " << page << "x" << copies;
    }
    text << "; page log total " << pageLogTotal;
    text << "\nspooler log of the job (errors, information, warnings):\n";
    for (const std::string& line : log) {
        if (line.compare(0, 2, "D ") != 0) {
            text << "  " << line << "\n";
        }
    }
    return text.str();
}

// The cupsd directory sits inside the tree, so it is removed with the tree. tree_ is held by
// reference, so the tree must outlive this object.
PrivateCupsd::PrivateCupsd(const CupsTree& tree)
    : tree_(tree), dir_(tree.file("cupsd")), socket_(dir_ + "/cups.sock") {}

PrivateCupsd::~PrivateCupsd() {
    stop();
}

bool PrivateCupsd::writeConfiguration(std::string& error) {
    // The empty suffix creates dir_ itself first, so that the subdirectories have a parent.
    for (const char* sub : {"", "/root", "/spool", "/cache", "/state", "/log", "/out"}) {
        if (!makeDirectory(dir_ + sub, 0755)) {
            error = "cannot create " + dir_ + sub;
            return false;
        }
    }
    // Filters run as lp and keep their temporary files here.
    group* lp = ::getgrnam("lp");
    // Mode 01770 with owner root and group lp lets lp-run filters create files there. The sticky
    // bit keeps one user's files from being deleted by another.
    if (!makeDirectory(dir_ + "/tmp", 01770) || lp == nullptr ||
        ::chown((dir_ + "/tmp").c_str(), 0, lp->gr_gid) != 0) {
        error = "cannot create " + dir_ + "/tmp for group lp";
        return false;
    }
    // Listening only on the socket path means no network port is opened. The default policy allows
    // every operation without authentication.
    writeFile(dir_ + "/cupsd.conf", "Listen " + socket_ +
                                        "\n"
                                        "LogLevel debug\n"
                                        "MaxLogSize 0\n"
                                        "PageLogFormat %j %P %C\n"
                                        "Browsing No\n"
                                        "WebInterface No\n"
                                        "DefaultAuthType None\n"
                                        "JobKillDelay 10\n"
                                        "<Policy default>\n"
                                        "  <Limit All>\n"
                                        "    Order deny,allow\n"
                                        "  </Limit>\n"
                                        "</Policy>\n");
    writeFile(dir_ + "/cups-files.conf",
              "ServerRoot " + dir_ + "/root\nServerBin " + tree_.serverBin() + "\nDataDir " +
                  tree_.dataDir() + "\nRequestRoot " + dir_ + "/spool\nTempDir " + dir_ +
                  "/tmp\nCacheDir " + dir_ + "/cache\nStateDir " + dir_ + "/state\nErrorLog " +
                  dir_ + "/log/error_log\nAccessLog " + dir_ + "/log/access_log\nPageLog " + dir_ +
                  "/log/page_log\n"
                  "FileDevice Yes\nUser lp\nGroup lp\n"
                  "SystemGroup root\n");
    return true;
}

bool PrivateCupsd::start(std::string& error) {
    if (!tree_.ok()) {
        error = tree_.error();
        return false;
    }
    if (!writeConfiguration(error)) {
        return false;
    }
    const std::string conf = dir_ + "/cupsd.conf";
    const std::string files = dir_ + "/cups-files.conf";
    const std::string console = dir_ + "/cupsd.out";
    // The parent pid is recorded before fork, so the child can detect a parent that died before
    // prctl took effect.
    const pid_t parent = ::getpid();
    pid_t child = ::fork();
    if (child < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    if (child == 0) {
        // cupsd goes when the test process goes, however it ends.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the test process already ended, the death signal would never arrive, so the child
        // quits instead of leaving a stray cupsd.
        if (::getppid() != parent) {
            _exit(1);
        }
        // cupsd's console output goes to cupsd.out, which the start-up error messages quote.
        int out = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = ::open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0) {
            _exit(1);
        }
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::signal(SIGPIPE, SIG_DFL);
        ::execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(),
                static_cast<char*>(nullptr));
        // Reached only when exec fails. 127 is the usual exit code for a program that could not be
        // run.
        _exit(127);
    }
    pid_ = child;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // If the child has already exited, it has been reaped, and pid_ is cleared so that stop()
        // will not signal a reused pid.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error = "cupsd ended at start-up:\n" + readFile(console) +
                    readFile(dir_ + "/log/error_log");
            return false;
        }
        // The socket file can appear before the server answers, so readiness also needs lpstat -r
        // to report that the scheduler is running.
        if (::access(socket_.c_str(), F_OK) == 0 &&
            client("lpstat", {"-r"}).stdoutData.find("is running") != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // After 20 seconds without an answer, the server is stopped so that no unready cupsd is left
    // running.
    error = "cupsd did not answer on " + socket_ + ":\n" + readFile(console);
    stop();
    return false;
}

void PrivateCupsd::stop() {
    // Also covers a server that was never started or already stopped, so the destructor can call
    // this safely.
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    int status = 0;
    // Gives cupsd 15 seconds to exit after SIGTERM, polling every 50 ms, then kills it and reaps
    // it with a blocking wait.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    pid_ = -1;
}

ProcessResult PrivateCupsd::client(const std::string& program, std::vector<std::string> arguments) {
    // Builds "<program> -h <socket> <arguments...>", so every client reaches this server alone.
    std::vector<std::string> argv = {program, "-h", socket_};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProcessOptions options;
    options.timeoutSeconds = 60;
    // The client must not read the machine's own client.conf or lpoptions.
    options.environment["CUPS_SERVER"] = socket_;
    // With HOME set to dir_, a personal lpoptions file is looked up under dir_ instead of the
    // user's home.
    options.environment["HOME"] = dir_;
    return runProcess(program, argv, options);
}

std::string PrivateCupsd::outputPath(const std::string& queue) const {
    return dir_ + "/out/" + queue + ".prn";
}

bool PrivateCupsd::addQueue(const std::string& name, const std::string& flag,
                            const std::string& source, std::string& error) {
    // -E enables the queue and makes it accept jobs in the same lpadmin call.
    ProcessResult result =
        client("lpadmin", {"-p", name, "-E", "-v", "file://" + outputPath(name), flag, source});
    if (result.exitStatus != 0) {
        error = "lpadmin " + flag + " " + source + ": " + result.stderrData + result.stdoutData;
        return false;
    }
    return true;
}

bool PrivateCupsd::addQueueWithDevice(const std::string& name, const std::string& model,
                                      const std::string& deviceUri, std::string& error) {
    // A model beginning with "/" is taken as a PPD file (-P). Anything else, such as "everywhere",
    // is a model name (-m).
    const std::string flag = model.rfind('/', 0) == 0 ? "-P" : "-m";
    ProcessResult result = client("lpadmin", {"-p", name, "-E", "-v", deviceUri, flag, model});
    if (result.exitStatus != 0) {
        error = "lpadmin -m " + model + " -v " + deviceUri + ": " + result.stderrData +
                result.stdoutData;
        return false;
    }
    return true;
}

bool PrivateCupsd::addQueueWithPpd(const std::string& name, const std::string& ppd,
                                   std::string& error) {
    return addQueue(name, "-P", ppd, error);
}

bool PrivateCupsd::addQueueWithModel(const std::string& name, const std::string& model,
                                     std::string& error) {
    return addQueue(name, "-m", model, error);
}

int PrivateCupsd::submit(const std::string& queue, const std::string& file,
                         const std::vector<std::string>& options, int copies, std::string& error) {
    // -d, -n and each -o option come before the file, and the file goes last.
    std::vector<std::string> arguments = {"-d", queue, "-n", std::to_string(copies)};
    for (const std::string& option : options) {
        arguments.push_back("-o");
        arguments.push_back(option);
    }
    arguments.push_back(file);
    ProcessResult result = client("lp", arguments);
    // "request id is <queue>-<id> (1 file(s))"
    const std::string marker = "request id is " + queue + "-";
    const std::size_t at = result.stdoutData.find(marker);
    if (result.exitStatus != 0 || at == std::string::npos) {
        error = "lp: " + result.stdoutData + result.stderrData;
        return 0;
    }
    // atoi reads the digits right after the marker and stops at the following space, so "request
    // id is q-12 (1 file(s))" gives 12.
    return std::atoi(result.stdoutData.c_str() + at + marker.size());
}

int PrivateCupsd::jobState(int id) {
    // Connects to the socket path with no encryption: a blocking connection, one try, and a 5000
    // ms timeout.
    http_t* http = httpConnect2(socket_.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1,
                                5000, nullptr);
    if (http == nullptr) {
        return 0;
    }
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const std::string uri = "ipp://localhost/jobs/" + std::to_string(id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "job-state");
    int state = 0;
    // cupsDoRequest frees the request itself. Only the response is deleted here, and a failed
    // request leaves state at 0.
    if (ipp_t* response = cupsDoRequest(http, request, "/")) {
        if (ipp_attribute_t* attribute = ippFindAttribute(response, "job-state", IPP_TAG_ENUM)) {
            state = ippGetInteger(attribute, 0);
        }
        ippDelete(response);
    }
    httpClose(http);
    return state;
}

// Rereads the whole error log every 50 ms until the entry appears or the timeout passes. The job
// tag keeps a matching line from another job from counting.
bool PrivateCupsd::waitForLog(int id, const std::string& text, int timeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    const std::string entry = "[Job " + std::to_string(id) + "] " + text;
    while (std::chrono::steady_clock::now() < deadline) {
        if (readFile(dir_ + "/log/error_log").find(entry) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool PrivateCupsd::filtersEnded(int id) {
    // "[Job <id>] Started filter <path> (PID <n>)", later "[Job <id>] PID <n> (<path>) ..."
    const std::string tag = "[Job " + std::to_string(id) + "] ";
    std::vector<std::string> running;
    // Each run rereads the whole log. A filter pid is added when it starts and removed when a "PID
    // <n>" line reports it, so pids that never started are ignored.
    for (const std::string& entry : splitLines(readFile(dir_ + "/log/error_log"))) {
        const std::size_t at = entry.find(tag);
        if (at == std::string::npos) {
            continue;
        }
        const std::string text = entry.substr(at + tag.size());
        const std::size_t pid = text.find("(PID ");
        if (text.compare(0, 15, "Started filter ") == 0 && pid != std::string::npos) {
            // From "Started filter /x (PID 42)" this takes the text between "(PID " and ")",
            // giving "42".
            running.push_back(text.substr(pid + 5, text.find(')', pid) - pid - 5));
        } else if (text.compare(0, 4, "PID ") == 0) {
            // From "PID 42 (/x) exited ..." this takes the digits between "PID " and the next
            // space, giving "42".
            const std::string ended = text.substr(4, text.find(' ', 4) - 4);
            running.erase(std::remove(running.begin(), running.end(), ended), running.end());
        }
    }
    return running.empty();
}

JobOutcome PrivateCupsd::waitForJob(const std::string& queue, int id, int timeoutSeconds) {
    JobOutcome outcome;
    outcome.id = id;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        outcome.state = jobState(id);
        // IPP states 7 (canceled), 8 (aborted) and 9 (completed) are all final. A state of 0 from
        // a failed query keeps the loop polling until the deadline.
        if (outcome.state >= IPP_JSTATE_CANCELED) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A cancelled job is marked so at once; its filters may still be
    // finishing. The output is whole once every filter started has ended.
    while (!filtersEnded(id) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Read only after the filters have ended or the deadline passed. A job still running at the
    // deadline yields whatever partial file exists.
    outcome.output = readFile(outputPath(queue));
    outcome.stream = decode(outcome.output);

    // cupsd counts the PAGE lines into one page log line per job:
    // "<job> total <pages>" with the format the configuration sets.
    for (const std::string& line : splitLines(readFile(dir_ + "/log/page_log"))) {
        int job = 0, total = 0;
        // If several page log lines match this job, the last one wins. With no match, pageLogTotal
        // stays -1.
        if (std::sscanf(line.c_str(), "%d total %d", &job, &total) == 2 && job == id) {
            outcome.pageLogTotal = total;
        }
    }
    // Error log lines are "L [date] [Job <id>] text"; at debug level they
    // hold every status line the filters wrote, PAGE lines included.
    const std::string tag = "[Job " + std::to_string(id) + "] ";
    for (const std::string& entry : splitLines(readFile(dir_ + "/log/error_log"))) {
        const std::size_t at = entry.find(tag);
        if (at == std::string::npos) {
            continue;
        }
        const std::string text = entry.substr(at + tag.size());
        // Keeps the level letter and its space, such as "D " or "E ", in front of the text without
        // the date. describe and logged rely on this form.
        outcome.log.push_back(entry.substr(0, 2) + text);
        int page = 0, copies = 0;
        // Records each "PAGE: <page> <copies>" pair in log order. A PAGE line with other fields,
        // such as "PAGE: total 3", does not match and is skipped.
        if (std::sscanf(text.c_str(), "PAGE: %d %d", &page, &copies) == 2) {
            outcome.pages.emplace_back(page, copies);
        }
    }
    return outcome;
}

}  // namespace qvcups
