// Quarter and half turns and the left-right mirror of a page image.

#include <algorithm>

#include "common/Logger.h"
#include "image/Image.h"
#include "image/ImageKernels.h"

namespace {

using PlaneKernel = void (*)(const uint8_t*, size_t, int, int, uint8_t*, size_t);

// Turns every plane a quarter with `kernel` into `turned` and swaps the width
// and height; the new rows are packed (bytesPerLine == width). `turned` ends
// up holding the old planes' memory, for the next turn to reuse.
void turnQuarter(Image& image, PlaneKernel kernel, std::vector<uint8_t>& turned) {
    const int newWidth = image.height;
    const int newHeight = image.width;
    const size_t newPlaneSize =
        newWidth > 0 && newHeight > 0 ? static_cast<size_t>(newWidth) * newHeight : 0;
    // The kernel writes every byte of every plane.
    prepareBuffer(turned, newPlaneSize * static_cast<size_t>(std::max(image.channels, 0)));
    if (newPlaneSize > 0) {
        for (int plane = 0; plane < image.channels; ++plane) {
            kernel(image.data.data() + plane * image.planeSize(), image.bytesPerLine, image.width,
                   image.height, turned.data() + plane * newPlaneSize, newWidth);
        }
    }
    image.width = newWidth;
    image.height = newHeight;
    image.bytesPerLine = newWidth;
    image.data.swap(turned);
}

}  // namespace

void Image::rotate90Angle() {
    std::vector<uint8_t> turned;
    rotate90Angle(turned);
}

void Image::rotate90Angle(std::vector<uint8_t>& spare) {
    if (!hasPixelData("rotate90Angle")) {
        return;
    }
    turnQuarter(*this, rotatePlane90, spare);
}

void Image::rotate270Angle() {
    std::vector<uint8_t> turned;
    rotate270Angle(turned);
}

void Image::rotate270Angle(std::vector<uint8_t>& spare) {
    Logger::instance().debug("Rotating image 270 degrees: original size = %dx%d", width, height);
    if (!hasPixelData("rotate270Angle")) {
        return;
    }
    turnQuarter(*this, rotatePlane270, spare);
}

void Image::rotate180Angle() {
    if (!hasPixelData("rotate180Angle")) {
        return;
    }
    // A half turn of a plane is its bytes in reverse order.
    const size_t size = planeSize();
    for (int plane = 0; plane < channels; ++plane) {
        reverseBytes(data.data() + plane * size, size);
    }
}

void Image::flipHorizontal() {
    if (!hasPixelData("flipHorizontal")) {
        return;
    }
    const size_t rowBytes = bytesPerLine > 0 ? static_cast<size_t>(bytesPerLine) : 0;
    const size_t rows = static_cast<size_t>(channels > 0 ? channels : 0) *
                        static_cast<size_t>(height > 0 ? height : 0);
    uint8_t* row = data.data();
    for (size_t r = 0; r < rows; ++r, row += rowBytes) {
        reverseBytes(row, rowBytes);
    }
}
