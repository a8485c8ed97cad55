#pragma once

// Helpers for command-level tests of the print stream writers: an in-memory
// output stream for a Printer and byte comparison with a hex dump on mismatch.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/Helpers.h"
#include "common/Logger.h"
#include "tests/support/TestSupport.h"

namespace print_stream_test {

// Bytes as a string, written out as hex numbers: bytes({0xff, 0x00}).
inline std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int value : values) {
        out.push_back(static_cast<char>(value));
    }
    return out;
}

// Offset, 16 hex bytes and their printable characters per row.
inline std::string hexDump(const std::string& data) {
    std::ostringstream out;
    char text[24];
    for (size_t row = 0; row < data.size(); row += 16) {
        std::snprintf(text, sizeof text, "%08zx ", row);
        out << text;
        std::string printable;
        for (size_t i = row; i < row + 16; ++i) {
            if (i < data.size()) {
                unsigned char byte = static_cast<unsigned char>(data[i]);
                std::snprintf(text, sizeof text, " %02x", byte);
                out << text;
                printable.push_back(byte >= 0x20 && byte < 0x7f ? static_cast<char>(byte) : '.');
            } else {
                out << "   ";
            }
        }
        out << "  |" << printable << "|\n";
    }
    return out.str();
}

// Exact byte comparison; on mismatch shows the first differing offset and
// both buffers as hex dumps.
inline ::testing::AssertionResult sameBytes(const std::string& expected,
                                            const std::string& actual) {
    if (expected == actual) {
        return ::testing::AssertionSuccess();
    }
    size_t common = std::min(expected.size(), actual.size());
    size_t offset =
        std::mismatch(expected.begin(), expected.begin() + common, actual.begin()).first -
        expected.begin();
    char where[96];
    std::snprintf(where, sizeof where,
                  "bytes differ at offset %zu (0x%zx); expected %zu bytes, got %zu\n", offset,
                  offset, expected.size(), actual.size());
    return ::testing::AssertionFailure() << where << "expected:\n"
                                         << hexDump(expected) << "actual:\n"
                                         << hexDump(actual);
}

// A growing in-memory FILE* standing in for standard output.
class CapturedOutput {
  public:
    CapturedOutput() : file_(open_memstream(&buffer_, &size_)) {}
    ~CapturedOutput() {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
        std::free(buffer_);
    }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    std::FILE* file() const { return file_; }
    // Everything written so far.
    std::string bytes() {
        std::fflush(file_);
        return std::string(buffer_, size_);
    }
    // What was written since the previous call of take().
    std::string take() {
        std::string all = bytes();
        std::string fresh = all.substr(taken_);
        taken_ = all.size();
        return fresh;
    }

  private:
    char* buffer_ = nullptr;
    size_t size_ = 0;
    std::FILE* file_;
    size_t taken_ = 0;
};

// The kit's log capture also keeps the print-data copy: LogCapture::printData().
using qvtest::LogCapture;
using qvtest::readFile;

}  // namespace print_stream_test
