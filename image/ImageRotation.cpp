// Quarter and half turns and the left-right mirror of a page image.

#include <algorithm>
#include <cstring>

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

// The counter-clockwise turn of a one-plane image with room for only half
// of it beside the image: the right columns, which become the top rows, are
// turned aside into `spare`; the left columns are packed at the front of the
// image's own buffer and turned into its back; the top rows then go in
// front. `spare` ends up holding the half.
void turnCounterClockwiseInHalves(Image& image, std::vector<uint8_t>& spare) {
    const int leftColumns = image.width / 2;
    const int rightColumns = image.width - leftColumns;
    const size_t rows = static_cast<size_t>(image.height);
    const size_t stride = static_cast<size_t>(image.bytesPerLine);
    const size_t topBytes = static_cast<size_t>(rightColumns) * rows;
    prepareBuffer(spare, topBytes);
    uint8_t* pixels = image.data.data();
    rotatePlane270(pixels + leftColumns, stride, rightColumns, image.height, spare.data(), rows);
    // Row y moves to y * leftColumns, never past its own start: no row is
    // overwritten before it is moved.
    for (size_t y = 0; y < rows; ++y) {
        std::memmove(pixels + y * leftColumns, pixels + y * stride,
                     static_cast<size_t>(leftColumns));
    }
    // The packed columns end where the bottom rows begin (leftColumns <=
    // rightColumns), so source and destination never overlap.
    rotatePlane270(pixels, static_cast<size_t>(leftColumns), leftColumns, image.height,
                   pixels + topBytes, rows);
    std::memcpy(pixels, spare.data(), topBytes);
    image.data.resize(static_cast<size_t>(image.width) * rows);
    image.width = image.height;
    image.height = leftColumns + rightColumns;
    image.bytesPerLine = image.width;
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
    // A single plane (every page on its way to the printer) is turned with
    // half a page beside it instead of a whole one.
    if (channels == 1 && width > 0 && height > 0 && bytesPerLine >= width) {
        turnCounterClockwiseInHalves(*this, spare);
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
