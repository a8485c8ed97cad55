// Where the samples of a scaled or centred picture come from.

#include "image/PictureMap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/ImageKernels.h"

PictureFit fitPicture(int width, int height, int frameWidth, int frameHeight,
                      bool keepAspectRatio) {
    PictureFit fit{frameWidth, frameHeight,
                   static_cast<float>(frameWidth) / static_cast<float>(width),
                   static_cast<float>(frameHeight) / static_cast<float>(height)};
    if (keepAspectRatio && fit.xScale != fit.yScale) {
        if (fit.xScale < fit.yScale) {
            fit.yScale = fit.xScale;
            fit.height = static_cast<int>(std::lround(static_cast<float>(height) * fit.yScale));
            fit.height = std::min(std::max(fit.height, 1), frameHeight);
        } else {
            fit.xScale = fit.yScale;
            fit.width = static_cast<int>(std::lround(static_cast<float>(width) * fit.xScale));
            fit.width = std::min(std::max(fit.width, 1), frameWidth);
        }
    }
    return fit;
}

std::vector<int32_t> sampleIndices(int count, float inverse, int extent) {
    std::vector<int32_t> indices(count > 0 ? static_cast<size_t>(count) : 0);
    const float last = static_cast<float>(extent - 1);
    for (int i = 0; i < count; ++i) {
        float position = std::fmaf(inverse, static_cast<float>(i), 0.5f);
        position = std::min(std::max(position, 0.0f), last);
        indices[i] = static_cast<int32_t>(position);
    }
    return indices;
}

int PictureMap::Axis::sourceOf(int index) const {
    const int offset = index - start;
    return offset >= 0 && offset < static_cast<int>(source.size()) ? source[offset] : -1;
}

PictureMap::Axis PictureMap::sampledAxis(int sourceExtent, int frameExtent, int pictureExtent,
                                         float scale) {
    Axis axis;
    axis.source = sampleIndices(pictureExtent, 1.0f / scale, sourceExtent);
    axis.start = centredSpan(pictureExtent, frameExtent).destinationStart;
    return axis;
}

PictureMap::Axis PictureMap::centredAxis(int sourceExtent, int frameExtent) {
    Axis axis;
    const AxisSpan span = centredSpan(sourceExtent, frameExtent);
    axis.start = span.destinationStart;
    axis.source.resize(static_cast<size_t>(std::max(span.length, 0)));
    for (size_t i = 0; i < axis.source.size(); ++i) {
        axis.source[i] = span.sourceStart + static_cast<int32_t>(i);
    }
    return axis;
}

PictureMap PictureMap::scaled(int sourceWidth, int sourceHeight, int frameWidth, int frameHeight,
                              bool keepAspectRatio) {
    if (sourceWidth < 1 || sourceHeight < 1) {
        return PictureMap();  // nothing to sample: a blank frame
    }
    const PictureFit fit =
        fitPicture(sourceWidth, sourceHeight, frameWidth, frameHeight, keepAspectRatio);
    PictureMap map;
    map.columns_ = sampledAxis(sourceWidth, frameWidth, fit.width, fit.xScale);
    map.rows_ = sampledAxis(sourceHeight, frameHeight, fit.height, fit.yScale);
    return map;
}

PictureMap PictureMap::centred(int sourceWidth, int sourceHeight, int frameWidth, int frameHeight) {
    PictureMap map;
    map.columns_ = centredAxis(sourceWidth, frameWidth);
    map.rows_ = centredAxis(sourceHeight, frameHeight);
    return map;
}

void PictureMap::frameRowsOf(int row, int& first, int& end) const {
    // The picture's source rows never decrease from one frame row to the next.
    const auto range = std::equal_range(rows_.source.begin(), rows_.source.end(), row);
    first = rows_.start + static_cast<int>(range.first - rows_.source.begin());
    end = rows_.start + static_cast<int>(range.second - rows_.source.begin());
}

void PictureMap::sampleRow(const uint8_t* sourceRow, int left, int count, uint8_t* out) const {
    const int pictureEnd = columns_.start + static_cast<int>(columns_.source.size());
    const int from = std::min(std::max(left, columns_.start), left + count);
    const int to = std::max(std::min(left + count, pictureEnd), from);
    std::memset(out, 0, static_cast<size_t>(from - left));
    if (to > from) {
        const int32_t* columns = columns_.source.data() + (from - columns_.start);
        uint8_t* target = out + (from - left);
        for (int x = 0; x < to - from; ++x) {
            target[x] = sourceRow[columns[x]];
        }
    }
    std::memset(out + (to - left), 0, static_cast<size_t>(left + count - to));
}
