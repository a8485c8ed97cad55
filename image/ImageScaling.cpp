// Nearest-neighbour scaling and the 2 x 2 halving of a page image.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/Logger.h"
#include "image/Image.h"
#include "image/ImageKernels.h"
#include "image/PictureMap.h"

namespace {

constexpr float kScaledSideLimit = static_cast<float>(Image::kMaxScaledSide);

// Resamples every plane of `image` to newWidth x newHeight with the given
// factors into `scaled`, with packed rows.
void resamplePlanes(const Image& image, int newWidth, int newHeight, float xScale, float yScale,
                    std::vector<uint8_t>& scaled) {
    const std::vector<int32_t> columns = sampleIndices(newWidth, 1.0f / xScale, image.width);
    const std::vector<int32_t> rows = sampleIndices(newHeight, 1.0f / yScale, image.height);
    const size_t rowBytes = static_cast<size_t>(newWidth);
    const size_t newPlaneSize = rowBytes * static_cast<size_t>(newHeight);
    // Every byte of every plane is written below.
    prepareBuffer(scaled, newPlaneSize * static_cast<size_t>(std::max(image.channels, 0)));
    for (int plane = 0; plane < image.channels; ++plane) {
        const uint8_t* source = image.data.data() + plane * image.planeSize();
        uint8_t* target = scaled.data() + plane * newPlaneSize;
        for (int y = 0; y < newHeight; ++y, target += rowBytes) {
            if (y > 0 && rows[y] == rows[y - 1]) {
                // Enlarging repeats source rows: copy the row just built.
                std::memcpy(target, target - rowBytes, rowBytes);
                continue;
            }
            const uint8_t* sourceRow = source + static_cast<size_t>(rows[y]) * image.bytesPerLine;
            for (size_t x = 0; x < rowBytes; ++x) {
                target[x] = sourceRow[columns[x]];
            }
        }
    }
}

// Gives `buffer` room for a whole targetWidth x targetHeight frame before the
// picture is sampled into it, so centring the picture in its frame grows the
// buffer in place: a copy would briefly hold the picture twice, beside the
// page it was sampled from.
void reserveFrame(std::vector<uint8_t>& buffer, int targetWidth, int targetHeight, int planes) {
    const size_t frameBytes = static_cast<size_t>(std::max(planes, 0)) *
                              static_cast<size_t>(targetWidth) * static_cast<size_t>(targetHeight);
    if (buffer.capacity() < frameBytes) {
        // The old bytes are not kept: nothing is copied into the new room.
        std::vector<uint8_t>().swap(buffer);
        buffer.reserve(frameBytes);
    }
}

// resamplePlanes, then installs the result; `scaled` ends up holding the old
// planes' memory.
void resample(Image& image, int newWidth, int newHeight, float xScale, float yScale,
              std::vector<uint8_t>& scaled) {
    resamplePlanes(image, newWidth, newHeight, xScale, yScale, scaled);
    image.width = newWidth;
    image.height = newHeight;
    image.bytesPerLine = newWidth;
    image.data.swap(scaled);
}

bool isWithinLimit(float side) {
    return side < kScaledSideLimit;
}

}  // namespace

void Image::scale(float const& xScale, float const& yScale) {
    std::vector<uint8_t> scaled;
    scale(xScale, yScale, scaled);
}

void Image::scale(float const& xScale, float const& yScale, std::vector<uint8_t>& spare) {
    Logger& log = Logger::instance();
    const bool unchanged = std::fabs(xScale - 1.0f) < 1e-5f && std::fabs(yScale - 1.0f) < 1e-5f;
    if (!(xScale > 0.0f) || !(yScale > 0.0f) || unchanged) {
        log.warning("Invalid scale factors, no need to scale: xScale = %f, yScale = %f", xScale,
                    yScale);
        return;
    }
    const float scaledWidth = static_cast<float>(width) * xScale;
    const float scaledHeight = static_cast<float>(height) * yScale;
    if (!isWithinLimit(scaledWidth) || !isWithinLimit(scaledHeight)) {
        log.warning("Scaled size %.0fx%.0f exceeds the limit of %.0f pixels, not scaling",
                    scaledWidth, scaledHeight, kScaledSideLimit);
        return;
    }
    if (width < 1 || height < 1 || !hasPixelData("scale")) {
        return;
    }
    const int newWidth = std::max(1, static_cast<int>(scaledWidth));
    const int newHeight = std::max(1, static_cast<int>(scaledHeight));
    resample(*this, newWidth, newHeight, xScale, yScale, spare);
}

void Image::scaleTo(int const& targetWidth, int const& targetHeight, bool keepAspectRatio) {
    std::vector<uint8_t> scaled;
    scaleTo(targetWidth, targetHeight, keepAspectRatio, scaled);
}

void Image::scaleTo(int const& targetWidth, int const& targetHeight, bool keepAspectRatio,
                    std::vector<uint8_t>& spare) {
    Logger& log = Logger::instance();
    log.debug("Scaling image from %dx%d to %dx%d, keepAspectRatio = %s", width, height, targetWidth,
              targetHeight, keepAspectRatio ? "true" : "false");
    if (targetWidth < 1 || targetHeight < 1 || (targetWidth == width && targetHeight == height) ||
        !isWithinLimit(static_cast<float>(targetWidth)) ||
        !isWithinLimit(static_cast<float>(targetHeight))) {
        log.warning("Invalid target dimensions: destWidth = %d, destHeight = %d", targetWidth,
                    targetHeight);
        return;
    }
    if (!hasPixelData("scaleTo")) {
        return;
    }
    // An empty picture has nothing to sample: it becomes a blank frame.
    if (width >= 1 && height >= 1) {
        // The picture is centred by adjustTo below.
        const PictureFit fit =
            fitPicture(width, height, targetWidth, targetHeight, keepAspectRatio);
        reserveFrame(spare, targetWidth, targetHeight, std::max(channels, channelNum(format)));
        resample(*this, fit.width, fit.height, fit.xScale, fit.yScale, spare);
    }
    adjustTo(targetWidth, targetHeight);
}

Image Image::scaledTo(int const& targetWidth, int const& targetHeight, bool keepAspectRatio) const {
    const bool scalable = targetWidth >= 1 && targetHeight >= 1 &&
                          (targetWidth != width || targetHeight != height) &&
                          isWithinLimit(static_cast<float>(targetWidth)) &&
                          isWithinLimit(static_cast<float>(targetHeight)) && width >= 1 &&
                          height >= 1 && channels >= 1 && data.size() >= dataSize();
    if (!scalable) {
        Image copy(*this);
        copy.scaleTo(targetWidth, targetHeight, keepAspectRatio);
        return copy;
    }
    // Only the picture is allocated; this image's planes are just read.
    Image scaled;
    scaled.format = format;
    scaled.channels = channels;
    const PictureFit fit = fitPicture(width, height, targetWidth, targetHeight, keepAspectRatio);
    reserveFrame(scaled.data, targetWidth, targetHeight, std::max(channels, channelNum(format)));
    resamplePlanes(*this, fit.width, fit.height, fit.xScale, fit.yScale, scaled.data);
    scaled.width = fit.width;
    scaled.height = fit.height;
    scaled.bytesPerLine = fit.width;
    scaled.adjustTo(targetWidth, targetHeight);
    return scaled;
}

void Image::to600Dpi() {
    if (!hasPixelData("to600Dpi")) {
        return;
    }
    const int newWidth = std::max(width / 2, 0);
    const int newHeight = std::max(height / 2, 0);
    const size_t newPlaneSize = static_cast<size_t>(newWidth) * static_cast<size_t>(newHeight);
    const size_t sourceStride = static_cast<size_t>(std::max(bytesPerLine, 0));
    // In place: a result row never reaches past the first of the two rows
    // it is made of, nor a result plane into the next source plane.
    for (int plane = 0; plane < channels; ++plane) {
        const uint8_t* source = data.data() + plane * planeSize();
        uint8_t* target = data.data() + plane * newPlaneSize;
        for (int y = 0; y < newHeight; ++y, target += newWidth) {
            const uint8_t* upper = source + 2 * static_cast<size_t>(y) * sourceStride;
            halveRow(upper, upper + sourceStride, target, static_cast<size_t>(newWidth));
        }
    }
    width = newWidth;
    height = newHeight;
    bytesPerLine = newWidth;
    data.resize(newPlaneSize * static_cast<size_t>(std::max(channels, 0)));
    Logger::instance().debug("Scaled image to 600dpi: new size = %dx%d px", width, height);
}
