/*
 * Implements Image's storage: copying and moving its two buffers, setting its sizes, the byte
 * counts those sizes imply, finding raster bands, and parking pixel data in a temporary file.
 * Every byte count goes through nonNegative, so a negative size gives 0 instead of a huge size_t.
 * resize and reshape both call setLayout first, so dataSize() already reflects the new sizes when
 * the buffer is sized. saveToDisk and loadFromDisk work as a pair. loadFromDisk sizes its buffer
 * from the kept width, height and channels, so these must not change while the page is parked.
 */
#include "image/Image.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/Logger.h"
#include "image/ImageKernels.h"
#include "image/ParkedFile.h"

namespace {

// A negative size in a header-derived field counts as empty rather than
// turning into an enormous unsigned byte count.
size_t nonNegative(int32_t value) {
    return value > 0 ? static_cast<size_t>(value) : 0;
}

// Releases a buffer's memory, not just its contents.
void releaseBuffer(std::vector<uint8_t>& buffer) {
    // Swapping with an empty temporary frees the capacity, which clear() alone would keep.
    std::vector<uint8_t>().swap(buffer);
}

}  // namespace

Image::Image(const Image& other) = default;

Image& Image::operator=(const Image& other) = default;

Image::Image(Image&& other) noexcept
    : tempFilePath(other.tempFilePath),
      savedToDisk(other.savedToDisk),
      width(other.width),
      height(other.height),
      format(other.format),
      channels(other.channels),
      bytesPerLine(other.bytesPerLine),
      data(std::move(other.data)),
      rasterWidth(other.rasterWidth),
      rasterHeight(other.rasterHeight),
      rasterBytesPerLine(other.rasterBytesPerLine),
      bandHeight(other.bandHeight),
      raster(std::move(other.raster)) {
    other.data.clear();
    other.raster.clear();
}

Image& Image::operator=(Image&& other) noexcept {
    if (this == &other) {
        return *this;
    }
    tempFilePath = other.tempFilePath;
    savedToDisk = other.savedToDisk;
    width = other.width;
    height = other.height;
    format = other.format;
    channels = other.channels;
    bytesPerLine = other.bytesPerLine;
    data = std::move(other.data);
    rasterWidth = other.rasterWidth;
    rasterHeight = other.rasterHeight;
    rasterBytesPerLine = other.rasterBytesPerLine;
    bandHeight = other.bandHeight;
    raster = std::move(other.raster);
    // Frees whatever capacity the moved-from vectors may still hold, so the source keeps no
    // allocation, not just no bytes.
    releaseBuffer(other.data);
    releaseBuffer(other.raster);
    return *this;
}

void Image::setLayout(int newWidth, int newHeight, int newBytesPerLine, Format newFormat) {
    width = newWidth;
    height = newHeight;
    bytesPerLine = newBytesPerLine;
    format = newFormat;
    channels = channelNum(newFormat);
    Logger::instance().debug("Resized image to %dx%d, bytesPerLine=%d, format=%d", width, height,
                             bytesPerLine, static_cast<int>(format));
}

void Image::resize(int newWidth, int newHeight, int newBytesPerLine, Format newFormat) {
    setLayout(newWidth, newHeight, newBytesPerLine, newFormat);
    const size_t size = dataSize();
    // The old memory is reused only when it fits and is at most twice the need. A 10 MB capacity
    // is reused for a 6 MB page (10 <= 12) but replaced for a 4 MB page (10 > 8), so a small page
    // does not pin a large buffer.
    if (data.capacity() >= size && data.capacity() <= 2 * size) {
        data.assign(size, 0);  // reuse memory already mapped
    } else {
        data = zeroedBuffer(size);
    }
    // The raster described the old size, so its memory is freed, not just emptied.
    releaseBuffer(raster);
}

void Image::reshape(int newWidth, int newHeight, int newBytesPerLine, Format newFormat) {
    setLayout(newWidth, newHeight, newBytesPerLine, newFormat);
    prepareBuffer(data, dataSize());
    // Unlike resize, reshape keeps the raster's capacity for the screening that follows.
    raster.clear();
}

int Image::channelNum(Format const& format) {
    switch (format) {
        case Format::Gray:
            return 1;
        case Format::Cmyk:
            return 4;
        // Unsupported and any other value give 0 planes, so dataSize() is 0 for such an image.
        default:
            return 0;
    }
}

int Image::bitsPerPixel(Format const& format) {
    return channelNum(format) * 8;
}

size_t Image::planeSize() const {
    return nonNegative(height) * nonNegative(bytesPerLine);
}

size_t Image::dataSize() const {
    return planeSize() * nonNegative(channels);
}

size_t Image::rasterPlaneSize() const {
    return nonNegative(rasterHeight) * nonNegative(rasterBytesPerLine);
}

size_t Image::bandSize() const {
    return nonNegative(bandHeight) * nonNegative(rasterBytesPerLine);
}

bool Image::isBlank() const {
    return isAllZero(data.data(), data.size());
}

uint8_t* Image::rasterPlane(int plane) {
    return raster.data() + static_cast<size_t>(plane) * rasterPlaneSize();
}

const uint8_t* Image::rasterPlane(int plane) const {
    return raster.data() + static_cast<size_t>(plane) * rasterPlaneSize();
}

namespace {

int blackPlane(Image::Format format) {
    // A Gray raster has only one plane, so black is plane 0; in Cmyk it is the fourth plane, index
    // 3.
    return format == Image::Format::Gray ? 0 : 3;
}

}  // namespace

uint8_t* Image::bandDataC(int const& band) {
    return rasterPlane(0) + band * bandSize();
}
uint8_t* Image::bandDataM(int const& band) {
    return rasterPlane(1) + band * bandSize();
}
uint8_t* Image::bandDataY(int const& band) {
    return rasterPlane(2) + band * bandSize();
}
uint8_t* Image::bandDataK(int const& band) {
    return rasterPlane(blackPlane(format)) + band * bandSize();
}
const uint8_t* Image::bandDataC(int const& band) const {
    return rasterPlane(0) + band * bandSize();
}
const uint8_t* Image::bandDataM(int const& band) const {
    return rasterPlane(1) + band * bandSize();
}
const uint8_t* Image::bandDataY(int const& band) const {
    return rasterPlane(2) + band * bandSize();
}
const uint8_t* Image::bandDataK(int const& band) const {
    return rasterPlane(blackPlane(format)) + band * bandSize();
}

bool Image::isBlankBand(int const& band, ColorChannel const& channel) const {
    int plane = static_cast<int>(channel);
    // Catches a value cast into ColorChannel that lies outside its four names.
    if (plane < 0 || plane > 3) {
        Logger::instance().error("Invalid color channel: %d", plane);
        return false;
    }
    if (channel == ColorChannel::Black) {
        plane = blackPlane(format);
    }
    size_t size = bandSize();
    // A zero band height or an empty row leaves nothing to test, so the band counts as blank.
    if (size == 0) {
        return true;
    }
    // A band outside the raster has no bytes to print; reading it would run
    // past the buffer.
    size_t offset = static_cast<size_t>(plane) * rasterPlaneSize() +
                    static_cast<size_t>(std::max(band, 0)) * size;
    // The band must end inside the buffer and inside its own plane. With rasterPlaneSize 1000 and
    // bandSize 300, band 3 would end at 1200 and is refused, even though the next plane's bytes
    // exist.
    if (band < 0 || offset + size > raster.size() ||
        (static_cast<size_t>(band) + 1) * size > rasterPlaneSize()) {
        Logger::instance().error("Band %d of plane %d lies outside the raster", band, plane);
        return true;
    }
    return isAllZero(raster.data() + offset, size);
}

void Image::saveToDisk() {
    if (savedToDisk && data.empty() && !tempFilePath.empty()) {
        // Parking again would replace the only copy with an empty file.
        Logger::instance().warning("Image is already saved to disk at: %s", tempFilePath.c_str());
        return;
    }
    std::string path = parkBytes(data.data(), data.size());
    // An empty path means nothing was parked: data, savedToDisk and any earlier path stay as they
    // were.
    if (path.empty()) {
        return;
    }
    tempFilePath = std::move(path);
    releaseBuffer(data);
    savedToDisk = true;
}

void Image::loadFromDisk() {
    if (tempFilePath.empty()) {
        Logger::instance().warning("No temporary file path to load from.");
        return;
    }
    // A short file leaves the rest of the planes blank.
    std::vector<uint8_t> loaded(dataSize(), 0);
    size_t bytesRead = 0;
    // On a failed read, data stays as it was (empty after parking) and the file is kept for
    // another try.
    if (!readParkedBytes(tempFilePath, loaded, false, bytesRead)) {
        return;
    }
    // tempFilePath and savedToDisk stay set after the unlink. Because data is no longer empty,
    // saveToDisk's guard lets this page be parked again.
    data.swap(loaded);
    ::unlink(tempFilePath.c_str());
}

bool Image::hasPixelData(const char* operation) const {
    // Data longer than the sizes need passes. Only a shorter buffer is refused, such as that of a
    // parked image whose memory was released.
    if (data.size() >= dataSize()) {
        return true;
    }
    Logger::instance().error("%s: image data holds %zu bytes, %dx%d needs %zu", operation,
                             data.size(), width, height, dataSize());
    return false;
}
