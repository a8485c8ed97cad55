#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/Logger.h"
#include "image/Image.h"

namespace image_test {

// A private scratch directory, removed with everything in it.
class ScratchDir {
  public:
    ScratchDir() {
        char pattern[] = "/tmp/qv_image_test_XXXXXX";
        const char* made = ::mkdtemp(pattern);
        path_ = made != nullptr ? made : "";
    }
    ~ScratchDir() {
        if (!path_.empty()) {
            std::string command = "rm -rf '" + path_ + "'";
            if (std::system(command.c_str()) != 0) {
                // Nothing more to do for a scratch directory that stays.
            }
        }
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Sends the log, at Debug level, to a private file and reads it back.
class LogCapture {
  public:
    LogCapture() : file_(dir_.path() + "/test.log") {
        Logger::instance().setLogFilePath(file_);
        previous_ = Logger::instance().level();
        Logger::instance().setLevel(LogLevel::Debug);
    }
    ~LogCapture() { Logger::instance().setLevel(previous_); }

    std::string text() const {
        std::ifstream in(file_);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }
    bool contains(const std::string& needle) const {
        return text().find(needle) != std::string::npos;
    }

  private:
    ScratchDir dir_;
    std::string file_;
    LogLevel previous_ = LogLevel::Info;
};

// A packed gray image with the given samples, row after row.
inline Image grayImage(int width, int height, const std::vector<uint8_t>& samples) {
    Image image;
    image.resize(width, height, width, Image::Format::Gray);
    image.data = samples;
    return image;
}

// Samples that differ from their neighbours, so every misplaced byte shows.
inline std::vector<uint8_t> patternSamples(size_t count, unsigned seed = 1) {
    std::vector<uint8_t> samples(count);
    unsigned state = seed;
    for (auto& sample : samples) {
        state = state * 1103515245u + 12345u;
        sample = static_cast<uint8_t>(state >> 16);
    }
    return samples;
}

inline uint8_t pixel(const Image& image, int plane, int x, int y) {
    return image.data[plane * image.planeSize() + static_cast<size_t>(y) * image.bytesPerLine + x];
}

}  // namespace image_test
