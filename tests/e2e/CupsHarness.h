#pragma once

// Runs the filter inside real CUPS: cupsfilter with a shipped PPD, and a cupsd
// of its own (private configuration, a domain socket and no network, queues
// printing to files) fed with lp and cancel. Outputs are read back with the
// stream decoder; the spooler's page log and error log give the filter's
// PAGE, INFO and ERROR lines.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"
#include "tools/decoder/StreamDecoder.h"

namespace qvcups {

// True when the CUPS programs these tests run are installed.
bool cupsAvailable(std::string& missing);

// The shipped PPD of one model, in the source tree.
std::string shippedPpd(const std::string& name);

// Test documents. Page k (from 1) of an A4 document carries one black
// square of 100 points whose left edge is 72 + 40 (k - 1) points from the
// sheet's left edge and whose top is 100 points below the sheet's top, so
// every page shows where it went.
std::string squaresPostScript(int pages);
// Writes the document as PostScript, or as PDF through Ghostscript; false with
// the reason in `error` when Ghostscript fails.
bool writePostScript(const std::string& path, int pages);
bool writePdf(const std::string& path, int pages, std::string& error);
// A CUPS raster file of `pages` A4 600 dpi gray pages with the same squares,
// written by qv-rastergen.
bool writeRaster(const std::string& path, int pages, std::string& error);
// Where page k's square lands on a printed A4 page in normal print: 600 dpi,
// less the shipped PPD's 100-pixel margins.
qvpdl::Rect printedSquare(int page);
// True when the page's ink is that square, give or take a few pixels.
bool showsSquare(const qvpdl::Page& page, int number, std::string& why);

// A private CUPS tree: a server directory holding the system's filters,
// backends and helpers beside a copy of a filter build (cupsd runs only
// root-owned filters nobody else can change), a data directory whose models
// are the system's plus the given extra ones, and a cups-files.conf naming
// both. Everything lives in one directory under /tmp, removed at the end.
class CupsTree {
  public:
    // filterPath: the qv_rastertogdi to install; extraModels: a directory
    // placed at model/<its name> in the data directory (none when empty).
    explicit CupsTree(const std::string& filterPath, const std::string& extraModels = "");
    ~CupsTree();
    CupsTree(const CupsTree&) = delete;
    CupsTree& operator=(const CupsTree&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::string serverBin() const { return file("serverbin"); }
    std::string dataDir() const { return file("data"); }
    // The cups-files.conf cupsfilter reads (-c).
    std::string filesConf() const { return file("cupsfilter-files.conf"); }

  private:
    bool build(const std::string& filterPath, const std::string& extraModels);

    std::string path_;
    std::string error_;
};

// The filter's fixed files in /tmp. A spooler runs the filter as user lp, so
// these are removed before and after: files left by a run as another user
// would keep the next run from opening them.
class FixedTmpFiles {
  public:
    FixedTmpFiles();
    ~FixedTmpFiles();
    FixedTmpFiles(const FixedTmpFiles&) = delete;
    FixedTmpFiles& operator=(const FixedTmpFiles&) = delete;

    // The filter's own log of the last run, empty when there is none.
    std::string filterLog() const;

  private:
    static void remove();
};

// What a run of a filter chain left behind.
struct ChainOutcome {
    qvtest::ProcessResult process;  // cupsfilter's exit status and streams
    std::string output;             // the print stream
    qvpdl::DecodeResult stream;
    std::vector<std::string> filters;      // filter names in the order started
    std::vector<std::string> statusLines;  // PAGE and ERROR lines of the chain

    std::string describe() const;
};

// cupsfilter with the PPD and options (name=value each) on a file, to the
// printer's own format, through the PPD's filter lines.
ChainOutcome runCupsfilter(const CupsTree& tree, const std::string& ppd, const std::string& input,
                           const std::vector<std::string>& options, int copies = 1);

// A job as the spooler saw it.
struct JobOutcome {
    int id = 0;
    int state = 0;  // IPP job-state: 9 completed, 7 canceled, 8 aborted
    std::string output;
    qvpdl::DecodeResult stream;
    // The filter's PAGE lines as the spooler received them: {page, copies}.
    std::vector<std::pair<int, int>> pages;
    // The job's page count in the spooler's page log, -1 when it has none.
    int pageLogTotal = -1;
    // The error log lines of the job, without the date.
    std::vector<std::string> log;

    bool logged(const std::string& text) const;
    std::string describe() const;
};

// cupsd on a private configuration, listening only on a socket in its
// directory, allowing everything to local clients, with file devices. It is
// stopped when the object goes away, and also if the test process dies.
class PrivateCupsd {
  public:
    explicit PrivateCupsd(const CupsTree& tree);
    ~PrivateCupsd();
    PrivateCupsd(const PrivateCupsd&) = delete;
    PrivateCupsd& operator=(const PrivateCupsd&) = delete;

    bool start(std::string& error);
    void stop();
    const std::string& socket() const { return socket_; }

    // A queue printing to <tree>/out/<name>.prn, created with lpadmin from a
    // PPD file (-P) or a model name (-m) as the README shows.
    bool addQueueWithPpd(const std::string& name, const std::string& ppd, std::string& error);
    bool addQueueWithModel(const std::string& name, const std::string& model, std::string& error);
    std::string outputPath(const std::string& queue) const;
    // A queue on any device, from a model name or (an absolute path) a PPD
    // file: "everywhere" with an ipp:// URI makes a driverless queue.
    bool addQueueWithDevice(const std::string& name, const std::string& model,
                            const std::string& deviceUri, std::string& error);

    // Runs a CUPS client (lp, lpstat, lpinfo, lpadmin, cancel) against this
    // server: "-h <socket>" goes after the program name.
    qvtest::ProcessResult client(const std::string& program, std::vector<std::string> arguments);

    // lp -d queue -n copies -o option... file; the job id, 0 on failure.
    int submit(const std::string& queue, const std::string& file,
               const std::vector<std::string>& options, int copies, std::string& error);
    // The IPP job-state of a job (3 pending ... 9 completed), 0 when unknown.
    int jobState(int id);
    // Waits until the job has ended, then collects what it left.
    JobOutcome waitForJob(const std::string& queue, int id, int timeoutSeconds = 90);
    // True once the spooler has logged `text` for the job.
    bool waitForLog(int id, const std::string& text, int timeoutSeconds);

  private:
    bool writeConfiguration(std::string& error);
    // True when every filter the job started has ended, as the log says.
    bool filtersEnded(int id);
    bool addQueue(const std::string& name, const std::string& flag, const std::string& source,
                  std::string& error);

    const CupsTree& tree_;
    std::string dir_;
    std::string socket_;
    pid_t pid_ = -1;
};

// The base of tests that print the squares documents through CUPS: a private
// CUPS tree with the built filter, the fixed /tmp files kept aside, and in the
// tree a PDF of 4 pages, PostScript of 3 and a raster file of 2. Skips the
// test when CUPS is not installed.
class CupsDocumentsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string missing;
        if (!cupsAvailable(missing)) {
            GTEST_SKIP() << missing << " is not installed (scripts/setup.sh installs it)";
        }
        ASSERT_TRUE(tree_.ok()) << tree_.error();
        std::string error;
        ASSERT_TRUE(writePdf(pdf_, 4, error)) << error;
        writePostScript(postScript_, 3);
        ASSERT_TRUE(writeRaster(raster_, 2, error)) << error;
    }

    FixedTmpFiles fixedFiles_;
    CupsTree tree_{QV_FILTER_PATH};
    std::string pdf_ = tree_.file("squares.pdf");
    std::string postScript_ = tree_.file("squares.ps");
    std::string raster_ = tree_.file("squares.ras");
};

}  // namespace qvcups
