#include "printerapp/documents/DocumentPreparation.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "printerapp/driver/ToolRun.h"

namespace {

constexpr const char* kPdf = "application/pdf";
constexpr const char* kPostScript = "application/postscript";
// qpdf's exit status when it wrote its output but warned about the input.
constexpr int kQpdfWarnings = 3;
// Documents of more pages are not turned (every page gets a sheet of its own).
constexpr int kMaxPages = 10000;
// Page boxes beyond this (about 5 m a side) are taken as unreadable.
constexpr double kMaxPagePoints = 14400.0;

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
    size_t end = output.find_last_not_of("\r\n ");
    if (end == std::string::npos) return "no message";
    size_t start = output.find_last_of('\n', end);
    start = start == std::string::npos ? 0 : start + 1;
    return output.substr(start, end - start + 1);
}

bool qpdfSucceeded(const ToolResult& result) {
    return result.ran && (result.exitStatus == 0 || result.exitStatus == kQpdfWarnings);
}

}  // namespace

DocumentPreparation::~DocumentPreparation() {
    for (const std::string& path : temporaries_) ::unlink(path.c_str());
}

bool DocumentPreparation::makeTemporary(const std::string& like, std::string& path,
                                        std::string& error) {
    const size_t slash = like.find_last_of('/');
    const std::string directory = slash == std::string::npos ? "." : like.substr(0, slash);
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
    file_ = pdf;
    format_ = kPdf;
    return true;
}

bool DocumentPreparation::selectAndTurn(const Request& request,
                                        const std::function<bool()>& cancelled,
                                        std::string& error) {
    std::vector<std::string> arguments = {"qpdf", file_};
    if (request.firstPage > 0 || request.turnDegrees % 180 != 0) {
        const ToolResult count =
            runTool({"qpdf", "--show-npages", file_}, toolEnvironment(), cancelled);
        if (!qpdfSucceeded(count)) {
            error = "The document's pages cannot be counted: " +
                    (count.ran ? lastLine(count.output) : count.failure);
            return false;
        }
        pageCount_ = std::atoi(count.output.c_str());
    }
    selectedCount_ = pageCount_;
    if (request.firstPage > 0) {
        if (request.firstPage > pageCount_) {
            selectsNothing_ = true;
            return true;
        }
        const int last = std::min(request.lastPage, pageCount_);
        arguments.insert(
            arguments.end(),
            {"--pages", ".", std::to_string(request.firstPage) + "-" + std::to_string(last), "--"});
        selectedCount_ = last - request.firstPage + 1;
    }
    if (request.turnDegrees != 0) {
        arguments.push_back("--rotate=+" + std::to_string(request.turnDegrees));
    }
    std::string output;
    if (!makeTemporary(file_, output, error)) return false;
    arguments.push_back(output);
    const ToolResult result = runTool(arguments, toolEnvironment(), cancelled);
    if (!qpdfSucceeded(result)) {
        error = "The document's pages cannot be selected: " +
                (result.ran ? lastLine(result.output) : result.failure);
        return false;
    }
    file_ = output;
    return true;
}

bool DocumentPreparation::layOnSheets(const Request& request,
                                      const std::function<bool()>& cancelled, std::string& error) {
    if (selectedCount_ < 1 || selectedCount_ > kMaxPages || request.sheetWidthPoints < 1 ||
        request.sheetHeightPoints < 1) {
        error = "The document's pages cannot be turned: " + std::to_string(selectedCount_) +
                " pages (at most " + std::to_string(kMaxPages) + ")";
        return false;
    }
    std::string sheets, output;
    if (!makeTemporary(file_, sheets, error) || !makeTemporary(file_, output, error)) return false;
    char width[32], height[32];
    std::snprintf(width, sizeof(width), "-dDEVICEWIDTHPOINTS=%.2f", request.sheetWidthPoints);
    std::snprintf(height, sizeof(height), "-dDEVICEHEIGHTPOINTS=%.2f", request.sheetHeightPoints);
    const ToolResult blank =
        runTool({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", width, height,
                 "-dFIXEDMEDIA", "-sOutputFile=" + sheets, "-c",
                 std::to_string(selectedCount_) + " { showpage } repeat"},
                toolEnvironment(), cancelled);
    if (!blank.ran || blank.exitStatus != 0) {
        error = "The document's pages cannot be turned: " +
                (blank.ran ? lastLine(blank.output) : blank.failure);
        return false;
    }
    const ToolResult laid =
        runTool({"qpdf", sheets, "--overlay", file_, "--", output}, toolEnvironment(), cancelled);
    if (!qpdfSucceeded(laid)) {
        error = "The document's pages cannot be turned: " +
                (laid.ran ? lastLine(laid.output) : laid.failure);
        return false;
    }
    file_ = output;
    return true;
}

void DocumentPreparation::readFirstPageSize(const std::function<bool()>& cancelled) {
    const ToolResult info = runTool({"gs", "-q", "-dNODISPLAY", "-dSAFER", "-dBATCH", "-dNOPAUSE",
                                     "-dPDFINFO", "-dFirstPage=1", "-dLastPage=1", "-f", file_},
                                    toolEnvironment(), cancelled);
    if (!info.ran) return;
    const size_t at = info.output.find("Page 1 MediaBox:");
    if (at == std::string::npos) return;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int rotate = 0;
    if (std::sscanf(info.output.c_str() + at, "Page 1 MediaBox: [%lf %lf %lf %lf] Rotate = %d", &x0,
                    &y0, &x1, &y1, &rotate) < 4) {
        return;
    }
    double width = x1 > x0 ? x1 - x0 : x0 - x1;
    double height = y1 > y0 ? y1 - y0 : y0 - y1;
    if (width < 1 || height < 1 || width > kMaxPagePoints || height > kMaxPagePoints) return;
    if (((rotate % 180) + 180) % 180 == 90) std::swap(width, height);
    widthPoints_ = width;
    heightPoints_ = height;
}

bool DocumentPreparation::prepare(const Request& request, const std::function<bool()>& cancelled,
                                  std::string& error) {
    file_ = request.file;
    format_ = request.format;
    const bool changesPages = request.firstPage > 0 || request.turnDegrees != 0;
    if (!changesPages && !request.wantPageSize) return true;
    if (format_ == kPostScript && !toPdf(cancelled, error)) {
        // Reading the size alone is not worth failing a job for: the filter
        // prints the PostScript as it is and says what is wrong with it.
        if (!changesPages) {
            file_ = request.file;
            format_ = request.format;
            error.clear();
            return true;
        }
        return false;
    }
    if (format_ != kPdf) return true;
    if (changesPages && !selectAndTurn(request, cancelled, error)) return false;
    if (!selectsNothing_ && request.turnDegrees % 180 != 0 &&
        !layOnSheets(request, cancelled, error)) {
        return false;
    }
    if (request.wantPageSize && !selectsNothing_) readFirstPageSize(cancelled);
    return true;
}

bool DocumentPreparation::firstPageSize(double& widthPoints, double& heightPoints) const {
    if (widthPoints_ <= 0 || heightPoints_ <= 0) return false;
    widthPoints = widthPoints_;
    heightPoints = heightPoints_;
    return true;
}
