#include "printer/Printer.h"

#include <cerrno>
#include <cstring>

#include "common/Logger.h"
#include "job/MediaTables.h"
#include "printer/RasterHeaderField.h"

// This delegates to setOutput, so a nullptr given here also maps to stdout and the failure flag
// starts cleared.
Printer::Printer(std::FILE* output) {
    setOutput(output);
}

void Printer::setOutput(std::FILE* output) {
    // Swapping streams clears the failure latch, so a new stream reports its own first error. The
    // old stream is left open.
    output_ = output != nullptr ? output : stdout;
    outputFailed_ = false;
}

void Printer::writePrintData(const std::string& data) {
    writePrintData(data.data(), static_cast<unsigned long>(data.size()));
}

// The parameter's own address serves as a one-byte buffer for the call below.
void Printer::writePrintData(unsigned char byte) {
    writePrintData(&byte, 1);
}

void Printer::writePrintData(const char* data, unsigned long length) {
    writePrintData(reinterpret_cast<const unsigned char*>(data), length);
}

void Printer::writePrintData(const unsigned char* data, unsigned long length) {
    // An empty write returns before fwrite and before the logger copy, so it leaves no trace in
    // either.
    if (length == 0) {
        return;
    }
    // A short write counts as failure. fwrite is still attempted after a failure, but only the
    // first error is logged and latched. errno is read immediately after the failing call.
    if (std::fwrite(data, 1, length, output_) != length && !outputFailed_) {
        // Reported once: every later write to a broken output fails the same way.
        outputFailed_ = true;
        Logger::instance().error("Failed to write print data: %s", std::strerror(errno));
    }
    // The logger copy receives the bytes even when fwrite failed, so it can hold data the printer
    // never got.
    Logger::instance().logPrintData(data, length);
}

void Printer::flushOutput() {
    // A flush failure sets the same latch as a write failure, so readPageHeader and reportJobEnd
    // see either one.
    if (std::fflush(output_) != 0 && !outputFailed_) {
        outputFailed_ = true;
        Logger::instance().error("Failed to write print data: %s", std::strerror(errno));
    }
}

namespace {

template <typename Enum>
bool hasRow(const std::map<Enum, std::string>& table, Enum value, const char* field) {
    // Only whether a row exists matters here, so count replaces a lookup of the text.
    if (table.count(value) != 0) {
        return true;
    }
    Logger::instance().error("Unsupported job setting: %s = %d", field, toInt(value));
    return false;
}

}  // namespace

// This checks in advance the same tables the PJL writers look up, so a job that passes loses no
// header line to an unknown setting.
bool Printer::checkJobSettings() const {
    // Each new check is placed before "&& ok" so that it always runs. Every unsupported setting
    // gets logged, not only the first; writing "ok && hasRow" would stop at the first failure.
    bool ok = hasRow(gRenderModeNameTable, job_.renderMode, "renderMode");
    ok = hasRow(gPageSizeNameTable, job_.pageSize, "pageSize") && ok;
    ok = hasRow(gPaperSourceNameTable, job_.paperSource, "paperSource") && ok;
    ok = hasRow(gPaperTypeNameTable, job_.paperType, "paperType") && ok;
    ok = hasRow(gMediaDesNameTable, job_.mediaDestination, "mediaDestination") && ok;
    ok = hasRow(gDuplexPjlTable, job_.duplex, "duplex") && ok;
    ok = hasRow(gQualityPjlTable, job_.quality, "quality") && ok;
    ok = hasRow(gTonerSaveModePjlTable, job_.tonerSaveMode, "tonerSaveMode") && ok;
    return ok;
}

static const char* boolText(bool value) {
    return value ? "true" : "false";
}

// This logs the job passed in, not job_, because doJob calls it before copying the job.
void Printer::logJobInfo(const PrintJob& job) const {
    Logger& log = Logger::instance();
    log.debug("=== Job Info Start ===");
    log.debug("job.printerName = %s", job.printerName.c_str());
    log.debug("job.id = %s", job.id.c_str());
    log.debug("job.docName = %s", job.docName.c_str());
    log.debug("job.userName = %s", job.userName.c_str());
    log.debug("job.date = %s", job.date.c_str());
    log.debug("job.time = %s", job.time.c_str());
    // Bools print as "true" or "false" through boolText rather than as 0 or 1.
    log.debug("job.inputIsPdf = %s", boolText(job.inputIsPdf));
    log.debug("job.renderMode = %d", toInt(job.renderMode));
    log.debug("job.copies = %d", job.copies);
    log.debug("job.qty = %d", job.qty);
    log.debug("job.pageSize = %d", toInt(job.pageSize));
    log.debug("job.orientation = %d", toInt(job.orientation));
    log.debug("job.margin: left=%d, top=%d, right=%d, bottom=%d", job.margin.left, job.margin.top,
              job.margin.right, job.margin.bottom);
    log.debug("job.paperSource = %d", toInt(job.paperSource));
    log.debug("job.paperType = %d", toInt(job.paperType));
    log.debug("job.resolution = %d", toInt(job.resolution));
    log.debug("job.bitsPerPixel = %d", job.bitsPerPixel);
    log.debug("job.duplex = %d", toInt(job.duplex));
    log.debug("job.manualDuplex = %s", boolText(job.manualDuplex));
    log.debug("job.quality = %d", toInt(job.quality));
    log.debug("job.tonerSaveMode = %d", toInt(job.tonerSaveMode));
    log.debug("job.mediaDestination = %d", toInt(job.mediaDestination));
    // The float is cast to double explicitly to match %f in the variadic call.
    log.debug("job.scalefactor = %f", static_cast<double>(job.scalefactor));
    log.debug("job.skipBlankPages = %s", boolText(job.skipBlankPages));
    log.debug("job.filePath = %s", job.filePath.c_str());
    log.debug("job.flipHorizontal = %s", boolText(job.flipHorizontal));
    log.debug("job.nUpEnabled = %s", boolText(job.nUpEnabled));
    log.debug("job.pagesPerSide = %d", job.pagesPerSide);
    log.debug("job.nUpLayout = %d", toInt(job.nUpLayout));
    log.debug("job.posterEnabled = %s", boolText(job.posterEnabled));
    log.debug("job.pagesPerPoster = %d", job.pagesPerPoster);
    log.debug("job.bookletEnabled = %s", boolText(job.bookletEnabled));
    log.debug("job.leftBinding = %s", boolText(job.leftBinding));
    log.debug("=== Job Info End ===\n");
}

void Printer::logPageInfo(const cups_page_header2_t& header) const {
    Logger& log = Logger::instance();
    log.debug("=== Page Info Start ===");
    // The header's unsigned fields are cast to int to match %d.
    log.debug("pageHeader.cupsWidth = %d", static_cast<int>(header.cupsWidth));
    log.debug("pageHeader.cupsHeight = %d", static_cast<int>(header.cupsHeight));
    log.debug("pageHeader.cupsBytesPerLine = %d", static_cast<int>(header.cupsBytesPerLine));
    // Enumerated header fields are taken as numbers through rasterHeaderNumber before the cast.
    log.debug("pageHeader.cupsColorSpace = %d",
              static_cast<int>(rasterHeaderNumber(header.cupsColorSpace)));
    log.debug("pageHeader.cupsBitsPerPixel = %d", static_cast<int>(header.cupsBitsPerPixel));
    log.debug("pageHeader.orientation = %d",
              static_cast<int>(rasterHeaderNumber(header.Orientation)));
    log.debug("=== Page Info End ===\n");
}
