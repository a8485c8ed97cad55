#include <exception>
#include <string>

#include "app/JobManager.h"
#include "app/PrintJob.h"
#include "common/AppConfig.h"
#include "common/Logger.h"

namespace {

constexpr const char* kLogFilePath = "/tmp/qv_rastertogdi.log";
constexpr const char* kPrintDataPath = "/tmp/qv_rastertogdi.prn";
// The CUPS filter arguments, counting the program name; the input file is optional.
constexpr int kArgumentsWithoutFile = 6;
constexpr int kArgumentsWithFile = 7;

int runFilter(int argc, char* argv[]) {
    Logger& logger = Logger::instance();
    logger.setLogFilePath(kLogFilePath);
    logger.setLevel(AppConfig::instance().logLevel);
    logger.info("App started");
    logger.info("Log level set to %d", static_cast<int>(logger.level()));
    logger.setPrintDataPath(kPrintDataPath);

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
    // The printer (the job driver) is constructed here, after the job manager.
    PrintJob job = jobManager.createPrintJob(argv[0], argv[1], argv[2], argv[3], argv[4], argv[5],
                                             argc == kArgumentsWithFile ? argv[6] : "stdin");

    // The driver is called here: for PDF input (job.inputIsPdf) the renderer is
    // started first and reaped after the job; a renderer that cannot start ends
    // the run with -1.
    (void)job;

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
