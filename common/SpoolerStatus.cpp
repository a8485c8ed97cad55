/*
 * Writes the filter's status messages as single lines on the borrowed stream and counts printed
 * sides. The info, error and warning methods each pass their arguments to write, which adds the
 * prefix and the final line feed. Each line is flushed at once. With a null stream nothing is
 * written, but pagePrinted still counts the side.
 */
#include "common/SpoolerStatus.h"

#include <cstdarg>
#include <string>

namespace {

// A status line longer than this is cut; CUPS keeps far less of it anyway.
constexpr size_t kMaxMessageLength = 1024;

}  // namespace

void SpoolerStatus::info(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write("INFO: ", format, args);
    va_end(args);
}

void SpoolerStatus::error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write("ERROR: ", format, args);
    va_end(args);
}

void SpoolerStatus::warning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write("WARNING: ", format, args);
    va_end(args);
}

void SpoolerStatus::pagePrinted(int copies) {
    ++pagesPrinted_;
    if (stream_ != nullptr) {
        std::fprintf(stream_, "PAGE: %d %d\n", pagesPrinted_, copies);
        std::fflush(stream_);
    }
}

void SpoolerStatus::write(const char* prefix, const char* format, va_list args) {
    if (stream_ == nullptr) {
        return;
    }
    char text[kMaxMessageLength];
    // Text longer than kMaxMessageLength - 1 characters is cut, and vsnprintf always ends the
    // buffer with a terminator, so the loop below stops inside it.
    std::vsnprintf(text, sizeof text, format, args);
    std::string line = prefix;
    for (const char* c = text; *c != '\0'; ++c) {
        // A raw line break would start a new spooler line without a prefix.
        line += (*c == '\n' || *c == '\r') ? ' ' : *c;
    }
    line += '\n';
    std::fputs(line.c_str(), stream_);
    std::fflush(stream_);
}
