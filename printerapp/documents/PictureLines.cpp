#include "printerapp/documents/PictureLines.h"

#include <algorithm>
#include <utility>

namespace {

constexpr int64_t kHmmPerInch = 2540;
// Without a resolution, a picture printed unscaled is taken at 200 pixels
// per inch, as PAPPL does.
constexpr int64_t kUnscaledPpi = 200;
constexpr int kLevels = 256;

}  // namespace

// Dividends below 2^31: with l = ceil(log2 d) and m = floor(2^(31+l) / d) + 1,
// (n * m) >> (31 + l) is floor(n / d) for every such n.
PictureLines::Divider::Divider(int64_t divisor)
    : divisor_(uint64_t(std::max<int64_t>(divisor, 1))) {
    if (divisor_ >= (uint64_t(1) << 31) / kLevels) return;
    unsigned bits = 0;
    while ((uint64_t(1) << bits) < divisor_) ++bits;
    shift_ = 31 + bits;
    multiplier_ = (uint64_t(1) << shift_) / divisor_ + 1;
    exact_ = true;
}

bool PictureLines::draws(const cups_page_header2_t& header) {
    const cups_cspace_t space = header.cupsColorSpace;
    return header.cupsBitsPerPixel == 8 && header.cupsBitsPerColor == 8 &&
           header.cupsNumColors == 1 && header.cupsBytesPerLine >= header.cupsWidth &&
           (space == CUPS_CSPACE_K || space == CUPS_CSPACE_W || space == CUPS_CSPACE_SW);
}

bool PictureLines::place(pappl_pr_options_t& options, const GrayPicture& picture) {
    const cups_page_header2_t& header = options.header;
    const pappl_media_col_t& media = options.media;
    const int64_t pageWidth = header.cupsWidth;
    const int64_t pageHeight = header.cupsHeight;
    const int64_t xDpi = options.printer_resolution[0];
    const int64_t yDpi = options.printer_resolution[1];
    const int64_t width = picture.width;
    const int64_t height = picture.height;
    int64_t ppi = picture.ppi;

    // Fill uses the whole sheet, the other modes the printable area.
    int64_t areaLeft = 0, areaTop = 0, areaWidth = pageWidth, areaHeight = pageHeight;
    if (options.print_scaling != PAPPL_SCALING_FILL) {
        areaLeft = media.left_margin * xDpi / kHmmPerInch;
        areaTop = media.top_margin * yDpi / kHmmPerInch;
        areaWidth = pageWidth - (media.left_margin + media.right_margin) * xDpi / kHmmPerInch;
        areaHeight = pageHeight - (media.bottom_margin + media.top_margin) * yDpi / kHmmPerInch;
    }
    if (areaWidth <= 0 || areaHeight <= 0) return false;

    // A picture wider than tall goes across an upright sheet.
    if (options.orientation_requested == IPP_ORIENT_NONE) {
        options.orientation_requested =
            width > height && pageWidth < pageHeight ? IPP_ORIENT_LANDSCAPE : IPP_ORIENT_PORTRAIT;
    }
    const ipp_orient_t orientation = orientation_ = options.orientation_requested;
    pappl_scaling_t& scaling = options.print_scaling;
    if (scaling == PAPPL_SCALING_AUTO || scaling == PAPPL_SCALING_AUTO_FIT) {
        // Printed at its own size when that fits, else fitted (or, on a
        // sheet without margins, filled). No size of its own never fits.
        int64_t naturalWidth = areaWidth + 1, naturalHeight = areaHeight + 1;
        if (ppi > 0) {
            const bool upright =
                orientation == IPP_ORIENT_PORTRAIT || orientation == IPP_ORIENT_REVERSE_PORTRAIT;
            naturalWidth = (upright ? width : height) * xDpi / ppi;
            naturalHeight = (upright ? height : width) * yDpi / ppi;
        }
        if (naturalWidth > areaWidth || naturalHeight > areaHeight) {
            const bool borderless = media.bottom_margin == 0 && media.left_margin == 0 &&
                                    media.right_margin == 0 && media.top_margin == 0;
            scaling = scaling == PAPPL_SCALING_AUTO && borderless ? PAPPL_SCALING_FILL
                                                                  : PAPPL_SCALING_FIT;
        } else {
            scaling = PAPPL_SCALING_NONE;
        }
    } else if (scaling == PAPPL_SCALING_NONE && ppi <= 0) {
        ppi = kUnscaledPpi;
    }

    // Where the page's top-left pixel and its neighbours lie in the picture.
    const bool turned =
        orientation == IPP_ORIENT_LANDSCAPE || orientation == IPP_ORIENT_REVERSE_LANDSCAPE;
    const int64_t turnedWidth = turned ? height : width;
    const int64_t turnedHeight = turned ? width : height;
    int64_t start = 0, across = 1, down = width;
    switch (orientation) {
        case IPP_ORIENT_REVERSE_PORTRAIT:
            start = width * height - 1, across = -1, down = -width;
            break;
        case IPP_ORIENT_LANDSCAPE:  // a quarter turn counter-clockwise
            start = width - 1, across = width, down = -1;
            break;
        case IPP_ORIENT_REVERSE_LANDSCAPE:  // a quarter turn clockwise
            start = (height - 1) * width, across = -width, down = 1;
            break;
        default:
            break;
    }
    int64_t placedWidth = 0, placedHeight = 0;
    if (scaling == PAPPL_SCALING_NONE) {
        placedWidth = turnedWidth * xDpi / ppi;
        placedHeight = turnedHeight * yDpi / ppi;
    } else {
        placedWidth = areaWidth;
        placedHeight = placedWidth * turnedHeight / turnedWidth;
        if ((placedHeight > areaHeight && scaling == PAPPL_SCALING_FIT) ||
            (placedHeight < areaHeight && scaling == PAPPL_SCALING_FILL)) {
            placedHeight = areaHeight;
            placedWidth = placedHeight * turnedWidth / turnedHeight;
        }
    }
    // PAPPL 1.3.1 divides by these sizes and dies when a picture is drawn
    // less than a pixel across or down (a hair-thin strip fitted to the
    // sheet, a tiny picture at a very high resolution): at least a pixel.
    placedWidth = std::max<int64_t>(placedWidth, 1);
    placedHeight = std::max<int64_t>(placedHeight, 1);
    options.orientation_requested = IPP_ORIENT_PORTRAIT;

    const int64_t left = areaLeft + (areaWidth - placedWidth) / 2;
    const int64_t right = std::min(left + placedWidth, pageWidth);
    const int64_t top = areaTop + (areaHeight - placedHeight) / 2;
    const int64_t bottom = std::min(top + placedHeight, pageHeight);
    const int64_t columnRemainder = turnedWidth % placedWidth;
    const int64_t columnSkip = turnedWidth / placedWidth * across;
    rowRemainder_ = turnedHeight % placedHeight;
    rowSkip_ = turnedHeight / placedHeight * down;
    rowScale_ = placedHeight;
    columnStep_ = across;
    rowStep_ = down;

    // A picture that starts above or left of the page starts part way in.
    pictureStart_ = start;
    firstRowError_ = -(rowRemainder_ / 2);
    if (top < 0) {
        pictureStart_ -= top * rowRemainder_ / placedHeight * down;
        firstRowError_ -= top * rowRemainder_ % placedHeight;
    }
    int64_t offset = 0, columnError = -(columnRemainder / 2);
    firstColumn_ = static_cast<int>(std::max<int64_t>(left, 0));
    if (left < 0) {
        offset -= left * columnRemainder / placedWidth * across;
        columnError -= left * columnRemainder % placedWidth;
    }
    firstRow_ = static_cast<int>(std::max<int64_t>(top, 0));
    endRow_ = static_cast<int>(std::max<int64_t>(bottom, firstRow_));

    const size_t columns = right > firstColumn_ ? size_t(right - firstColumn_) : 0;
    columnOffsets_.assign(columns, 0);
    leftWeights_.assign(columns, 0);
    rightWeights_.assign(columns, 0);
    sharpColumns_ = 0;
    for (size_t column = 0; column < columns; ++column) {
        columnOffsets_[column] = offset;
        if (columnError < 0) {
            sharpColumns_ = column + 1;
        } else {
            leftWeights_[column] = uint32_t(placedWidth - columnError);
            rightWeights_[column] = uint32_t(columnError);
        }
        offset += columnSkip;
        columnError += columnRemainder;
        if (columnError >= placedWidth) {
            columnError -= placedWidth;
            offset += across;
        }
    }
    columnDivider_ = Divider(placedWidth);
    lowestNeighbour_ = highestNeighbour_ = 0;
    if (sharpColumns_ < columns) {
        const auto [lowest, highest] = std::minmax_element(
            columnOffsets_.begin() + std::ptrdiff_t(sharpColumns_), columnOffsets_.end());
        lowestNeighbour_ = *lowest + std::min<int64_t>(columnStep_, 0);
        highestNeighbour_ = *highest + std::max<int64_t>(columnStep_, 0);
    }

    pixels_ = picture.pixels.data();
    pixelCount_ = int64_t(picture.pixels.size());
    invert_ = header.cupsColorSpace == CUPS_CSPACE_K;
    white_ = invert_ ? 0x00 : 0xff;
    upperBlend_.assign(columns, 0);
    lowerBlend_.assign(columns, 0);
    restart();
    return true;
}

void PictureLines::restart() {
    rowStart_ = pictureStart_;
    rowError_ = firstRowError_;
    blendsValid_ = false;
}

// PAPPL reads outside the picture only where its own stepping overshoots;
// those reads stay inside here.
uint8_t PictureLines::pixelAt(int64_t index) const {
    return pixels_[std::clamp<int64_t>(index, 0, pixelCount_ - 1)];
}

bool PictureLines::blendAcross(int64_t row, bool down, std::vector<uint8_t>& blend) const {
    const int64_t below = down ? rowStep_ : 0;
    // Mostly every neighbour is inside the picture: no checks per pixel.
    if (columnDivider_.exact() && row + below + lowestNeighbour_ >= 0 &&
        row + below + highestNeighbour_ < pixelCount_) {
        const uint8_t* start = pixels_ + row + below;
        const int64_t step = columnStep_;
        const uint64_t multiplier = columnDivider_.multiplier();
        const unsigned shift = columnDivider_.shift();
        for (size_t column = sharpColumns_; column < columnOffsets_.size(); ++column) {
            const uint8_t* pixel = start + columnOffsets_[column];
            const uint32_t sum =
                leftWeights_[column] * pixel[0] + rightWeights_[column] * pixel[step];
            blend[column] = uint8_t((sum * multiplier) >> shift);
        }
        return true;
    }
    bool whole = true;
    for (size_t column = sharpColumns_; column < columnOffsets_.size(); ++column) {
        const int64_t pixel = row + columnOffsets_[column];
        // A neighbour outside the picture is the pixel itself.
        int64_t first = pixel + below, second = pixel + below + columnStep_;
        if (first < 0 || first >= pixelCount_) {
            first = pixel;
            whole = false;
        }
        if (second < 0 || second >= pixelCount_) {
            second = pixel;
            whole = false;
        }
        const uint64_t sum = uint64_t(leftWeights_[column]) * pixelAt(first) +
                             uint64_t(rightWeights_[column]) * pixelAt(second);
        blend[column] = uint8_t(columnDivider_.divide(sum));
    }
    return whole;
}

// A row's smoothing blends the picture row it is in with the next one; rows
// from the same picture row share both blends, and when the next picture row
// follows, its upper blend is the last lower one.
void PictureLines::prepareBlends(int64_t row) {
    if (blendsValid_ && row == blendRow_) return;
    if (blendsValid_ && lowerBlendWhole_ && row == blendRow_ + rowStep_) {
        std::swap(upperBlend_, lowerBlend_);
    } else {
        blendAcross(row, false, upperBlend_);
    }
    lowerBlendWhole_ = blendAcross(row, true, lowerBlend_);
    blendRow_ = row;
    blendsValid_ = true;
}

// (upper * (scale - error) + lower * error) / scale is upper plus
// floor(error * (lower - upper) / scale): a table of the 511 differences,
// counted up without dividing (the error is below the scale, so each step
// passes the scale at most once).
void PictureLines::setRowWeights(int64_t rowError) {
    if (rowError == rowShiftError_) return;
    const int zero = kLevels - 1;
    int64_t quotient = 0, remainder = 0;
    rowShift_[zero] = 0;
    for (int difference = 1; difference < kLevels; ++difference) {
        remainder += rowError;
        if (remainder >= rowScale_) {
            remainder -= rowScale_;
            ++quotient;
        }
        rowShift_[zero + difference] = int16_t(quotient);
        rowShift_[zero - difference] = int16_t(-quotient - (remainder > 0 ? 1 : 0));
    }
    rowShiftError_ = rowError;
}

void PictureLines::drawRow(unsigned char* line) {
    unsigned char* out = line + firstColumn_;
    const size_t columns = columnOffsets_.size();
    const uint8_t flip = invert_ ? 0xff : 0x00;
    // Smoothing starts where both errors have come to zero.
    const size_t sharp = rowError_ < 0 ? columns : sharpColumns_;
    for (size_t column = 0; column < sharp; ++column) {
        out[column] = pixelAt(rowStart_ + columnOffsets_[column]) ^ flip;
    }
    if (sharp < columns) {
        prepareBlends(rowStart_);
        setRowWeights(rowError_);
        const uint8_t* upper = upperBlend_.data();
        const uint8_t* lower = lowerBlend_.data();
        for (size_t column = sharp; column < columns; ++column) {
            const int difference = int(lower[column]) - int(upper[column]);
            out[column] = uint8_t(int(upper[column]) + rowShift_[difference + kLevels - 1]) ^ flip;
        }
    }
    rowStart_ += rowSkip_;
    rowError_ += rowRemainder_;
    if (rowError_ >= rowScale_) {
        rowError_ -= rowScale_;
        rowStart_ += rowStep_;
    }
}
