#include "render/GsWrapper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/Logger.h"
#include "common/ProcessManager.h"

std::string GsWrapper::gsCommand_;
const std::string GsWrapper::pdfToRasterProcessName_ = "PdfToRaster";

namespace {

// CUPS raster colour spaces the driver reads.
constexpr int kColorSpaceK = 3;
constexpr int kColorSpaceCmyk = 6;
// How Ghostscript begins a line about a fault in the document: its PDF
// interpreter indents and stars the line, its PostScript one does not.
constexpr const char* kGsErrorMarks[] = {"**** Error: ", "Error: "};
// From Ghostscript 10.05 on, the PDF interpreter names the faults of a
// document it still draws only at the end, one per line, each indented by a
// tab, after this line (and only when it is not quiet). A list of warnings
// may follow, which is not about missing content.
constexpr const char* kGsErrorSummary =
    "The following errors were encountered at least once while processing this file:";

void writeToStandardError(const char* text) {
    ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

}  // namespace

std::string GsWrapper::quoteForShell(std::string const& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += "'";
    return quoted;
}

std::string GsWrapper::inputArgument(std::string const& filePath) {
    if (filePath == "stdin") {
        return "-_";
    }
    // Ghostscript reads a leading '-' as a switch, '@' as an argument file and
    // '%' as a device name; "./" makes such a relative name a plain file again.
    if (!filePath.empty() && std::strchr("-@%", filePath.front()) != nullptr) {
        return quoteForShell("./" + filePath);
    }
    return quoteForShell(filePath);
}

void GsWrapper::buildGsCommand(PrintJob const& job) {
    Logger::instance().info("Start build gs command");
    int const dpi = job.resolution == Resolution::Dpi600 ? 600 : 1200;
    // Colour is rendered as 8-bit CMYK, which the driver reads and merges to
    // gray; RGB would be refused and print as blank paper.
    int const colorSpace = job.renderMode == RenderMode::Gray ? kColorSpaceK : kColorSpaceCmyk;

    // Not quiet: Ghostscript 10.05 then keeps silent about a damaged PDF.
    // Its routine messages go to its standard error with the rest.
    std::string command =
        "gs -dSAFER -dNOPAUSE -dBATCH -dNOINTERPOLATE -dNOMEDIAATTRS -dShowAcroForm "
        "-sstdout=%stderr";
    command += " -sDEVICE=cups -r";
    command += std::to_string(dpi);
    command += "x";
    command += std::to_string(dpi);
    command += " -dcupsBitsPerColor=8 -dcupsColorOrder=0 ";
    command += "-dcupsColorSpace=";
    command += std::to_string(colorSpace);
    command += " -sOutputFile=%stdout -f ";
    command += inputArgument(job.filePath);
    gsCommand_ = command;
    Logger::instance().info("Build gs command: %s", gsCommand_.c_str());
}

bool GsWrapper::pdfToRasterAsyc(PrintJob& job) {
    buildGsCommand(job);
    FILE* output = nullptr;
    if (!ProcessManager::instance().createProcess(pdfToRasterProcessName_, runGsCommand, nullptr,
                                                  &output)) {
        Logger::instance().error("Create process %s failed", pdfToRasterProcessName_.c_str());
        return false;
    }
    if (output == nullptr) {
        Logger::instance().error("Process created but output stream is null");
        return false;
    }
    job.inputStream = output;
    return true;
}

bool GsWrapper::runGsCommand(FILE* in, FILE* out) {
    writeToStandardError("Child process started for gs command\n");
    if (in != nullptr && ::dup2(::fileno(in), STDIN_FILENO) < 0) {
        writeToStandardError("dup2 stdin failed\n");
        ::_exit(1);
    }
    if (out != nullptr && ::dup2(::fileno(out), STDOUT_FILENO) < 0) {
        writeToStandardError("dup2 stdout failed\n");
        ::_exit(1);
    }
    writeToStandardError("Starting gs command execution\n");
    ::execl("/bin/bash", "bash", "-c", gsCommand_.c_str(), static_cast<char*>(nullptr));
    writeToStandardError("execl failed\n");
    ::_exit(1);
}

void GsWrapper::wait() {
    ProcessManager::instance().wait(pdfToRasterProcessName_);
}

std::string GsWrapper::drawingError() {
    // The child's standard error, written by this user only.
    const int fd = ::open(ProcessManager::kChildErrorLogPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    std::FILE* log = fd < 0 ? nullptr : ::fdopen(fd, "r");
    if (log == nullptr) {
        if (fd >= 0) ::close(fd);
        return "";
    }
    struct stat status = {};
    std::string error;
    if (::fstat(::fileno(log), &status) == 0 && S_ISREG(status.st_mode) &&
        status.st_uid == ::geteuid()) {
        char line[512];
        bool inSummary = false;
        while (error.empty() && std::fgets(line, sizeof line, log) != nullptr) {
            const char* text = line + std::strspn(line, " ");
            if (inSummary && line[0] == '\t') {
                error = line + std::strspn(line, "\t ");
            }
            inSummary = std::strncmp(line, kGsErrorSummary, std::strlen(kGsErrorSummary)) == 0;
            for (const char* mark : kGsErrorMarks) {
                if (std::strncmp(text, mark, std::strlen(mark)) == 0) {
                    error = text + std::strlen(mark);
                    break;
                }
            }
            while (!error.empty() &&
                   (error.back() == '\n' || error.back() == ' ' || error.back() == '\t')) {
                error.pop_back();
            }
        }
    }
    std::fclose(log);
    if (!error.empty()) {
        Logger::instance().warning("Ghostscript reported: %s", error.c_str());
    }
    return error;
}
