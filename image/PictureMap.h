#pragma once

#include <cstdint>
#include <vector>

// The picture a width x height image becomes when scaled into a frame, and
// its factors. With keepAspectRatio the picture keeps its shape at the
// smaller factor, its limiting side exactly on the frame.
struct PictureFit {
    int width = 0;
    int height = 0;
    float xScale = 1.0f;
    float yScale = 1.0f;
};
PictureFit fitPicture(int width, int height, int frameWidth, int frameHeight, bool keepAspectRatio);

// Nearest-neighbour source index of each of `count` destination indices
// along an axis scaled by 1 / inverse: inverse * i + 0.5 in single
// precision, truncated, clamped to 0 .. extent - 1. Never decreasing.
std::vector<int32_t> sampleIndices(int count, float inverse, int extent);

// Where every sample of a frame comes from when a picture is placed in it
// as Image::scaleTo or Image::adjustTo would place it: a source column for
// each frame column and a source row for each frame row, none where the
// frame is padding. A frame, or any window of it, can then be drawn straight
// from the source rows, without the placed picture ever being held whole.
class PictureMap {
  public:
    // As Image::scaleTo(frameWidth, frameHeight, keepAspectRatio) on a
    // sourceWidth x sourceHeight image: sampled, then centred.
    static PictureMap scaled(int sourceWidth, int sourceHeight, int frameWidth, int frameHeight,
                             bool keepAspectRatio);
    // As Image::adjustTo(frameWidth, frameHeight): centred, padded or cropped.
    static PictureMap centred(int sourceWidth, int sourceHeight, int frameWidth, int frameHeight);

    // The source row of frame row y, or -1 where the frame is padding.
    int sourceRow(int y) const { return rows_.sourceOf(y); }
    // The frame rows [first, end) that take their samples from source row
    // `row`; first == end when none does.
    void frameRowsOf(int row, int& first, int& end) const;
    // `count` samples of a frame row from column `left` on, taken from the
    // source row the frame row maps to; 0 where the frame is padding.
    void sampleRow(const uint8_t* sourceRow, int left, int count, uint8_t* out) const;

  private:
    // One axis: frame indices [start, start + source.size()) show the
    // picture, source[i] being the source index of frame index start + i.
    struct Axis {
        int start = 0;
        std::vector<int32_t> source;

        int sourceOf(int index) const;
    };
    static Axis sampledAxis(int sourceExtent, int frameExtent, int pictureExtent, float scale);
    static Axis centredAxis(int sourceExtent, int frameExtent);

    Axis columns_;
    Axis rows_;
};
