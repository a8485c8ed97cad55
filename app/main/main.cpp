#include "common/AppConfig.h"
#include "common/Logger.h"

int main(int argc, char* argv[]) {
    (void)argv;
    Logger& logger = Logger::instance();
    logger.setLogFilePath("/tmp/qv_rastertogdi.log");
    logger.setLevel(AppConfig::instance().logLevel);
    logger.info("App started");
    logger.info("Log level set to %d", static_cast<int>(logger.level()));
    logger.setPrintDataPath("/tmp/qv_rastertogdi.prn");
    if (argc != 6 && argc != 7) {
        logger.error("Invalid number of arguments: %d", argc);
        logger.error("App exiting due to invalid arguments with error: 1");
        return -1;
    }
    logger.info("App finished");
    return 0;
}
