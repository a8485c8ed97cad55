#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "image/Image.h"
#include "job/MediaTypes.h"

// Ordered dithering of 8-bit colorant samples to one bit per pixel.

// One channel's threshold matrix and how it tiles the page: rows y of strip
// k = y / height read matrix row y % height, shifted right by
// k * stripShift columns. A pixel prints when its threshold is strictly
// below its value.
struct ThresholdScreen {
    const unsigned char* table;
    int width;
    int height;
    int stripShift;
};

// The screen of a quality (Normal or Fineness) and channel; the black screen
// also serves the single plane of a gray image.
const ThresholdScreen& thresholdScreen(Quality quality, Image::ColorChannel channel);

// Scale applied after the toner-save curve: Weak 192, Middle 144, Strong 80;
// 255 for Off and any other value.
int tonerSaveFactor(TonerSaveMode mode);

// The value a sample is screened as under a toner-save mode (raw mode number,
// 0 = Off leaves it as it is).
unsigned char tonerSaveValue(unsigned char value, unsigned char tonerSaveMode);

// Screens the rows of one gray page one run of rows after another, top to
// bottom, into one-bit rows: each output row gets ceil(width / 8) screened
// bytes followed by zeros up to its stride. A row whose samples are all zero
// never prints and is not screened, only cleared; the screen still moves
// on, so every later row gets the bits it would have got. The threshold
// rows are kept, so a screener used for page after page allocates once.
class GrayScreener {
  public:
    GrayScreener();
    ~GrayScreener();
    GrayScreener(const GrayScreener&) = delete;
    GrayScreener& operator=(const GrayScreener&) = delete;

    // Starts a page of `width` samples a row at its top row; false when the
    // threshold rows cannot be allocated.
    bool start(Quality quality, unsigned char tonerSaveMode, size_t width);
    // Screens the next `rows` rows, `bytesPerLine` apart, into `out`.
    void screenRows(const uint8_t* samples, size_t bytesPerLine, size_t rows, uint8_t* out,
                    size_t outStride);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Screens `height` rows of gray samples (`bytesPerLine` apart, `width`
// samples each) into one-bit rows `outStride` bytes apart, writing every
// byte of each: the screened ceil(width / 8) bytes, then zeros. A row whose
// samples are all zero never prints and is not screened, only cleared; the
// screen still moves on, so every other row gets the bits it would have got.
// False when the threshold rows cannot be allocated.
bool screenGrayRows(const uint8_t* samples, size_t width, size_t height, size_t bytesPerLine,
                    Quality quality, unsigned char tonerSaveMode, uint8_t* out, size_t outStride);

// Screens a whole image into a calloc'ed buffer (released with free) of
// one-bit planes without padding: rows of ceil(width / 8) bytes, planes of
// height rows; cyan, magenta, yellow, black when `color` is set, one plane
// otherwise. `color` images are read as red, green, blue triplets and
// separated through lutcmm_ColorMap; gray images one byte a sample. Rows of
// the input are bytesPerLine apart. Quality is non-zero for Fineness.
// Returns false, with *result untouched, when the buffer cannot be allocated
// or the input rows are shorter than the pixels they must hold.
bool ditherRasterProcess(unsigned char* data, unsigned char color, unsigned long width,
                         unsigned long height, unsigned long bytesPerLine, unsigned char quality,
                         unsigned char tonerSaveMode, unsigned char** result);
