/*
 * Checks each raster page header PAPPL delivers and converts its lines to 8-bit black. startPage
 * validates size, colour space and depth, then picks one of four conversions. It also builds a
 * chunked one-channel K output header with one byte per pixel and sizes the buffer to the page
 * width. convert applies that choice to each line, so startPage must succeed first. The pointer
 * convert returns is overwritten by the next call.
 */
#include "printerapp/documents/RasterLines.h"

#include <cstdint>
#include <cstring>

bool RasterLines::startPage(const cups_page_header2_t& input, std::string& error) {
    const unsigned bits = input.cupsBitsPerPixel;
    const cups_cspace_t space = input.cupsColorSpace;
    const bool black = space == CUPS_CSPACE_K;
    const bool gray = space == CUPS_CSPACE_W || space == CUPS_CSPACE_SW;
    if (input.cupsWidth == 0 || input.cupsWidth > kMaxWidth || input.cupsHeight == 0) {
        error = "The raster page is " + std::to_string(input.cupsWidth) + " x " +
                std::to_string(input.cupsHeight) + " pixels; pages up to " +
                std::to_string(kMaxWidth) + " pixels wide can be printed";
        return false;
    }
    // Bits per colour must equal bits per pixel, which rules out raster with more than one
    // channel.
    if (input.cupsBitsPerColor != bits || (bits != 8 && bits != 1) || (!black && !gray)) {
        error = "Raster in colour space " + std::to_string(static_cast<int>(space)) + " with " +
                std::to_string(bits) + " bits per pixel cannot be printed (gray or black only)";
        return false;
    }
    // Input lines must hold width * bits rounded up to whole bytes: 1001 pixels at 1 bit need
    // (1001 + 7) / 8 = 126 bytes. With width at most kMaxWidth and bits at most 8, the product
    // cannot overflow.
    if (input.cupsBytesPerLine < (input.cupsWidth * bits + 7) / 8) {
        error = "The raster page header is inconsistent (bytes per line)";
        return false;
    }
    // 8-bit black already means toner; in 8-bit gray 255 is white, so it is inverted. In 1-bit
    // black a set bit is ink, and in 1-bit white a clear bit is ink.
    conversion_ = bits == 8 ? (black ? Conversion::Copy : Conversion::InvertGray)
                            : (black ? Conversion::WidenBlack : Conversion::WidenWhite);
    inputBytes_ = input.cupsBytesPerLine;
    output_ = input;
    output_.cupsColorSpace = CUPS_CSPACE_K;
    output_.cupsColorOrder = CUPS_ORDER_CHUNKED;
    output_.cupsBitsPerColor = 8;
    output_.cupsBitsPerPixel = 8;
    output_.cupsNumColors = 1;
    // Output lines are exactly one byte per pixel, whatever padding the input lines carry.
    output_.cupsBytesPerLine = input.cupsWidth;
    buffer_.assign(output_.cupsBytesPerLine, 0);
    return true;
}

unsigned char* RasterLines::convert(const unsigned char* line) {
    const unsigned width = output_.cupsWidth;
    switch (conversion_) {
        case Conversion::Copy:
            std::memcpy(buffer_.data(), line, width);
            break;
        case Conversion::InvertGray: {
            // Eight pixels at a time: 255 - gray flips every bit.
            unsigned x = 0;
            // memcpy moves eight bytes without alignment needs. For width 20, two words go this
            // way and the last 4 pixels are done one at a time.
            for (; x + 8 <= width; x += 8) {
                uint64_t pixels;
                std::memcpy(&pixels, line + x, sizeof(pixels));
                pixels = ~pixels;
                std::memcpy(buffer_.data() + x, &pixels, sizeof(pixels));
            }
            for (; x < width; ++x) buffer_[x] = static_cast<unsigned char>(255 - line[x]);
            break;
        }
        case Conversion::WidenBlack:
        case Conversion::WidenWhite: {
            const bool setIsBlack = conversion_ == Conversion::WidenBlack;
            for (unsigned x = 0; x < width; ++x) {
                // Pixel x is bit 7 - x % 8 of byte x / 8, so the most significant bit comes first.
                const bool set = (line[x / 8] >> (7 - x % 8)) & 1;
                buffer_[x] = set == setIsBlack ? 255 : 0;
            }
            break;
        }
    }
    return buffer_.data();
}
