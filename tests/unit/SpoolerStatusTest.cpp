/*
 * Checks SpoolerStatus through the text it writes. Each message becomes one prefixed line, and
 * each printed page becomes a PAGE line with a running count. With a null stream, messages are
 * dropped but pages are still counted.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/SpoolerStatus.h"

namespace {

// What a SpoolerStatus wrote, read back from its stream.
class CapturedStatus {
  public:
    // file_ is declared before status_, so the temporary file is already open when status_ is
    // built around it.
    CapturedStatus() : file_(std::tmpfile()), status_(file_) {}
    ~CapturedStatus() { std::fclose(file_); }
    SpoolerStatus& status() { return status_; }
    // Flushes and rewinds first, so the text holds everything written so far, read from the start
    // of the file.
    std::string text() {
        std::fflush(file_);
        std::rewind(file_);
        std::string contents;
        char buffer[256];
        size_t count = 0;
        while ((count = std::fread(buffer, 1, sizeof buffer, file_)) > 0) {
            contents.append(buffer, count);
        }
        return contents;
    }

  private:
    std::FILE* file_;
    SpoolerStatus status_;
};

}  // namespace

TEST(SpoolerStatus, WritesOneSpoolerLinePerMessageAndCountsPrintedSides) {
    CapturedStatus captured;
    SpoolerStatus& status = captured.status();
    status.info("Printing page %d", 1);
    // Each call adds a PAGE line with the running page count followed by its argument.
    status.pagePrinted(3);
    status.pagePrinted(3);
    // The expected text shows the newline and the carriage return in the argument each turned into
    // a space, so the message stays on one line.
    status.error("Cannot read %s", "the\nfile\r");
    status.info("%s", "");
    EXPECT_EQ(status.pagesPrinted(), 2);
    EXPECT_EQ(captured.text(),
              "INFO: Printing page 1\n"
              "PAGE: 1 3\n"
              "PAGE: 2 3\n"
              "ERROR: Cannot read the file \n"
              "INFO: \n");
}

TEST(SpoolerStatus, WithoutAStreamOnlyCounts) {
    SpoolerStatus status(nullptr);
    status.info("nothing");
    status.pagePrinted(1);
    EXPECT_EQ(status.pagesPrinted(), 1);
}
