#pragma once

#include <cstdio>

// The filter's messages to the print spooler, beside its own log: CUPS reads
// the filter's standard error line by line, shows "INFO:", "WARNING:" and "ERROR:" text to
// users as the printer's state and counts pages from "PAGE: n c" lines (one
// per printed sheet side, c being the number of copies the printer makes of
// it). Each message is one line; line breaks inside the text become spaces.
class SpoolerStatus {
  public:
    // The stream is borrowed, never closed.
    explicit SpoolerStatus(std::FILE* stream = stderr) : stream_(stream) {}

    void info(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void error(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // "WARNING:": the job prints, but not quite as asked.
    void warning(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // "PAGE: n c" for the next printed side, n counting from 1.
    void pagePrinted(int copies);
    int pagesPrinted() const { return pagesPrinted_; }

  private:
    void write(const char* prefix, const char* format, va_list args);

    std::FILE* stream_;
    int pagesPrinted_ = 0;
};
