/*
 * Implements the process-wide logger. The four level methods forward their printf-style arguments
 * to log. log drops messages below the current level, adds a local timestamp and a level tag, and
 * writes one line. That line goes to the log file, or to standard error when the file is not open
 * or the write fails. Both path setters open their file privately and emptied, and logPrintData
 * copies raw bytes only at Debug level.
 */
#include "common/Logger.h"

#include <cstdio>
#include <ctime>

Logger& Logger::instance() {
    static Logger logger;
    return logger;
}

void Logger::setLogFilePath(const std::string& path) {
    logFilePath_ = path;
    logFile_ = openPrivateFileForWriting(path);
    if (!logFile_.isOpen()) {
        // Written to stderr directly, because the log file this message is about is not available.
        std::fprintf(stderr, "Failed to open log file: %s\n", path.c_str());
        std::fflush(stderr);
    }
}

void Logger::setPrintDataPath(const std::string& path) {
    printDataPath_ = path;
    printDataFile_ = openPrivateFileForWriting(path);
    if (!printDataFile_.isOpen()) {
        // Reported through the logger, so the line goes to the log file or to standard error.
        warning("Failed to open print data file: %s", path.c_str());
    }
}

// Builds the va_list for log; va_end runs after log returns.
#define QV_LOG_FORWARD(levelValue) \
    va_list args;                  \
    va_start(args, format);        \
    log(levelValue, format, args); \
    va_end(args)

void Logger::debug(const char* format, ...) {
    QV_LOG_FORWARD(LogLevel::Debug);
}
void Logger::info(const char* format, ...) {
    QV_LOG_FORWARD(LogLevel::Info);
}
void Logger::warning(const char* format, ...) {
    QV_LOG_FORWARD(LogLevel::Warning);
}
void Logger::error(const char* format, ...) {
    QV_LOG_FORWARD(LogLevel::Error);
}

#undef QV_LOG_FORWARD

static const char* levelTag(LogLevel level) {
    switch (level) {
        case LogLevel::Debug:
            return "[Debug] ";
        case LogLevel::Info:
            return "[Info] ";
        case LogLevel::Warning:
            return "[Warning] ";
        case LogLevel::Error:
            return "[Error] ";
        default:
            return "";
    }
}

void Logger::log(LogLevel level, const char* format, va_list args) {
    // Levels are ordered Debug < Info < Warning < Error < Off, so at Warning the debug and info
    // lines are dropped, and Off drops all four.
    if (static_cast<int32_t>(level) < static_cast<int32_t>(level_)) {
        return;
    }
    char timestamp[32] = {};
    std::time_t now = std::time(nullptr);
    std::tm localNow{};
    localtime_r(&now, &localNow);
    std::strftime(timestamp, sizeof timestamp, "%Y-%m-%d %H:%M:%S", &localNow);

    char message[kMaxMessageLength];
    // vsnprintf cuts messages longer than kMaxMessageLength - 1 characters rather than overflowing
    // the buffer.
    std::vsnprintf(message, sizeof message, format, args);

    std::string line;
    line.reserve(64 + kMaxMessageLength);
    line.append("[").append(timestamp).append("] ").append(levelTag(level)).append(message);
    line.push_back('\n');

    // A failed write to the file falls back to standard error, so the line is not lost.
    if (!logFile_.isOpen() || !logFile_.writeAll(line.data(), line.size())) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
}

void Logger::logPrintData(const void* data, size_t length) {
    // Only Debug enables this; when the print-data file is not open, writeAll returns false and
    // nothing is written.
    if (static_cast<int32_t>(level_) > static_cast<int32_t>(LogLevel::Debug)) {
        return;
    }
    printDataFile_.writeAll(data, length);
}
