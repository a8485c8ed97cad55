#pragma once

// The printer application under test: qv-printer-app started on a private
// directory (state, spool, log) and a free localhost port, printing to a
// fake network printer that keeps the bytes of every connection. Jobs go in
// with ipptool; their state is read back over IPP.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/TestSupport.h"
#include "tools/decoder/StreamDecoder.h"

namespace qvapp {

// A TCP port nothing listens on at the moment.
int freeLocalPort();

// A raw-socket printer (port 9100 style) on 127.0.0.1: every connection is
// one job, kept whole once the sender closes it.
class FakeNetworkPrinter {
  public:
    FakeNetworkPrinter();
    ~FakeNetworkPrinter();
    FakeNetworkPrinter(const FakeNetworkPrinter&) = delete;
    FakeNetworkPrinter& operator=(const FakeNetworkPrinter&) = delete;

    bool ok() const { return listener_ >= 0; }
    std::string uri() const { return "socket://127.0.0.1:" + std::to_string(port_); }

    // Waits until `count` connections have closed; false on timeout.
    bool waitForJobs(std::size_t count, int timeoutSeconds);
    // The bytes of connection `index` (from 0), and when its last byte came.
    std::string job(std::size_t index);
    std::chrono::steady_clock::time_point lastByteTime(std::size_t index);
    std::size_t jobCount();

  private:
    void serve();

    struct Capture {
        std::string bytes;
        std::chrono::steady_clock::time_point lastByte;
        bool closed = false;
    };

    int listener_ = -1;
    int port_ = 0;
    int stopPipe_[2] = {-1, -1};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Capture> captures_;
};

// The print jobs in the bytes of one connection: PAPPL keeps the device open
// while more jobs wait, so one connection may carry several, each beginning
// with the driver's universal exit language and PJL comment.
std::vector<std::string> splitPrintJobs(const std::string& bytes);

// The attribute lines of "ipptool -v" output: name -> (syntax, value), each
// line kept, so a repeated attribute shows as two entries.
std::multimap<std::string, std::pair<std::string, std::string>> ippLines(
    const std::string& ipptoolOutput);

// IPP job states.
constexpr int kJobPending = 3;
constexpr int kJobCanceled = 7;
constexpr int kJobAborted = 8;
constexpr int kJobCompleted = 9;

// A print stream read back with the project's decoder.
qvpdl::DecodeResult decode(const std::string& bytes);

// The state of a job as the application reports it.
struct AppJob {
    int id = 0;
    int state = 0;  // 3 pending ... 7 canceled, 8 aborted, 9 completed
    std::string message;
    std::vector<std::string> reasons;
    int impressions = 0;

    std::string describe() const;
};

// One IPP attribute for ipptool: "ATTR <syntax> <name> <value>".
struct IppAttribute {
    std::string syntax;  // keyword, integer, boolean, enum, name, resolution
    std::string name;
    std::string value;
};

class PrinterApp {
  public:
    // extraOptions: more "-o name=value" server options.
    explicit PrinterApp(std::vector<std::string> extraOptions = {});
    ~PrinterApp();
    PrinterApp(const PrinterApp&) = delete;
    PrinterApp& operator=(const PrinterApp&) = delete;

    // Starts the server and waits until it answers on its port.
    bool start(std::string& error);
    // SIGTERM; true when the server ended by itself within the stop timeout
    // (else it is killed).
    bool stop();
    // SIGKILL, as a crash would end it.
    void kill();
    bool running();

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    std::string printerUri(const std::string& printer) const {
        return "ipp://127.0.0.1:" + std::to_string(port_) + "/ipp/print/" + printer;
    }
    std::string webUrl(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    const std::string& dir() const { return dir_.path(); }
    std::string log() const;

    // "qv-printer-app add" with the qvpdl driver.
    bool addPrinter(const std::string& name, const std::string& deviceUri, std::string& error);

    // The server's instance directory (STATE_DIRECTORY): state, TLS, control socket.
    std::string stateDirectory() const { return dir_.file("state"); }
    // A client subcommand ("add", "delete", "status", ...) talking to this
    // server through its control socket, run after `prefix` (e.g. setpriv).
    qvtest::ProcessResult subcommand(const std::vector<std::string>& arguments,
                                     const std::vector<std::string>& prefix = {});

    // ipptool with a Print-Job of `file`; the job id, 0 with `error` on failure.
    // A "job-name" among `attributes` names the job (else "app test").
    int printFile(const std::string& printer, const std::string& file, const std::string& format,
                  const std::vector<IppAttribute>& attributes, std::string& error);
    AppJob jobState(const std::string& printer, int id);
    // Waits for the job to end (canceled, aborted or completed).
    AppJob waitForJob(const std::string& printer, int id, int timeoutSeconds = 120);
    // The id of a job not yet completed, 0 when there is none.
    int activeJob(const std::string& printer);
    bool cancelJob(const std::string& printer, int id);

    // ipptool against a printer URI: "-I -t [-f file] uri test..."
    qvtest::ProcessResult ipptool(const std::vector<std::string>& arguments);

  private:
    std::vector<std::string> extraOptions_;
    qvtest::TempDir dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// CUPS's IPP Everywhere test files copied into `suite`, beside their sample
// files: empty ones for the tests the printer skips (ipptool stops at the
// first one missing, even in a test it would skip), real 600 dpi 8-bit gray
// pages for those it prints. False with `error` when that fails.
bool prepareIppEverywhere(const std::string& suite, std::string& error);

// Test documents with the squares of qvcups::squaresPostScript (PDF: qvcups::writePdf).
// The pages rendered by Ghostscript as 8-bit gray raster on `paper` ("a4",
// "letter" or "4x6" inches) at `dpi`: device "pwgraster" (PWG raster) or
// "urf" (Apple raster).
bool writeSquaresRaster(const std::string& device, const std::string& path, int pages,
                        std::string& error, const std::string& paper = "a4", int dpi = 600);
// One page as a gray image at 150 dpi: device "jpeggray" (JPEG) or "pnggray" (PNG).
bool writeSquaresImage(const std::string& device, const std::string& path, std::string& error);

}  // namespace qvapp
