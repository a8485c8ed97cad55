#pragma once

#include <string>

#include "common/Logger.h"

// The filter's configuration file: only the log level is configured there.
class AppConfig {
  public:
    static constexpr const char* kConfigFilePath = "/etc/qv_rastertogdi.conf";

    static AppConfig& instance();

    // Reads "LogLevel=" lines; false when the file cannot be opened.
    bool readConfigFile(const std::string& path);

    LogLevel logLevel = LogLevel::Debug;
};
