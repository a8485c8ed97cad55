#pragma once

#include "app/MediaTypes.h"
#include "image/Image.h"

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
