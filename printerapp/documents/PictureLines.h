#pragma once

#include <pappl/pappl.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "printerapp/documents/GrayPicture.h"

// The page lines of a picture placed on the sheet as PAPPL 1.3.1's image
// placement (papplJobFilterImage) places it, byte for byte: the same
// orientation and print-scaling choices, the same sizes and offsets, the same
// stepping through the picture and the same integer smoothing between
// neighbouring pixels. PAPPL works each smoothed pixel out with four
// divisions; here each column's step and weight and each row's blend are
// worked out once, a blend of two picture rows is kept while output rows
// repeat them, and the divisions become multiplications or a table, which
// give the same quotients.
//
// Only 8-bit one-colour pages (sGray, white or black) are drawn here.
class PictureLines {
  public:
    // Whether `header` is a page this class draws.
    static bool draws(const cups_page_header2_t& header);

    // Works out the placement for `options`, whose page header must be one
    // this class draws. As PAPPL does, sets `options.orientation_requested`
    // (auto orientation; afterwards portrait: the page is drawn turned) and
    // `options.print_scaling` (the auto modes resolved). False when the
    // sheet leaves no printable area.
    bool place(pappl_pr_options_t& options, const GrayPicture& picture);

    // The turn the picture is drawn with.
    ipp_orient_t orientation() const { return orientation_; }
    // Rows [0, firstRow()) and [endRow(), page height) are white.
    int firstRow() const { return firstRow_; }
    int endRow() const { return endRow_; }
    // The byte of a white pixel on this page.
    unsigned char white() const { return white_; }

    // Restarts at firstRow(), for each copy.
    void restart();
    // Draws the next picture row into `line`, a white line of the page's
    // width: only the picture's columns are written.
    void drawRow(unsigned char* line);

  private:
    // Quotients by a divisor fixed for the page: by a multiplication while
    // every dividend (255 times the divisor at most) is below 2^31.
    class Divider {
      public:
        explicit Divider(int64_t divisor = 1);
        uint64_t divide(uint64_t dividend) const {
            return exact_ ? (dividend * multiplier_) >> shift_ : dividend / divisor_;
        }
        bool exact() const { return exact_; }
        uint64_t multiplier() const { return multiplier_; }
        unsigned shift() const { return shift_; }

      private:
        uint64_t divisor_ = 1;
        uint64_t multiplier_ = 0;
        unsigned shift_ = 0;
        bool exact_ = false;
    };

    uint8_t pixelAt(int64_t index) const;
    // A blend of picture row `row` and, with `down`, the row after it, across
    // the smoothed columns; false when a neighbour lay outside the picture
    // and was replaced by the pixel itself.
    bool blendAcross(int64_t row, bool down, std::vector<uint8_t>& blend) const;
    void prepareBlends(int64_t row);
    void setRowWeights(int64_t rowError);

    ipp_orient_t orientation_ = IPP_ORIENT_PORTRAIT;
    const uint8_t* pixels_ = nullptr;
    int64_t pixelCount_ = 0;
    bool invert_ = false;  // black pages: 0 is white
    unsigned char white_ = 0xff;
    int firstRow_ = 0;
    int endRow_ = 0;
    int firstColumn_ = 0;

    // Stepping through the picture: along a page row and from row to row.
    int64_t pictureStart_ = 0;  // the picture pixel of the first row's start
    int64_t columnStep_ = 0;    // one pixel along a page row, in the picture
    int64_t rowStep_ = 0;       // one pixel down the page, in the picture
    int64_t rowSkip_ = 0;       // whole picture rows passed per page row
    int64_t rowRemainder_ = 0;
    int64_t rowScale_ = 1;       // the picture's height on the page
    int64_t firstRowError_ = 0;  // the row error at firstRow()

    // Per page column from firstColumn_: offset from the row's start and the
    // horizontal weight of the next pixel (negative: not smoothed).
    std::vector<int64_t> columnOffsets_;
    std::vector<uint32_t> leftWeights_;
    std::vector<uint32_t> rightWeights_;
    size_t sharpColumns_ = 0;  // leading columns drawn without smoothing
    // The smoothed columns' offsets and neighbours span these, from a row's start.
    int64_t lowestNeighbour_ = 0;
    int64_t highestNeighbour_ = 0;
    Divider columnDivider_;

    // The current row.
    int64_t rowStart_ = 0;
    int64_t rowError_ = 0;
    // The blends of the picture row and the one below it that rows are
    // drawn from, and which row they are for.
    std::vector<uint8_t> upperBlend_;
    std::vector<uint8_t> lowerBlend_;
    int64_t blendRow_ = 0;
    bool blendsValid_ = false;
    bool lowerBlendWhole_ = false;
    // The vertical blend for the current row error: upper + rowShift_[lower - upper].
    int16_t rowShift_[511] = {};
    int64_t rowShiftError_ = -1;
};
