#pragma once

// Writes CUPS raster test streams with libcups's own writer: pages described
// by size, resolution, colour space, bits per colour and simple marks, and on
// request streams deliberately cut short inside a header or the pixel data.

#include <cups/raster.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Channel values of one colour, in the colour space's own channel order
// (K; C, M, Y, K; R, G, B; ...). They are the 8-bit sample values written, so
// for K and CMYK 0 means no colorant and 255 full colorant. Smaller bit depths
// keep the high bits; 16 bits repeat the byte.
struct RasterInk {
    static constexpr size_t kMaxChannels = 8;
    std::array<uint8_t, kMaxChannels> channels{};

    static RasterInk all(uint8_t level);
    static RasterInk cmyk(uint8_t c, uint8_t m, uint8_t y, uint8_t k);
    bool operator==(RasterInk const& other) const { return channels == other.channels; }
};

enum class RasterMarkKind {
    Rectangle,           // filled with `ink`
    HorizontalGradient,  // `ink` at the left edge to `inkEnd` at the right edge
    VerticalGradient,    // `ink` at the top edge to `inkEnd` at the bottom edge
    HorizontalStripes,   // `lineWidth` rows of `ink` every `period` rows
    VerticalStripes,     // `lineWidth` columns of `ink` every `period` columns
    Text,                // lines of word-like glyph strokes: `period` is the line pitch,
                         // `lineWidth` the glyph height
};

// One mark; later marks paint over earlier ones. Parts outside the page are clipped.
struct RasterMark {
    RasterMarkKind kind = RasterMarkKind::Rectangle;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    RasterInk ink = RasterInk::all(255);
    RasterInk inkEnd;
    int period = 8;
    int lineWidth = 4;

    static RasterMark rectangle(int x, int y, int width, int height, RasterInk ink);
    static RasterMark horizontalGradient(int x, int y, int width, int height, RasterInk from,
                                         RasterInk to);
    static RasterMark verticalGradient(int x, int y, int width, int height, RasterInk from,
                                       RasterInk to);
    static RasterMark horizontalStripes(int x, int y, int width, int height, RasterInk ink,
                                        int period, int lineWidth);
    static RasterMark verticalStripes(int x, int y, int width, int height, RasterInk ink,
                                      int period, int lineWidth);
    static RasterMark text(int x, int y, int width, int height, RasterInk ink, int linePitch,
                           int glyphHeight);
};

struct RasterPage {
    unsigned width = 0;  // pixels
    unsigned height = 0;
    unsigned resolutionX = 600;
    unsigned resolutionY = 600;
    unsigned colorSpace = CUPS_CSPACE_K;
    unsigned bitsPerColor = 8;
    RasterInk background;
    std::vector<RasterMark> marks;
    // Header values written instead of the consistent ones (0 keeps them), for
    // streams a reader must refuse. The pixel data follows the written header.
    unsigned bitsPerPixelOverride = 0;
    unsigned bytesPerLineOverride = 0;
};

// Where a deliberately broken stream ends.
struct RasterTruncation {
    enum class Where {
        None,
        AtOffset,      // after `offset` bytes of the whole stream
        InsideHeader,  // `offset` bytes into the header of page `page` (0-based)
        InsidePixels,  // `offset` bytes into the pixel data of page `page`
    };
    Where where = Where::None;
    size_t page = 0;
    size_t offset = 0;
};

struct RasterDocument {
    std::vector<RasterPage> pages;
    bool compressed = false;  // CUPS_RASTER_WRITE_COMPRESSED instead of CUPS_RASTER_WRITE
    RasterTruncation truncation;
};

// Limits on what a page description may ask for.
constexpr unsigned kMaxRasterPageDimension = 100000;
constexpr unsigned kMaxRasterResolution = 9600;
constexpr uint64_t kMaxRasterPageBytes = uint64_t{2} << 30;

// Number of channels of a CUPS colour space, 0 when the writer cannot fill it.
unsigned rasterChannelCount(unsigned colorSpace);

// Fills a chunky page header for `page`; false with a reason when the page is
// outside what the writer supports.
bool makeRasterHeader(RasterPage const& page, cups_page_header2_t& header, std::string& error);

// Row `y` of `page` packed as the header describes it: cupsBytesPerLine bytes.
void renderRasterRow(RasterPage const& page, cups_page_header2_t const& header, unsigned y,
                     std::vector<uint8_t>& row);

// Writes the document to `fd` (not closed); false with a reason on failure.
bool writeRaster(int fd, RasterDocument const& document, std::string& error);
// Writes the document to a new or emptied file at `path`.
bool writeRasterFile(std::string const& path, RasterDocument const& document, std::string& error);

// Parses one page description of space-separated key=value items (see
// qv-rastergen --help); `repeat` is how many copies of the page it asks for.
bool parseRasterPage(std::string const& text, RasterPage& page, unsigned& repeat,
                     std::string& error);
// Parses "PAGE:BYTES" (PAGE counted from 1) into a 0-based truncation.
bool parseRasterTruncation(RasterTruncation::Where where, std::string const& text,
                           RasterTruncation& truncation, std::string& error);
