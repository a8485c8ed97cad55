#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/PrivateFile.h"

enum class LogLevel : int32_t { Debug = 0, Info = 1, Warning = 2, Error = 3, Off = 4 };

// The process-wide log: timestamped lines to the log file (or standard error
// when it cannot be opened) and, at Debug level, a copy of the print stream.
class Logger {
  public:
    static Logger& instance();

    void setLogFilePath(const std::string& path);
    void setPrintDataPath(const std::string& path);

    LogLevel level() const { return level_; }
    void setLevel(LogLevel level) { level_ = level; }
    const std::string& logFilePath() const { return logFilePath_; }
    const std::string& printDataPath() const { return printDataPath_; }

    void debug(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void info(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void warning(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void error(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void log(LogLevel level, const char* format, va_list args);

    // Appends raw print-stream bytes to the print-data file at Debug level.
    void logPrintData(const void* data, size_t length);

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

  private:
    Logger() = default;

    static constexpr size_t kMaxMessageLength = 512;

    std::string logFilePath_;
    FileDescriptor logFile_;
    LogLevel level_ = LogLevel::Info;
    std::string printDataPath_;
    FileDescriptor printDataFile_;
};
