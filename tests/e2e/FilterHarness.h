#pragma once

// Runs the built filter the way the spooler does (printer, job, user, title,
// copies, options and an optional file; PPD in the environment), each run
// with its own /tmp, and reads back what it wrote: exit status, the log and
// the print stream decoded into page bitmaps.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"
#include "tools/decoder/StreamDecoder.h"
#include "tools/raster/RasterWriter.h"

namespace qve2e {

// Raster geometry of an A4 page at 600 dpi as Ghostscript renders it, and the
// part of it the printer prints with the shipped PPD's margins (100 pixels on
// every side): pages are cropped by 100 pixels on each edge and the printed
// raster is padded to whole 32-byte rows and 128-row bands.
constexpr int kA4Width = 4960;
constexpr int kA4Height = 7015;
constexpr int kMargin = 100;
constexpr int kA4PrintableWidth = kA4Width - 2 * kMargin;    // 4760
constexpr int kA4PrintableHeight = kA4Height - 2 * kMargin;  // 6815

std::string shippedPpd();
// The shipped PDF model: its filter line takes PDF, so the filter has
// Ghostscript render the job first.
std::string shippedPdfPpd();

// The raster stream libcups's writer makes for `document`.
std::string rasterStream(const RasterDocument& document);
// An A4 600 dpi gray page with the given marks.
RasterPage a4Page(std::vector<RasterMark> marks = {});
// A PDF of `postScript` rendered by Ghostscript's pdfwrite device.
std::string pdfFromPostScript(const std::string& postScript);

// Every run has a /tmp of its own: files the filter is to read (a PPD, an
// input file) are placed there through FilterRequest::tmpFiles and named by
// their path inside it, "/tmp/<name>".
struct FilterRequest {
    std::string copies = "1";                     // the fifth argument
    std::string options;                          // the sixth argument
    std::string ppd;                              // empty: the shipped PPD
    std::map<std::string, std::string> tmpFiles;  // name -> contents, put in the run's /tmp
    std::optional<std::string> file;              // the seventh argument
    std::string stdinData;
    std::string stdinPath;  // when set, standard input is this file (a FIFO, say)
    std::string tmpDir;     // when set, the run's /tmp (else a fresh directory)
    std::map<std::string, std::optional<std::string>> environment;
    int timeoutSeconds = 120;
    // Standard output is closed after this many bytes when not negative.
    long stdoutLimit = -1;
    // The filter's address space in bytes (RLIMIT_AS) when not 0.
    size_t addressSpaceLimit = 0;
};

struct FilterOutcome {
    qvtest::ProcessResult process;
    std::vector<std::string> messages;  // log lines without their timestamp
    std::string rendererLog;            // the run's /tmp/qv_gs.log, if any
    qvpdl::DecodeResult stream;
    // Paths (relative to the run's /tmp, sorted) of the files and folders
    // left there when the filter ended, those the request put there included.
    std::vector<std::string> tmpEntries;

    // True when a log line equals "[Level] text".
    bool logged(const std::string& line) const;
    int countLogged(const std::string& line) const;
    // Log lines that begin with `prefix`.
    std::vector<std::string> loggedWith(const std::string& prefix) const;
    const qvpdl::Page& page(size_t index) const { return stream.pages.at(index); }
    // Everything a test failure message needs.
    std::string describe() const;
};

FilterOutcome runFilter(const FilterRequest& request);

// The region of a printed page where a mark at (x, y, width, height) of an
// A4 raster page lands in normal print without turns: cropped by the margins.
qvpdl::Rect printedA4(int x, int y, int width, int height);

}  // namespace qve2e
