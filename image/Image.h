#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "job/MediaTypes.h"

// One page bitmap on its way through the filter.
//
// Pixel data: 8-bit planar samples, 0 = no colorant (paper white), 255 = full
// colorant. Plane c occupies height * bytesPerLine bytes at c * height *
// bytesPerLine; row y of a plane starts y * bytesPerLine bytes further.
//
// Raster: after screening, one bit per pixel (MSB first, set bit = dot) in
// planes of rasterHeight rows of rasterBytesPerLine bytes; a Gray image has
// one plane (black), a Cmyk image four (cyan, magenta, yellow, black). Each
// plane is cut into bands of bandHeight rows.
//
// All byte counts are computed in 64-bit arithmetic (size_t): an A3 page at
// 1200 dpi in four planes is already close to 2^31 bytes.
class Image {
  public:
    // Any value other than Gray and Cmyk behaves as Unsupported.
    enum class Format : int32_t { Gray = 0, Cmyk = 1, Unsupported = 2 };
    // Selects a raster plane; a Gray image only has Black.
    enum class ColorChannel : int32_t { Cyan = 0, Magenta = 1, Yellow = 2, Black = 3 };

    Image() = default;
    Image(const Image& other);
    Image& operator=(const Image& other);
    // Takes both buffers over and leaves the source's buffers empty; the path,
    // the flag and the sizes are copied, so the source keeps them.
    Image(Image&& other) noexcept;
    Image& operator=(Image&& other) noexcept;
    // Never removes a parked file.
    ~Image() = default;

    // Sets the sizes and format, makes data height * bytesPerLine * channels
    // zero bytes and empties the raster (the band fields are kept).
    void resize(int width, int height, int bytesPerLine, Format format);
    // As resize, for pixel data that is about to be written in full: the
    // bytes are left as they are (new ones 0), and memory the image already
    // holds is reused, never copied.
    void reshape(int width, int height, int bytesPerLine, Format format);

    // Planes and bits per pixel of a format; 0 for anything unsupported.
    static int channelNum(Format const& format);
    static int bitsPerPixel(Format const& format);

    // True when data is empty or all zero, in every plane.
    bool isBlank() const;

    // First byte of a band in the cyan, magenta, yellow or black raster
    // plane. No bounds test: the caller keeps the band below
    // rasterHeight / bandHeight and asks for C, M or Y of a Cmyk image only.
    uint8_t* bandDataC(int const& band);
    uint8_t* bandDataM(int const& band);
    uint8_t* bandDataY(int const& band);
    uint8_t* bandDataK(int const& band);
    const uint8_t* bandDataC(int const& band) const;
    const uint8_t* bandDataM(int const& band) const;
    const uint8_t* bandDataY(int const& band) const;
    const uint8_t* bandDataK(int const& band) const;

    // True when every byte of the band in the channel's plane is 0. An
    // invalid channel is logged and answered with false (not blank).
    bool isBlankBand(int const& band, ColorChannel const& channel) const;

    // Parks the pixel data in a fresh file in tempDir() and releases its
    // memory; on failure the data stays in memory and savedToDisk stays false.
    void saveToDisk();
    // Reads the parked pixel data back and removes the file.
    void loadFromDisk();

    // Geometric transforms. Each builds planes with bytesPerLine == width
    // (except flipHorizontal and rotate180Angle, which keep the layout).
    // The quarter turns and the scalings write a second buffer; given a
    // `spare`, they write into it and leave the old planes' memory there, so
    // a caller that keeps the spare from page to page allocates once. The
    // counter-clockwise turn of a one-plane image needs only half a page:
    // it keeps the image's own buffer and leaves that half in the spare.
    void rotate90Angle();  // quarter turn clockwise
    void rotate90Angle(std::vector<uint8_t>& spare);
    void rotate180Angle();  // half turn, in place
    void rotate270Angle();  // quarter turn counter-clockwise
    void rotate270Angle(std::vector<uint8_t>& spare);
    void flipHorizontal();  // mirror left-right, in place
    // Largest width or height a scaling may produce: about 5.5 m at 600 dpi,
    // far beyond any poster, and small enough that sizes stay in range.
    static constexpr int kMaxScaledSide = 131072;
    // Nearest-neighbour scaling by factors; refuses factors <= 0 or both ~1.
    void scale(float const& xScale, float const& yScale);
    void scale(float const& xScale, float const& yScale, std::vector<uint8_t>& spare);
    // Halves both dimensions by 2x2 averaging (odd last row/column dropped),
    // in place.
    void to600Dpi();
    // Centres the picture in a zero-filled width x height frame, padding or
    // cropping, within its own buffer; the result has an empty raster (its
    // memory is kept) and no parked file.
    void adjustTo(int const& width, int const& height);
    // Copies src centred into this already sized, zero-filled image.
    void cover(Image const& src);
    // Scales to exactly width x height; with keepAspectRatio the picture is
    // scaled by the smaller factor and centred in a zero-filled frame.
    void scaleTo(int const& width, int const& height, bool keepAspectRatio);
    void scaleTo(int const& width, int const& height, bool keepAspectRatio,
                 std::vector<uint8_t>& spare);
    // What scaleTo makes of this image, as a new image: only the result is
    // allocated, this image is left as it is.
    Image scaledTo(int const& width, int const& height, bool keepAspectRatio) const;

    // Composes 2, 4 or 9 images (consumed) into this sized image. A request
    // it cannot carry out (pages per side, layout, more images than cells,
    // an unsized destination) is logged and answered with false, leaving
    // this image and the list untouched.
    bool nUp(std::vector<Image>& images, int pagesPerSide, NUpLayout layout);
    // The same, but once the last listed image is drawn (and released)
    // `takeNext` may append the next one to the list, so the pages need not
    // all be held at once. Cells are planned by the first listed image.
    bool nUp(std::vector<Image>& images, int pagesPerSide, NUpLayout layout,
             const std::function<void(std::vector<Image>&)>& takeNext);
    // The size nUp scales every page to on a sheetWidth x sheetHeight sheet
    // whose first page is firstPage (it decides how two pages share a
    // sheet). A page already of that size is copied as it is, so callers can
    // scale pages down while they collect them. False for an unsupported
    // pagesPerSide or a sheet too small for the grid.
    static bool nUpCellSize(int pagesPerSide, const Image& firstPage, int sheetWidth,
                            int sheetHeight, int& cellWidth, int& cellHeight);

    // Largest poster: more pieces would enlarge one page beyond what memory
    // holds. The enlarged page is also bounded in bytes.
    static constexpr int kMaxPosterPieces = 16;
    static constexpr size_t kMaxPosterBytes = size_t{1} << 31;
    // Enlarges or fits this image to a poster grid and cuts it into pages,
    // in row-major order from the top-left cell. A piece count outside
    // 1 .. kMaxPosterPieces, a bad piece size or a page that cannot be
    // enlarged is logged and answered with no pieces.
    std::vector<Image> split(int pageCount, int pageWidth, int pageHeight);

    // Screens the pixel data into the banded one-bit raster; Fineness pages
    // are first halved to 600 dpi. The raster's memory is reused; rows of
    // zero samples are not screened.
    bool rasterize(Quality quality, TonerSaveMode tonerSaveMode, int lineAlignment, int bandRows);
    // rasterize's geometry alone: sets rasterWidth, rasterHeight,
    // rasterBytesPerLine and bandHeight for the current size, leaving the
    // raster buffer as it is. False, logged, for a non-positive alignment or
    // band height, a negative size or a raster beyond 32-bit sizes.
    bool planRaster(int lineAlignment, int bandRows);

    // Byte counts, in 64-bit arithmetic; negative sizes count as 0.
    size_t planeSize() const;        // height * bytesPerLine
    size_t dataSize() const;         // planeSize() * channels
    size_t rasterPlaneSize() const;  // rasterHeight * rasterBytesPerLine
    size_t bandSize() const;         // bandHeight * rasterBytesPerLine

    std::string tempFilePath;
    bool savedToDisk = false;
    int32_t width = 0;
    int32_t height = 0;
    Format format = Format::Gray;
    int32_t channels = 0;
    int32_t bytesPerLine = 0;
    std::vector<uint8_t> data;
    int32_t rasterWidth = 0;
    int32_t rasterHeight = 0;
    int32_t rasterBytesPerLine = 0;
    int32_t bandHeight = 0;
    std::vector<uint8_t> raster;

  private:
    // Sets the sizes and format (and the planes they imply), nothing else.
    void setLayout(int width, int height, int bytesPerLine, Format format);
    // False, with an error line, when data is shorter than the sizes say
    // (a parked image, for one): the pixel operations then leave it alone.
    bool hasPixelData(const char* operation) const;
    // adjustTo's work: crops or pads every plane to targetWidth x
    // targetHeight (packed rows) inside data.
    void fitInPlace(int targetWidth, int targetHeight);
    uint8_t* rasterPlane(int plane);
    const uint8_t* rasterPlane(int plane) const;
};
