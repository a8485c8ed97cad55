#pragma once

#include <cstdint>
#include <functional>

#include "image/Image.h"
#include "image/LayoutGrid.h"
#include "image/PictureMap.h"

// The pieces of one poster page, cut one at a time into an image the caller
// keeps from piece to piece. Each piece is sampled straight from the page's
// rows, just as Image::split cuts it from the enlarged page, so the enlarged
// page (pieces times a page) is never made. Pages and pieces have one plane.
class PosterPieces {
  public:
    // Plans pieceCount pieces of pieceWidth x pieceHeight from a pageWidth x
    // pageHeight page; false, logged as Image::split logs it, for a poster
    // that split would refuse.
    bool plan(int pieceCount, int pageWidth, int pageHeight, int pieceWidth, int pieceHeight);
    int count() const { return count_; }

    // Returns row `row` of the page, or nullptr when it cannot be had.
    using RowSource = std::function<const uint8_t*(int row)>;
    // Cuts piece `index` (0-based, row-major from the top left) into `piece`;
    // false when a page row it needs cannot be had.
    bool cut(int index, const RowSource& pageRow, Image& piece) const;

  private:
    int count_ = 0;
    int pieceWidth_ = 0;
    int pieceHeight_ = 0;
    LayoutGrid grid_;
    PictureMap map_;  // the page on the whole poster
};
