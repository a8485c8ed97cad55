#pragma once

#include <cups/raster.h>

#include <string>
#include <vector>

// Turns the raster lines PAPPL delivers into the 8-bit black lines the filter
// reads (0 = no toner): 8-bit black passes as it is, 8-bit gray (sGray or
// white) is inverted, 1-bit black or white is widened. Any other raster is
// refused with a message.
class RasterLines {
  public:
    // Wider pages than this are refused before any buffer is made: 1200 dpi
    // across the widest sheet is under 15000 pixels.
    static constexpr unsigned kMaxWidth = 32768;

    // Checks the page header PAPPL gives and prepares the header written to the filter.
    bool startPage(const cups_page_header2_t& input, std::string& error);
    const cups_page_header2_t& header() const { return output_; }
    // The filter's line for one input line of the current page.
    unsigned char* convert(const unsigned char* line);

  private:
    enum class Conversion { Copy, InvertGray, WidenBlack, WidenWhite };

    cups_page_header2_t output_{};
    Conversion conversion_ = Conversion::Copy;
    unsigned inputBytes_ = 0;
    std::vector<unsigned char> buffer_;
};
