#pragma once

#include <cstdint>
#include <vector>

#include "color/Halftone.h"
#include "image/Image.h"
#include "job/MediaTypes.h"

// Screens a gray page one band at a time into a buffer of one band, for the
// page output, which compresses and sends each band as soon as it is made:
// the page's one-bit raster is never held whole. The geometry and the bits
// of every band are those Image::rasterize gives the same page (Fineness
// pages are expected already halved). Kept from page to page, it allocates
// nothing for a page of the same or a smaller width.
class BandRasterizer {
  public:
    // Sets the raster fields of `image` as rasterize does (its raster buffer
    // stays empty) and starts at the top band. False, logged, for a page
    // rasterize would refuse: not gray, samples missing, a bad geometry, or
    // no memory for the screen.
    bool start(Image& image, Quality quality, TonerSaveMode tonerSaveMode, int lineAlignment,
               int bandRows);
    // The next band's bits, bandHeight rows of rasterBytesPerLine bytes;
    // valid until the next call. Rows below the page are white.
    const uint8_t* nextBand();

  private:
    const Image* image_ = nullptr;
    GrayScreener screener_;
    std::vector<uint8_t> band_;
    size_t rowStride_ = 0;
    int bandRows_ = 0;
    int nextRow_ = 0;
};
