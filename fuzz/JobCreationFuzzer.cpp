// Fuzzes job creation: the copies argument, the title, the user name and the
// option string, read against the shipped PPD. The job must come out with
// every number inside its limits and every setting known to the printer, and
// the PJL and QVPDL job headers written from it must read back as a
// well-formed stream.
//
// Input: copies, title and user name on the first three lines; everything
// after the third line feed is the option string.

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "job/JobManager.h"
#include "printer/Printer.h"
#include "tools/decoder/StreamDecoder.h"

namespace {

using qvfuzz::check;

const qvfuzz::MediaTablesSnapshot* gTables = nullptr;

// Cuts off the text up to the next line feed (all of it when there is none).
std::string takeLine(std::string& rest) {
    const size_t end = rest.find('\n');
    std::string line = rest.substr(0, end);
    rest = end == std::string::npos ? std::string() : rest.substr(end + 1);
    return line;
}

void checkJob(const PrintJob& job) {
    check(job.copies >= JobManager::kMinCopies && job.copies <= JobManager::kMaxCopies,
          "copies within limits");
    check(job.qty >= JobManager::kMinCopies && job.qty <= JobManager::kMaxCopies,
          "qty within limits");
    check(job.pagesPerSide >= JobManager::kMinPagesPerSide &&
              job.pagesPerSide <= JobManager::kMaxPagesPerSide,
          "pagesPerSide within limits");
    check(job.pagesPerPoster >= JobManager::kMinPagesPerPoster &&
              job.pagesPerPoster <= JobManager::kMaxPagesPerPoster,
          "pagesPerPoster within limits");
    check(job.scalefactor == 0.0f ||
              (job.scalefactor >= JobManager::kMinZoomPercent / 100.0f - 1e-6f &&
               job.scalefactor <= JobManager::kMaxZoomPercent / 100.0f + 1e-6f),
          "scalefactor is Auto or within the zoom limits");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qvfuzz::initLogging();
    ::setenv("PPD", QV_SOURCE_DIR "/ppd/qv_rastertogdi.ppd", 1);
    static const qvfuzz::MediaTablesSnapshot tables;
    gTables = &tables;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::trimLogs();
    std::string rest(reinterpret_cast<const char*>(data), size);
    const std::string copies = takeLine(rest);
    const std::string title = takeLine(rest);
    const std::string user = takeLine(rest);

    JobManager manager;
    PrintJob job = manager.createPrintJob("qv", "42", user, title, copies, rest, "stdin");
    checkJob(job);

    char* buffer = nullptr;
    size_t length = 0;
    std::FILE* output = ::open_memstream(&buffer, &length);
    check(output != nullptr, "open_memstream");
    {
        Printer printer(output);
        printer.setJob(job);
        check(printer.checkJobSettings(), "job settings known to the printer");
        if (job.pageSize == PageSize::Custom) {
            printer.calculateCustomPageSize(4960, 7016);
        }
        printer.startSendImage();
        printer.endSendImage();
    }
    std::fclose(output);

    qvpdl::DecodeOptions options;
    options.keepBitmaps = false;
    const qvpdl::DecodeResult decoded =
        qvpdl::decodeStream(reinterpret_cast<const uint8_t*>(buffer), length, options);
    if (!decoded.ok) {
        std::fprintf(stderr, "%s\n", decoded.errorLine().c_str());
    }
    check(decoded.ok && decoded.hasJobHeader && decoded.hasTrailer && decoded.pages.empty(),
          "the job headers read back as a well-formed stream");
    check(decoded.jobHeader.copies == job.copies && decoded.jobHeader.qty == job.qty,
          "copies and qty reach the printer unchanged");
    std::free(buffer);
    gTables->restore();
    return 0;
}
