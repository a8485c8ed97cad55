#pragma once

#include <set>
#include <string>
#include <vector>

#include "image/Image.h"
#include "tests/unit/ImageTestSupport.h"

namespace layout_test {

// A packed image of one format with every sample of plane p at levels[p].
inline Image flatImage(int width, int height, std::vector<uint8_t> levels,
                       Image::Format format = Image::Format::Gray) {
    Image image;
    image.resize(width, height, width, format);
    for (int plane = 0; plane < image.channels; ++plane) {
        std::fill_n(image.data.begin() + plane * image.planeSize(), image.planeSize(),
                    levels[static_cast<size_t>(plane)]);
    }
    return image;
}

// The distinct non-zero samples of a rectangle of one plane.
inline std::set<int> levelsIn(const Image& image, int plane, int left, int top, int width,
                              int height) {
    std::set<int> levels;
    for (int y = top; y < top + height; ++y) {
        for (int x = left; x < left + width; ++x) {
            const int value = image_test::pixel(image, plane, x, y);
            if (value != 0) {
                levels.insert(value);
            }
        }
    }
    return levels;
}

inline std::string describe(const std::set<int>& levels) {
    std::string text = "{";
    for (int level : levels) {
        text += (text.size() > 1 ? "," : "") + std::to_string(level);
    }
    return text + "}";
}

}  // namespace layout_test
