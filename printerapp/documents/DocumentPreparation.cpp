/*
 * Makes a job's PDF or PostScript document ready for the filter and, when asked, learns its first
 * page's size. prepare chooses the path: with no page change it only measures, a PDF in process
 * and PostScript by measurePostScript, and with a page range or a turn PostScript is made PDF by
 * toPdf and then preparePdf selects, turns and rewrites it. Each file written goes into
 * temporaries_ and is removed by the destructor, so file() must not be used once the object is
 * gone.
 */
#include "printerapp/documents/DocumentPreparation.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "printerapp/documents/PdfPages.h"
#include "printerapp/documents/PostScriptMedia.h"
#include "printerapp/driver/ToolRun.h"

namespace {

// Compared with format_ as text, so a request naming any other format passes through prepare
// untouched.
constexpr const char* kPdf = "application/pdf";
constexpr const char* kPostScript = "application/postscript";
// What Ghostscript prints before the first page's size.
constexpr const char* kPageSizeLine = "QV-PAGE-SIZE: ";

// Ghostscript gets only these four variables from the app's environment, and a default PATH when
// the app has none, so that "gs" can still be found.
std::vector<std::string> toolEnvironment() {
    std::vector<std::string> environment;
    for (const char* name : {"PATH", "TMPDIR", "LANG", "LC_ALL"}) {
        if (const char* value = std::getenv(name)) {
            environment.push_back(std::string(name) + "=" + value);
        }
    }
    if (!std::getenv("PATH")) environment.emplace_back("PATH=/usr/local/bin:/usr/bin:/bin");
    return environment;
}

// The last line a tool wrote, for a message.
std::string lastLine(const std::string& output) {
    // Trailing newlines and spaces are skipped first: for "ok\nerror: x\n" end falls on the "x",
    // start just after the second-to-last newline, giving "error: x".
    size_t end = output.find_last_not_of("\r\n ");
    if (end == std::string::npos) return "no message";
    size_t start = output.find_last_of('\n', end);
    start = start == std::string::npos ? 0 : start + 1;
    return output.substr(start, end - start + 1);
}

}  // namespace

// Removes every file made by makeTemporary, the one file() may name included.
DocumentPreparation::~DocumentPreparation() {
    for (const std::string& path : temporaries_) ::unlink(path.c_str());
}

bool DocumentPreparation::makeTemporary(const std::string& like, std::string& path,
                                        std::string& error) {
    const size_t slash = like.find_last_of('/');
    const std::string directory = slash == std::string::npos ? "." : like.substr(0, slash);
    // The file goes beside `like` rather than in a shared temporary directory; the four-character
    // ".pdf" suffix is why mkstemps is told 4.
    std::string pattern = directory + "/qv-prepared-XXXXXX.pdf";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemps(name.data(), 4);
    if (fd < 0) {
        error = "cannot make a temporary file in " + directory + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    path = name.data();
    temporaries_.push_back(path);
    return true;
}

bool DocumentPreparation::toPdf(const std::function<bool()>& cancelled, std::string& error) {
    std::string pdf;
    if (!makeTemporary(file_, pdf, error)) return false;
    const ToolResult result = runTool({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE",
                                       "-sDEVICE=pdfwrite", "-sOutputFile=" + pdf, "-f", file_},
                                      toolEnvironment(), cancelled);
    if (!result.ran || result.exitStatus != 0) {
        error = "The PostScript document cannot be read: " +
                (result.ran ? lastLine(result.output) : result.failure);
        return false;
    }
    // From here the filter reads the converted PDF, and prepare passes it on to preparePdf.
    file_ = pdf;
    format_ = kPdf;
    return true;
}

void DocumentPreparation::keepPageSize(double widthPoints, double heightPoints) {
    // A size under one point or beyond the PDF limit is dropped and any earlier size kept; with
    // none kept, both stay 0 and firstPageSize reports unknown.
    if (widthPoints < 1 || heightPoints < 1 || widthPoints > PdfLimits::kMaxPagePoints ||
        heightPoints > PdfLimits::kMaxPagePoints) {
        return;
    }
    widthPoints_ = widthPoints;
    heightPoints_ = heightPoints;
}

// A PostScript page's size is known for sure only by running the program: its
// text says it for most documents, and Ghostscript runs only the rest, up to
// its first page and without drawing it (the null device).
void DocumentPreparation::measurePostScript(const std::function<bool()>& cancelled) {
    double width = 0, height = 0;
    if (postScriptPageSize(file_, width, height)) {
        keepPageSize(width, height);
        return;
    }
    // At the first page's end (a reason other than 2, device deactivation) the EndPage procedure
    // prints the marker and the page device's PageSize, then quits; it returns false, so nothing
    // is output. Any failure leaves the size unknown without failing the job.
    const ToolResult info =
        runTool({"gs", "-q", "-dNODISPLAY", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-c",
                 std::string("<< /EndPage { exch pop 2 ne { (") + kPageSizeLine +
                     ") print currentpagedevice /PageSize get { =only ( ) print } forall "
                     "flush quit } if false } >> setpagedevice",
                 "-f", file_},
                toolEnvironment(), cancelled);
    if (!info.ran) return;
    const size_t at = info.output.find(kPageSizeLine);
    if (at == std::string::npos) return;
    if (std::sscanf(info.output.c_str() + at + std::strlen(kPageSizeLine), "%lf %lf", &width,
                    &height) == 2) {
        keepPageSize(width, height);
    }
}

bool DocumentPreparation::preparePdf(const Request& request, const std::function<bool()>& cancelled,
                                     std::string& error) {
    // When true, the page range or turn needs the PDF rewritten, so reading it is no longer
    // optional.
    const bool changesPages = request.firstPage > 0 || request.turnDegrees != 0;
    PdfPages pdf;
    if (!pdf.open(file_, cancelled, error)) {
        // Reading the size alone is not worth failing a job for: the filter
        // prints the document as well as it goes and says what is wrong.
        if (changesPages) return false;
        error.clear();
        return true;
    }
    pageCount_ = pdf.pageCount();
    double width = 0, height = 0;
    if (!changesPages) {
        if (pdf.firstPageSize(width, height)) keepPageSize(width, height);
        return true;
    }
    // With no range the whole document is kept. Firstpage 3 and lastPage 10 on a 5-page PDF select
    // pages 3 to 5.
    const int first = request.firstPage > 0 ? request.firstPage : 1;
    const int last = request.firstPage > 0 ? std::min(request.lastPage, pageCount_) : pageCount_;
    if (first > pageCount_) {
        // Not an error: the job succeeds with nothing to print, and the caller checks
        // selectsNothing().
        selectsNothing_ = true;
        return true;
    }
    // 90 and 270 give a quarter turn, which needs a sheet; 180 leaves the page shape unchanged.
    const bool quarterTurn = request.turnDegrees % 180 != 0;
    if (quarterTurn && (request.sheetWidthPoints < 1 || request.sheetHeightPoints < 1 ||
                        request.sheetWidthPoints > PdfLimits::kMaxPagePoints ||
                        request.sheetHeightPoints > PdfLimits::kMaxPagePoints)) {
        error = "The document's pages cannot be turned: no sheet to lay them on";
        return false;
    }
    std::string output;
    if (!pdf.selectAndTurn(first, last, request.turnDegrees, error) ||
        (quarterTurn &&
         !pdf.layOnSheets(request.sheetWidthPoints, request.sheetHeightPoints, error)) ||
        !makeTemporary(file_, output, error) || !pdf.write(output, error)) {
        return false;
    }
    file_ = output;
    // Read after the rewrite, so the size is that of the turned or laid page the filter will
    // render.
    if (request.wantPageSize && pdf.firstPageSize(width, height)) keepPageSize(width, height);
    return true;
}

bool DocumentPreparation::prepare(const Request& request, const std::function<bool()>& cancelled,
                                  std::string& error) {
    file_ = request.file;
    format_ = request.format;
    const bool changesPages = request.firstPage > 0 || request.turnDegrees != 0;
    // Most jobs stop here, leaving file() as the client's own file.
    if (!changesPages && !request.wantPageSize) return true;
    if (format_ == kPostScript) {
        // Made PDF only to have its pages selected or turned.
        if (!changesPages) {
            measurePostScript(cancelled);
            return true;
        }
        if (!toPdf(cancelled, error)) return false;
    }
    if (format_ != kPdf) return true;
    return preparePdf(request, cancelled, error);
}

bool DocumentPreparation::firstPageSize(double& widthPoints, double& heightPoints) const {
    if (widthPoints_ <= 0 || heightPoints_ <= 0) return false;
    widthPoints = widthPoints_;
    heightPoints = heightPoints_;
    return true;
}
