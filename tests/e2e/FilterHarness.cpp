/*
 * Builds inputs for end-to-end runs of the filter and runs it the way the spooler would. runFilter
 * assembles the spooler-style argument list and writes the requested files into a per-run tmp
 * directory. It then starts the filter with PPD set in its environment and a private /tmp.
 * Afterwards it gathers the log, the renderer log, a sorted listing of what is left in that /tmp,
 * and the decoded print stream into a FilterOutcome, whose methods then query the collected log
 * lines.
 */
#include "tests/e2e/FilterHarness.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace qve2e {

std::string shippedPpd() {
    return std::string(QV_SOURCE_DIR) + "/ppd/qv_rastertogdi.ppd";
}

std::string shippedPdfPpd() {
    return std::string(QV_SOURCE_DIR) + "/ppd/qv_rastertogdi-pdf.ppd";
}

// A writer failure becomes an exception, so a test cannot carry on with empty input.
std::string rasterStream(const RasterDocument& document) {
    qvtest::TempDir dir;
    const std::string path = dir.file("page.ras");
    std::string error;
    if (!writeRasterFile(path, document, error)) {
        throw std::runtime_error("raster writer: " + error);
    }
    return qvtest::readFile(path);
}

RasterPage a4Page(std::vector<RasterMark> marks) {
    RasterPage page;
    page.width = kA4Width;
    page.height = kA4Height;
    page.marks = std::move(marks);
    return page;
}

// A non-zero Ghostscript exit throws with its stderr; otherwise the bytes pdfwrite produced are
// returned.
std::string pdfFromPostScript(const std::string& postScript) {
    qvtest::TempDir dir;
    const std::string input = dir.file("document.ps");
    const std::string output = dir.file("document.pdf");
    qvtest::writeFile(input, postScript);
    const qvtest::ProcessResult gs =
        qvtest::runProcess("gs", {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE",
                                  "-sDEVICE=pdfwrite", "-sOutputFile=" + output, input});
    if (gs.exitStatus != 0) {
        throw std::runtime_error("gs pdfwrite failed: " + gs.stderrData);
    }
    return qvtest::readFile(output);
}

bool FilterOutcome::logged(const std::string& line) const {
    return countLogged(line) > 0;
}

// Only whole-line equality counts, so a line that merely begins with `line` is not matched.
int FilterOutcome::countLogged(const std::string& line) const {
    return static_cast<int>(std::count(messages.begin(), messages.end(), line));
}

std::vector<std::string> FilterOutcome::loggedWith(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& message : messages) {
        // A message shorter than the prefix compares unequal and is skipped; an empty prefix
        // returns every message.
        if (message.compare(0, prefix.size(), prefix) == 0) {
            found.push_back(message);
        }
    }
    return found;
}

std::string FilterOutcome::describe() const {
    std::ostringstream text;
    text << "exit status " << process.exitStatus << ", signal " << process.termSignal
         << (process.timedOut ? ", timed out" : "") << ", " << process.stdoutData.size()
         << " bytes of print data, " << stream.pages.size() << " pages decoded";
    // A stream error is reported only when decoding failed on data that was not empty.
    if (!stream.ok && !stream.empty) {
        text << ", stream error: " << stream.errorLine();
    }
    text << "\nstderr:\n" << process.stderrData << "\nlog:\n";
    for (const std::string& message : messages) {
        // Debug lines are left out to keep failure messages short.
        if (message.compare(0, 8, "[Debug] ") != 0) {
            text << "  " << message << "\n";
        }
    }
    return text.str();
}

FilterOutcome runFilter(const FilterRequest& request) {
    qvtest::TempDir ownTmp;
    // A caller's tmpDir is used as it is; otherwise ownTmp is the run's /tmp.
    const std::string tmpDir = request.tmpDir.empty() ? ownTmp.path() : request.tmpDir;
    // The arguments are printer, job 42, user, title, copies and options; the file becomes the
    // seventh only when set.
    std::vector<std::string> argv = {"qv-test-printer", "42",           "tester",
                                     "e2e job",         request.copies, request.options};
    if (request.file) {
        argv.push_back(*request.file);
    }
    for (const auto& [name, contents] : request.tmpFiles) {
        qvtest::writeFile(tmpDir + "/" + name, contents);
    }
    qvtest::ProcessOptions options;
    options.stdinData = request.stdinData;
    options.stdinPath = request.stdinPath;
    options.environment = request.environment;
    // Assigned after copying the environment, so this PPD overrides any PPD entry in
    // request.environment.
    options.environment["PPD"] = request.ppd.empty() ? shippedPpd() : request.ppd;
    options.privateTmp = tmpDir;
    options.timeoutSeconds = request.timeoutSeconds;
    options.stdoutLimit = request.stdoutLimit;
    options.addressSpaceLimit = request.addressSpaceLimit;

    FilterOutcome outcome;
    outcome.process = qvtest::runProcess(QV_FILTER_PATH, argv, options);
    // The log, renderer log and listing below are read from the private /tmp, so a run without one
    // is an error.
    if (!outcome.process.privateTmpUsed) {
        throw std::runtime_error("the filter could not be given a private /tmp: " +
                                 outcome.process.privateTmpProblem);
    }
    // A missing log file leaves messages empty rather than failing.
    const std::string logPath = outcome.process.tmpFile("qv_rastertogdi.log");
    if (::access(logPath.c_str(), F_OK) == 0) {
        for (const std::string& line : qvtest::splitLines(qvtest::readFile(logPath))) {
            outcome.messages.push_back(qvtest::stripTimestamp(line));
        }
    }
    const std::string rendererLog = outcome.process.tmpFile("qv_gs.log");
    if (::access(rendererLog.c_str(), F_OK) == 0) {
        outcome.rendererLog = qvtest::readFile(rendererLog);
    }
    namespace fs = std::filesystem;
    std::error_code listError;
    // A listing error ends the loop quietly, and unreadable folders are skipped.
    for (fs::recursive_directory_iterator entry(
             outcome.process.tmpDir, fs::directory_options::skip_permission_denied, listError),
         end;
         !listError && entry != end; entry.increment(listError)) {
        outcome.tmpEntries.push_back(
            fs::relative(entry->path(), outcome.process.tmpDir).generic_string());
    }
    std::sort(outcome.tmpEntries.begin(), outcome.tmpEntries.end());
    const std::string& data = outcome.process.stdoutData;
    // Whatever reached standard output is decoded, even when the process failed or was cut off.
    outcome.stream =
        qvpdl::decodeStream(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    return outcome;
}

// Example: a mark at (100, 100, 50, 50) on the raster lands at (0, 0, 50, 50) on the printed page.
qvpdl::Rect printedA4(int x, int y, int width, int height) {
    return {x - kMargin, y - kMargin, width, height};
}

}  // namespace qve2e
