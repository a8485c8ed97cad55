#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/Logger.h"
#include "image/Image.h"
#include "tests/support/TestSupport.h"

namespace image_test {

using qvtest::LogCapture;
using qvtest::TempDir;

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
