#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "common/AppConfig.h"
#include "common/CancelSignal.h"
#include "common/Logger.h"
#include "job/JobManager.h"
#include "job/PrintJob.h"
#include "printer/Printer.h"
#include "render/GsWrapper.h"

namespace {

constexpr const char* kLogFilePath = "/tmp/qv_rastertogdi.log";
constexpr const char* kPrintDataPath = "/tmp/qv_rastertogdi.prn";
// The CUPS filter arguments, counting the program name; the input file is optional.
constexpr int kArgumentsWithoutFile = 6;
constexpr int kArgumentsWithFile = 7;
constexpr const char* kStandardInputName = "stdin";

struct StreamCloser {
    void operator()(std::FILE* stream) const { std::fclose(stream); }
};
using InputStream = std::unique_ptr<std::FILE, StreamCloser>;

// The spooler names the spool file in the seventh argument when the filter
// is the first of its chain, and then gives standard input no data. Raster
// is read from that file when it can be opened, else from standard input.
InputStream openRasterFile(const std::string& filePath) {
    if (filePath == kStandardInputName) {
        return nullptr;
    }
    InputStream file(std::fopen(filePath.c_str(), "rb"));
    if (!file) {
        Logger::instance().warning("Cannot open input file %s (%s), reading standard input",
                                   filePath.c_str(), std::strerror(errno));
        return nullptr;
    }
    Logger::instance().info("Reading raster from %s", filePath.c_str());
    return file;
}

int runFilter(int argc, char* argv[]) {
    // Before anything else: a cancel must never end the filter mid-page.
    const bool cancelHandled = CancelSignal::install();
    Logger& logger = Logger::instance();
    logger.setLogFilePath(kLogFilePath);
    logger.setLevel(AppConfig::instance().logLevel);
    logger.info("App started");
    logger.info("Log level set to %d", static_cast<int>(logger.level()));
    logger.setPrintDataPath(kPrintDataPath);
    if (!cancelHandled) {
        logger.warning("Cannot handle SIGTERM and SIGPIPE (%s)", std::strerror(errno));
    }

    if (argc != kArgumentsWithoutFile && argc != kArgumentsWithFile) {
        logger.error("Invalid number of arguments: %d", argc);
        logger.error("App exiting due to invalid arguments with error: 1");
        return -1;
    }
    logger.debug("Received %d arguments", argc);
    for (int i = 0; i < argc; ++i) {
        logger.debug("Arg %d: %s", i, argv[i]);
    }

    JobManager jobManager;
    Printer printer;
    PrintJob job =
        jobManager.createPrintJob(argv[0], argv[1], argv[2], argv[3], argv[4], argv[5],
                                  argc == kArgumentsWithFile ? argv[6] : kStandardInputName);

    if (job.inputIsPdf) {
        printer.status().info("Rendering the document with Ghostscript");
        if (!GsWrapper::pdfToRasterAsyc(job)) {
            logger.error("pdf to raster failed");
            printer.status().error("Ghostscript could not be started; nothing was printed");
            return -1;
        }
        // The read end of the renderer's pipe. It is closed before the
        // renderer is reaped, so a renderer still writing a job the driver
        // stopped reading ends instead of blocking on a full pipe.
        InputStream rendererOutput(job.inputStream);
        printer.doJob(job);
        rendererOutput.reset();
        job.inputStream = stdin;
        GsWrapper::wait();
        const std::string drawingError = GsWrapper::drawingError();
        if (!drawingError.empty()) {
            printer.status().warning(
                "The document has errors; printed pages may be incomplete (%s)",
                drawingError.c_str());
        }
    } else {
        InputStream rasterFile = openRasterFile(job.filePath);
        if (rasterFile) {
            job.inputStream = rasterFile.get();
        }
        printer.doJob(job);
        job.inputStream = stdin;
    }

    logger.info("App finished");
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    try {
        return runFilter(argc, argv);
    } catch (const std::exception& failure) {
        Logger::instance().error("App exiting after an unexpected failure: %s", failure.what());
    } catch (...) {
        Logger::instance().error("App exiting after an unexpected failure");
    }
    return -1;
}
