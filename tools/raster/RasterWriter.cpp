/*
 * Generates CUPS raster streams of synthetic test pages. parseRasterPage turns
 * whitespace-separated key=value items into a RasterPage of size, resolution, colour space, sample
 * depth, background and marks, and parseRasterTruncation describes an optional cut. writeRaster
 * derives every page header with makeRasterHeader before writing, then writeStream renders each
 * row with renderRasterRow and hands it to libcups. A truncated stream is written whole to a
 * temporary file while page offsets are recorded, and only the prefix up to the cut is copied to
 * the target descriptor.
 */
#include "tools/raster/RasterWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>

#include "common/PrivateFile.h"

// Every one of the kMaxChannels channels gets the same level, whatever the colour space later
// uses.
RasterInk RasterInk::all(uint8_t level) {
    RasterInk ink;
    ink.channels.fill(level);
    return ink;
}

// Sets only the first four channels; the rest keep the value of a default RasterInk.
RasterInk RasterInk::cmyk(uint8_t c, uint8_t m, uint8_t y, uint8_t k) {
    RasterInk ink;
    ink.channels[0] = c;
    ink.channels[1] = m;
    ink.channels[2] = y;
    ink.channels[3] = k;
    return ink;
}

namespace {

// Common builder for the factories. period and lineWidth are the stripe pitch and line thickness
// for stripe marks, and the line pitch and glyph height for text marks.
RasterMark makeMark(RasterMarkKind kind, int x, int y, int width, int height, RasterInk ink,
                    RasterInk inkEnd, int period, int lineWidth) {
    RasterMark mark;
    mark.kind = kind;
    mark.x = x;
    mark.y = y;
    mark.width = width;
    mark.height = height;
    mark.ink = ink;
    mark.inkEnd = inkEnd;
    mark.period = period;
    mark.lineWidth = lineWidth;
    return mark;
}

}  // namespace

RasterMark RasterMark::rectangle(int x, int y, int width, int height, RasterInk ink) {
    // Rectangles and gradients get period 8 and lineWidth 4, which their painting in paintMarkRow
    // never reads.
    return makeMark(RasterMarkKind::Rectangle, x, y, width, height, ink, {}, 8, 4);
}

RasterMark RasterMark::horizontalGradient(int x, int y, int width, int height, RasterInk from,
                                          RasterInk to) {
    return makeMark(RasterMarkKind::HorizontalGradient, x, y, width, height, from, to, 8, 4);
}

RasterMark RasterMark::verticalGradient(int x, int y, int width, int height, RasterInk from,
                                        RasterInk to) {
    return makeMark(RasterMarkKind::VerticalGradient, x, y, width, height, from, to, 8, 4);
}

RasterMark RasterMark::horizontalStripes(int x, int y, int width, int height, RasterInk ink,
                                         int period, int lineWidth) {
    return makeMark(RasterMarkKind::HorizontalStripes, x, y, width, height, ink, {}, period,
                    lineWidth);
}

RasterMark RasterMark::verticalStripes(int x, int y, int width, int height, RasterInk ink,
                                       int period, int lineWidth) {
    return makeMark(RasterMarkKind::VerticalStripes, x, y, width, height, ink, {}, period,
                    lineWidth);
}

RasterMark RasterMark::text(int x, int y, int width, int height, RasterInk ink, int linePitch,
                            int glyphHeight) {
    return makeMark(RasterMarkKind::Text, x, y, width, height, ink, {}, linePitch, glyphHeight);
}

// Channels per pixel for a colour space, 0 for any space not listed; checkPage refuses a page
// whose space gives 0. The numbered ICC and DEVICE spaces count from 1, so CUPS_CSPACE_ICC1 + 2
// gives 3 channels, and they reach at most kMaxChannels so every sample fits a RasterInk.
unsigned rasterChannelCount(unsigned colorSpace) {
    switch (colorSpace) {
        case CUPS_CSPACE_W:
        case CUPS_CSPACE_K:
        case CUPS_CSPACE_WHITE:
        case CUPS_CSPACE_GOLD:
        case CUPS_CSPACE_SILVER:
        case CUPS_CSPACE_SW:
            return 1;
        case CUPS_CSPACE_RGB:
        case CUPS_CSPACE_CMY:
        case CUPS_CSPACE_YMC:
        case CUPS_CSPACE_CIEXYZ:
        case CUPS_CSPACE_CIELab:
        case CUPS_CSPACE_SRGB:
        case CUPS_CSPACE_ADOBERGB:
            return 3;
        case CUPS_CSPACE_RGBA:
        case CUPS_CSPACE_CMYK:
        case CUPS_CSPACE_YMCK:
        case CUPS_CSPACE_KCMY:
        case CUPS_CSPACE_GMCK:
        case CUPS_CSPACE_GMCS:
        case CUPS_CSPACE_RGBW:
            return 4;
        case CUPS_CSPACE_KCMYcm:
            return 6;
        default:
            break;
    }
    if (colorSpace >= CUPS_CSPACE_ICC1 && colorSpace < CUPS_CSPACE_ICC1 + RasterInk::kMaxChannels) {
        return colorSpace - CUPS_CSPACE_ICC1 + 1;
    }
    if (colorSpace >= CUPS_CSPACE_DEVICE1 &&
        colorSpace < CUPS_CSPACE_DEVICE1 + RasterInk::kMaxChannels) {
        return colorSpace - CUPS_CSPACE_DEVICE1 + 1;
    }
    return 0;
}

namespace {

// Sample slots per pixel: three-channel spaces below 8 bits are padded to four.
unsigned slotsPerPixel(unsigned channels, unsigned bitsPerColor) {
    // For example RGB at 2 bits per colour uses 4 slots, 8 bits per pixel, with the fourth slot
    // packed as zero; at 8 bits it stays 3.
    return channels == 3 && bitsPerColor < 8 ? 4 : channels;
}

bool checkPage(RasterPage const& page, std::string& error) {
    // Only the first failing rule is reported, in the order colour space, depth, size, resolution.
    std::ostringstream why;
    if (rasterChannelCount(page.colorSpace) == 0) {
        why << "colour space " << page.colorSpace << " is not one the writer can fill";
    } else if (page.bitsPerColor != 1 && page.bitsPerColor != 2 && page.bitsPerColor != 4 &&
               page.bitsPerColor != 8 && page.bitsPerColor != 16) {
        why << "bits per colour " << page.bitsPerColor << " is not 1, 2, 4, 8 or 16";
    } else if (page.width == 0 || page.height == 0 || page.width > kMaxRasterPageDimension ||
               page.height > kMaxRasterPageDimension) {
        why << "page size " << page.width << "x" << page.height << " is outside 1.."
            << kMaxRasterPageDimension << " pixels";
    } else if (page.resolutionX == 0 || page.resolutionY == 0 ||
               page.resolutionX > kMaxRasterResolution || page.resolutionY > kMaxRasterResolution) {
        why << "resolution " << page.resolutionX << "x" << page.resolutionY << " is outside 1.."
            << kMaxRasterResolution << " dpi";
    } else {
        return true;
    }
    error = why.str();
    return false;
}

unsigned toPoints(unsigned pixels, unsigned dpi) {
    // 72 points per inch, rounded to nearest: 2480 pixels at 300 dpi give 595.2, stored as 595.
    return static_cast<unsigned>(std::lround(pixels * 72.0 / dpi));
}

void fillSpan(std::vector<uint8_t>& samples, unsigned channels, int from, int to,
              RasterInk const& ink) {
    // Writes `channels` bytes per pixel for x in [from, to); the caller keeps the span inside the
    // row of samples.
    for (int x = from; x < to; ++x) {
        std::copy_n(ink.channels.begin(), channels, samples.begin() + size_t(x) * channels);
    }
}

uint8_t blend(uint8_t from, uint8_t to, long step, long steps) {
    // A width or height of 1 gives zero steps, so such a mark is painted in its start ink.
    if (steps <= 0) {
        return from;
    }
    // Linear blend rounded to nearest: from 0 to 255 at step 1 of 2 gives (0 + 255 + 1) / 2 = 128.
    return static_cast<uint8_t>((from * (steps - step) + to * step + steps / 2) / steps);
}

// A small deterministic hash for the word and glyph shapes of text marks.
unsigned mix(unsigned value) {
    // Pure integer arithmetic, so the same line, word and glyph always yield the same text
    // pattern.
    value ^= value >> 16;
    value *= 0x7feb352dU;
    value ^= value >> 15;
    value *= 0x846ca68bU;
    value ^= value >> 16;
    return value;
}

// One row of a text mark: words of glyphs, each a stem with a bar or a second stem.
void paintTextRow(std::vector<uint8_t>& samples, unsigned channels, RasterMark const& mark, int row,
                  int from, int to) {
    // Rows repeat every pitch rows; only the first glyphHeight of them carry ink and the rest are
    // the gap between text lines. Row minus mark.y is never negative, since paintMarkRow returns
    // early above the mark.
    int const pitch = std::max(mark.period, 1);
    int const glyphHeight = std::max(mark.lineWidth, 1);
    int const line = (row - mark.y) / pitch;
    int const inLine = (row - mark.y) % pitch;
    if (inLine >= glyphHeight) {
        return;
    }
    // For glyphHeight 14: glyph width 8, stroke 2 and advance 8 + 2 = 10.
    int const glyphWidth = std::max(glyphHeight * 3 / 5, 2);
    int const stroke = std::max(glyphHeight / 7, 1);
    int const advance = glyphWidth + std::max(glyphWidth / 3, 1);
    int x = mark.x;
    // Each word holds 2 to 9 glyphs chosen by hashing line and word; the extra advance after it is
    // the word space.
    for (unsigned word = 0; x < mark.x + mark.width; ++word) {
        unsigned const glyphs = 2 + mix(unsigned(line) * 7919U + word) % 8;
        for (unsigned glyph = 0; glyph < glyphs && x < mark.x + mark.width; ++glyph) {
            // Shape 0 adds a bar along the top stroke rows, shape 1 along the bottom, shape 2 a
            // second stem at the right; every glyph has a left stem.
            unsigned const shape = mix(unsigned(line) * 104729U + word * 31U + glyph) % 3;
            bool const bar =
                (shape == 0 && inLine < stroke) || (shape == 1 && inLine >= glyphHeight - stroke);
            for (int dx = 0; dx < glyphWidth; ++dx) {
                bool const stem = dx < stroke || (shape == 2 && dx >= glyphWidth - stroke);
                int const column = x + dx;
                // Glyphs are laid out from mark.x even when that is off the page, and only columns
                // inside the clipped span and the mark's right edge are inked.
                if ((stem || bar) && column >= from && column < to &&
                    column < mark.x + mark.width) {
                    fillSpan(samples, channels, column, column + 1, mark.ink);
                }
            }
            x += advance;
        }
        x += advance;
    }
}

void paintMarkRow(std::vector<uint8_t>& samples, unsigned channels, unsigned pageWidth,
                  RasterMark const& mark, int row) {
    // Rows outside the mark and marks of no width draw nothing; the span is then clipped to
    // columns 0..pageWidth, computed in long so x + width cannot overflow int.
    if (row < mark.y || row >= mark.y + mark.height || mark.width <= 0) {
        return;
    }
    int const from = std::max(mark.x, 0);
    int const to = static_cast<int>(std::min<long>(long(mark.x) + mark.width, long(pageWidth)));
    if (from >= to) {
        return;
    }
    switch (mark.kind) {
        case RasterMarkKind::Rectangle:
            fillSpan(samples, channels, from, to, mark.ink);
            break;
        case RasterMarkKind::HorizontalGradient:
            for (int x = from; x < to; ++x) {
                RasterInk ink;
                for (unsigned c = 0; c < channels; ++c) {
                    // The step counts from mark.x rather than the clipped start, so a partly
                    // off-page gradient keeps its colours and the last column mark.x + width - 1
                    // gets exactly inkEnd.
                    ink.channels[c] = blend(mark.ink.channels[c], mark.inkEnd.channels[c],
                                            x - mark.x, mark.width - 1);
                }
                fillSpan(samples, channels, x, x + 1, ink);
            }
            break;
        case RasterMarkKind::VerticalGradient: {
            RasterInk ink;
            for (unsigned c = 0; c < channels; ++c) {
                // Each row has one colour, from ink on the first row of the mark to inkEnd on row
                // height - 1.
                ink.channels[c] = blend(mark.ink.channels[c], mark.inkEnd.channels[c], row - mark.y,
                                        mark.height - 1);
            }
            fillSpan(samples, channels, from, to, ink);
            break;
        }
        case RasterMarkKind::HorizontalStripes:
            // The first lineWidth rows of each period are inked: period 8 and lineWidth 4 ink rows
            // 0 to 3 and leave 4 to 7 as background; a lineWidth of period or more fills solid.
            if ((row - mark.y) % std::max(mark.period, 1) < mark.lineWidth) {
                fillSpan(samples, channels, from, to, mark.ink);
            }
            break;
        case RasterMarkKind::VerticalStripes:
            for (int x = from; x < to; ++x) {
                // Same rule along columns, measured from mark.x; x is never left of mark.x because
                // from is at least mark.x.
                if ((x - mark.x) % std::max(mark.period, 1) < mark.lineWidth) {
                    fillSpan(samples, channels, x, x + 1, mark.ink);
                }
            }
            break;
        case RasterMarkKind::Text:
            paintTextRow(samples, channels, mark, row, from, to);
            break;
    }
}

// Packs 8-bit channel values into chunky samples of `bitsPerColor` bits.
void packRow(std::vector<uint8_t> const& samples, unsigned width, unsigned channels,
             unsigned bitsPerColor, std::vector<uint8_t>& row) {
    // The row is sized from the header's bytes per line, which an override can make shorter or
    // longer than the samples, so every copy below is bounded by both and a longer row keeps its
    // zero tail.
    if (bitsPerColor == 8) {
        std::copy_n(samples.begin(), std::min(samples.size(), row.size()), row.begin());
        return;
    }
    if (bitsPerColor == 16) {
        size_t const count = std::min(samples.size(), row.size() / 2);
        for (size_t i = 0; i < count; ++i) {
            // Multiplying by 257 spreads 0..255 over 0..65535, so 255 becomes 65535.
            uint16_t const value = uint16_t(samples[i] * 257U);
            std::memcpy(&row[i * 2], &value, sizeof value);  // host order, as libcups expects
        }
        return;
    }
    // Sub-byte samples are packed most significant bit first, keeping the top bits of each 8-bit
    // value: 200 at 2 bits becomes 3. At 2 bits the second sample of a byte has shift 8 - 2 - 2 =
    // 4. Packing stops once the next sample would not fit the row.
    unsigned const slots = slotsPerPixel(channels, bitsPerColor);
    size_t bit = 0;
    size_t const bitLimit = row.size() * 8;
    for (unsigned x = 0; x < width; ++x) {
        for (unsigned slot = 0; slot < slots; ++slot, bit += bitsPerColor) {
            if (bit + bitsPerColor > bitLimit) {
                return;
            }
            unsigned const value = slot < channels ? samples[size_t(x) * channels + slot] : 0;
            unsigned const sample = value >> (8 - bitsPerColor);
            unsigned const shift = 8 - bitsPerColor - bit % 8;
            row[bit / 8] |= static_cast<uint8_t>(sample << shift);
        }
    }
}

struct StreamCloser {
    void operator()(FILE* stream) const { std::fclose(stream); }
};

struct RasterCloser {
    void operator()(cups_raster_t* raster) const { cupsRasterClose(raster); }
};
using RasterStream = std::unique_ptr<cups_raster_t, RasterCloser>;

// Where each page's header and pixel data start in the written stream.
struct PageOffsets {
    // File positions from lseek on the written descriptor, taken just before and just after each
    // header is written.
    off_t header = 0;
    off_t pixels = 0;
};

// Writes all pages through one libcups handle, compressed or not as the document asks; each header
// is copied because cupsRasterWriteHeader2 takes a non-const header. Offsets are recorded only
// when a vector is passed, the first failure ends the write with a message naming the page or row,
// and the handle is closed on every return path.
bool writeStream(int fd, RasterDocument const& document,
                 std::vector<cups_page_header2_t> const& headers, std::vector<PageOffsets>* offsets,
                 std::string& error) {
    RasterStream raster(
        cupsRasterOpen(fd, document.compressed ? CUPS_RASTER_WRITE_COMPRESSED : CUPS_RASTER_WRITE));
    if (!raster) {
        error = "cannot open the raster stream for writing";
        return false;
    }
    std::vector<uint8_t> row;
    for (size_t index = 0; index < document.pages.size(); ++index) {
        RasterPage const& page = document.pages[index];
        cups_page_header2_t header = headers[index];
        PageOffsets where;
        where.header = offsets ? ::lseek(fd, 0, SEEK_CUR) : 0;
        if (!cupsRasterWriteHeader2(raster.get(), &header)) {
            error = "cannot write the header of page " + std::to_string(index + 1);
            return false;
        }
        where.pixels = offsets ? ::lseek(fd, 0, SEEK_CUR) : 0;
        if (offsets) {
            offsets->push_back(where);
        }
        for (unsigned y = 0; y < header.cupsHeight; ++y) {
            renderRasterRow(page, header, y, row);
            // A row is written only when the header has a nonzero bytes per line, and a short
            // write counts as failure.
            if (header.cupsBytesPerLine > 0 &&
                cupsRasterWritePixels(raster.get(), row.data(), header.cupsBytesPerLine) !=
                    header.cupsBytesPerLine) {
                error = "cannot write row " + std::to_string(y) + " of page " +
                        std::to_string(index + 1);
                return false;
            }
        }
    }
    return true;
}

bool copyPrefix(int from, int to, off_t length, std::string& error) {
    // Rewinds the temporary stream and copies its first `length` bytes to `to`, writing through a
    // duplicate of `to` so the caller's own descriptor is not handed to FileDescriptor.
    if (::lseek(from, 0, SEEK_SET) != 0) {
        error = std::string("cannot rewind the temporary stream: ") + std::strerror(errno);
        return false;
    }
    FileDescriptor target(::dup(to));
    std::vector<char> buffer(1 << 16);
    while (length > 0) {
        // Reads at most what is left; EINTR is retried, while end of file before `length` bytes
        // are copied is an error.
        ssize_t got = ::read(from, buffer.data(), size_t(std::min<off_t>(length, buffer.size())));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            error = "cannot read the temporary stream back";
            return false;
        }
        if (!target.writeAll(buffer.data(), size_t(got))) {
            error = std::string("cannot write the stream: ") + std::strerror(errno);
            return false;
        }
        length -= got;
    }
    return true;
}

bool cutOffset(RasterTruncation const& truncation, std::vector<PageOffsets> const& offsets,
               off_t streamSize, off_t& cut, std::string& error) {
    using Where = RasterTruncation::Where;
    // A plain byte offset beyond the stream is clamped, so the whole stream is copied.
    if (truncation.where == Where::AtOffset) {
        cut = std::min<off_t>(off_t(truncation.offset), streamSize);
        return true;
    }
    // truncation.page is zero-based here; parseRasterTruncation subtracts 1 from the page the user
    // gives.
    if (truncation.page >= offsets.size()) {
        error =
            "truncation page " + std::to_string(truncation.page + 1) + " is not in the document";
        return false;
    }
    PageOffsets const& page = offsets[truncation.page];
    off_t const pageEnd =
        truncation.page + 1 < offsets.size() ? offsets[truncation.page + 1].header : streamSize;
    // A header cut lies in [header, pixels) and a pixel cut in [pixels, next page's header), or up
    // to the stream end for the last page.
    off_t const start = truncation.where == Where::InsideHeader ? page.header : page.pixels;
    off_t const end = truncation.where == Where::InsideHeader ? page.pixels : pageEnd;
    // The offset must fall strictly inside its range: with header 1000 and pixels 2796, an
    // InsideHeader offset of 10 cuts at 1010, while 1796 is refused.
    if (off_t(truncation.offset) >= end - start) {
        error = "truncation offset " + std::to_string(truncation.offset) + " is not inside the " +
                (truncation.where == Where::InsideHeader ? "header" : "pixel data") + " (" +
                std::to_string(end - start) + " bytes)";
        return false;
    }
    cut = start + off_t(truncation.offset);
    return true;
}

}  // namespace

// Fills a header for a checked page. Bytes per line round up to whole bytes in 64-bit arithmetic:
// 2480 pixels of 8-bit RGB give 7440, the same width at 1 bit gives (2480 + 7) / 8 = 310. The
// total page size is capped before anything is filled.
bool makeRasterHeader(RasterPage const& page, cups_page_header2_t& header, std::string& error) {
    if (!checkPage(page, error)) {
        return false;
    }
    unsigned const channels = rasterChannelCount(page.colorSpace);
    unsigned const bitsPerPixel = page.bitsPerColor * slotsPerPixel(channels, page.bitsPerColor);
    uint64_t const bytesPerLine = (uint64_t{page.width} * bitsPerPixel + 7) / 8;
    if (bytesPerLine * page.height > kMaxRasterPageBytes) {
        error = "page of " + std::to_string(bytesPerLine * page.height) + " bytes exceeds " +
                std::to_string(kMaxRasterPageBytes) + " bytes";
        return false;
    }

    // Starting from a zeroed header leaves every field not set below at zero.
    header = cups_page_header2_t{};
    std::snprintf(header.MediaClass, sizeof header.MediaClass, "%s", "PwgRaster");
    header.HWResolution[0] = page.resolutionX;
    header.HWResolution[1] = page.resolutionY;
    // PageSize holds whole points while cupsPageSize keeps the unrounded float value.
    header.PageSize[0] = toPoints(page.width, page.resolutionX);
    header.PageSize[1] = toPoints(page.height, page.resolutionY);
    header.ImagingBoundingBox[2] = header.PageSize[0];
    header.ImagingBoundingBox[3] = header.PageSize[1];
    header.cupsPageSize[0] = float(page.width * 72.0 / page.resolutionX);
    header.cupsPageSize[1] = float(page.height * 72.0 / page.resolutionY);
    header.NumCopies = 1;
    header.cupsWidth = page.width;
    header.cupsHeight = page.height;
    header.cupsMediaType = 0;
    header.cupsBitsPerColor = page.bitsPerColor;
    header.cupsBitsPerPixel = bitsPerPixel;
    header.cupsBytesPerLine = static_cast<unsigned>(bytesPerLine);
    header.cupsColorOrder = CUPS_ORDER_CHUNKED;
    header.cupsColorSpace = static_cast<cups_cspace_t>(page.colorSpace);
    header.cupsNumColors = channels;
    header.cupsBorderlessScalingFactor = 1.0f;
    // Overrides are applied after the derived values and are not checked against them;
    // renderRasterRow then sizes each row from the overridden bytes per line.
    if (page.bitsPerPixelOverride != 0) {
        header.cupsBitsPerPixel = page.bitsPerPixelOverride;
    }
    if (page.bytesPerLineOverride != 0) {
        header.cupsBytesPerLine = page.bytesPerLineOverride;
    }
    return true;
}

void renderRasterRow(RasterPage const& page, cups_page_header2_t const& header, unsigned y,
                     std::vector<uint8_t>& row) {
    unsigned const channels = rasterChannelCount(page.colorSpace);
    // Each row starts from the background and marks paint in list order, so a later mark covers an
    // earlier one where they overlap.
    std::vector<uint8_t> samples(size_t(page.width) * channels);
    fillSpan(samples, channels, 0, int(page.width), page.background);
    for (RasterMark const& mark : page.marks) {
        paintMarkRow(samples, channels, page.width, mark, int(y));
    }
    // Zeroing the row first matters because packRow only ORs bits into sub-byte samples.
    row.assign(header.cupsBytesPerLine, 0);
    packRow(samples, page.width, channels, page.bitsPerColor, row);
}

bool writeRaster(int fd, RasterDocument const& document, std::string& error) {
    // Every header is made before any output, so an invalid page fails with no bytes written, its
    // message prefixed with its one-based page number.
    std::vector<cups_page_header2_t> headers(document.pages.size());
    for (size_t index = 0; index < document.pages.size(); ++index) {
        if (!makeRasterHeader(document.pages[index], headers[index], error)) {
            error = "page " + std::to_string(index + 1) + ": " + error;
            return false;
        }
    }
    if (document.truncation.where == RasterTruncation::Where::None) {
        return writeStream(fd, document, headers, nullptr, error);
    }

    // A cut stream is written whole to a temporary file first, so that the
    // offsets of every header and pixel block are known.
    std::unique_ptr<FILE, StreamCloser> whole(std::tmpfile());
    if (!whole) {
        error = std::string("cannot create a temporary file: ") + std::strerror(errno);
        return false;
    }
    int const wholeFd = ::fileno(whole.get());
    std::vector<PageOffsets> offsets;
    if (!writeStream(wholeFd, document, headers, &offsets, error)) {
        return false;
    }
    // Measured after writeStream has returned and closed its raster handle.
    off_t const streamSize = ::lseek(wholeFd, 0, SEEK_END);
    off_t cut = 0;
    if (!cutOffset(document.truncation, offsets, streamSize, cut, error)) {
        return false;
    }
    // Only bytes before the cut reach fd; a plain offset of 0 writes nothing.
    return copyPrefix(wholeFd, fd, cut, error);
}

bool writeRasterFile(std::string const& path, RasterDocument const& document, std::string& error) {
    // Creates or empties the file with mode 0644 before anything is rendered, so a failing
    // document still leaves the file in place.
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!file.isOpen()) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!writeRaster(file.get(), document, error)) {
        return false;
    }
    // Closing the released descriptor explicitly lets a failed close be reported.
    if (::close(file.release()) != 0) {
        error = "cannot close " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

namespace {

// Accepts a whole decimal string only, both bounds inclusive: "12abc" and "" fail, and errno
// catches values too large for long.
bool parseNumber(std::string const& text, long minimum, long maximum, long& value) {
    if (text.empty()) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    long parsed = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || parsed < minimum || parsed > maximum) {
        return false;
    }
    value = parsed;
    return true;
}

// getline drops an empty last field, so it is added back: "1,2," gives three parts, ",a" gives
// two, and an empty text gives none.
std::vector<std::string> split(std::string const& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(text);
    while (std::getline(stream, part, separator)) {
        parts.push_back(part);
    }
    if (!text.empty() && text.back() == separator) {
        parts.emplace_back();
    }
    return parts;
}

// "N" for every channel, or "A/B/..." channel by channel.
bool parseInk(std::string const& text, RasterInk& ink) {
    // A single number fills every channel; "A/B/..." sets channels in order over a default
    // RasterInk. More parts than kMaxChannels, an empty text or any value outside 0..255 fails.
    std::vector<std::string> parts = split(text, '/');
    if (parts.empty() || parts.size() > RasterInk::kMaxChannels) {
        return false;
    }
    long value = 0;
    if (parts.size() == 1) {
        if (!parseNumber(parts[0], 0, 255, value)) {
            return false;
        }
        ink = RasterInk::all(uint8_t(value));
        return true;
    }
    ink = RasterInk();
    for (size_t c = 0; c < parts.size(); ++c) {
        if (!parseNumber(parts[c], 0, 255, value)) {
            return false;
        }
        ink.channels[c] = uint8_t(value);
    }
    return true;
}

// "AxB" of two numbers in range; a single number sets both.
bool parsePair(std::string const& text, long minimum, long maximum, unsigned& first,
               unsigned& second) {
    // "300" sets both to 300 and "300x600" sets 300 and 600; three parts or an out-of-range number
    // fail.
    std::vector<std::string> parts = split(text, 'x');
    long a = 0;
    long b = 0;
    if (parts.size() == 1 && parseNumber(parts[0], minimum, maximum, a)) {
        first = second = unsigned(a);
        return true;
    }
    if (parts.size() == 2 && parseNumber(parts[0], minimum, maximum, a) &&
        parseNumber(parts[1], minimum, maximum, b)) {
        first = unsigned(a);
        second = unsigned(b);
        return true;
    }
    return false;
}

struct NamedSize {
    const char* name;
    double widthInches;
    double heightInches;
};

// Widths and heights in inches; A4 and A5 are converted from millimetres.
constexpr NamedSize kNamedSizes[] = {
    {"a4", 210 / 25.4, 297 / 25.4},
    {"a5", 148 / 25.4, 210 / 25.4},
    {"letter", 8.5, 11.0},
    {"legal", 8.5, 14.0},
};

// Value fields are x,y,width,height,ink followed by the kind's extra fields: "rect=10,20,100,50,0"
// has five, gradients add an end ink, stripes add period and line width, and text adds line pitch
// and glyph height.
bool parseMark(std::string const& key, std::string const& value, RasterMark& mark) {
    struct Kind {
        const char* key;
        RasterMarkKind kind;
        size_t fields;  // after x, y, width, height
    };
    static constexpr Kind kKinds[] = {
        {"rect", RasterMarkKind::Rectangle, 1},
        {"hgrad", RasterMarkKind::HorizontalGradient, 2},
        {"vgrad", RasterMarkKind::VerticalGradient, 2},
        {"hstripes", RasterMarkKind::HorizontalStripes, 3},
        {"vstripes", RasterMarkKind::VerticalStripes, 3},
        {"text", RasterMarkKind::Text, 3},
    };
    auto kind = std::find_if(std::begin(kKinds), std::end(kKinds),
                             [&](Kind const& k) { return key == k.key; });
    if (kind == std::end(kKinds)) {
        return false;
    }
    std::vector<std::string> fields = split(value, ',');
    if (fields.size() != 4 + kind->fields) {
        return false;
    }
    // x and y may be negative down to -limit, so a mark can start off the page; width and height
    // range 0..limit.
    long const limit = kMaxRasterPageDimension;
    long numbers[4] = {};
    for (int i = 0; i < 4; ++i) {
        if (!parseNumber(fields[i], i < 2 ? -limit : 0, limit, numbers[i])) {
            return false;
        }
    }
    // Reset so fields the kind does not set keep the RasterMark defaults.
    mark = RasterMark();
    mark.kind = kind->kind;
    mark.x = int(numbers[0]);
    mark.y = int(numbers[1]);
    mark.width = int(numbers[2]);
    mark.height = int(numbers[3]);
    if (!parseInk(fields[4], mark.ink)) {
        return false;
    }
    if (kind->kind == RasterMarkKind::HorizontalGradient ||
        kind->kind == RasterMarkKind::VerticalGradient) {
        return parseInk(fields[5], mark.inkEnd);
    }
    if (kind->fields == 3) {
        long period = 0;
        long lineWidth = 0;
        if (!parseNumber(fields[5], 1, limit, period) ||
            !parseNumber(fields[6], 1, limit, lineWidth)) {
            return false;
        }
        mark.period = int(period);
        mark.lineWidth = int(lineWidth);
    }
    return true;
}

}  // namespace

// Items are whitespace-separated key=value pairs; a later item overrides an earlier one, while
// every mark item is appended. A named size is resolved only after all items, so "size=a4 dpi=300"
// gives 2480x3508 pixels whichever order the items come in.
bool parseRasterPage(std::string const& text, RasterPage& page, unsigned& repeat,
                     std::string& error) {
    page = RasterPage();
    repeat = 1;
    std::string namedSize;
    bool sized = false;
    std::istringstream items(text);
    std::string item;
    while (items >> item) {
        size_t const equals = item.find('=');
        if (equals == std::string::npos) {
            error = "'" + item + "' is not key=value";
            return false;
        }
        std::string const key = item.substr(0, equals);
        std::string const value = item.substr(equals + 1);
        long number = 0;
        bool ok = true;
        if (key == "size") {
            sized = true;
            // Cleared so a later numeric size replaces an earlier named one.
            namedSize.clear();
            bool const named =
                std::any_of(std::begin(kNamedSizes), std::end(kNamedSizes),
                            [&](NamedSize const& size) { return value == size.name; });
            if (named) {
                namedSize = value;
            } else {
                // A numeric size must contain an x: "size=100" is refused, unlike "dpi=300".
                ok = parsePair(value, 1, kMaxRasterPageDimension, page.width, page.height) &&
                     value.find('x') != std::string::npos;
            }
        } else if (key == "dpi") {
            ok = parsePair(value, 1, kMaxRasterResolution, page.resolutionX, page.resolutionY);
        } else if (key == "cs") {
            // Any value 0..255 is taken here; checkPage refuses spaces with no channel count at
            // the end.
            ok = parseNumber(value, 0, 255, number);
            page.colorSpace = unsigned(number);
        } else if (key == "bpc") {
            // checkPage narrows this to 1, 2, 4, 8 or 16.
            ok = parseNumber(value, 1, 16, number);
            page.bitsPerColor = unsigned(number);
        } else if (key == "bg") {
            ok = parseInk(value, page.background);
        } else if (key == "repeat") {
            ok = parseNumber(value, 1, 10000, number);
            repeat = unsigned(number);
        } else if (key == "bpp") {
            ok = parseNumber(value, 1, 1024, number);
            page.bitsPerPixelOverride = unsigned(number);
        } else if (key == "bpl") {
            ok = parseNumber(value, 1, long{1} << 30, number);
            page.bytesPerLineOverride = unsigned(number);
        } else {
            RasterMark mark;
            // A mark key with a bad value is reported as a bad value below; only other keys are
            // unknown items.
            ok = parseMark(key, value, mark);
            if (ok) {
                page.marks.push_back(mark);
            } else if (key != "rect" && key != "hgrad" && key != "vgrad" && key != "hstripes" &&
                       key != "vstripes" && key != "text") {
                error = "unknown item '" + key + "'";
                return false;
            }
        }
        if (!ok) {
            error = "bad value in '" + item + "'";
            return false;
        }
    }
    // A page must name its size; resolution and the rest are checked by checkPage.
    if (!sized) {
        error = "page has no size=";
        return false;
    }
    for (NamedSize const& size : kNamedSizes) {
        if (namedSize == size.name) {
            page.width = unsigned(std::lround(size.widthInches * page.resolutionX));
            page.height = unsigned(std::lround(size.heightInches * page.resolutionY));
        }
    }
    return checkPage(page, error);
}

// AtOffset takes a plain byte count; the other kinds take "PAGE:BYTES" with a one-based page, so
// "2:100" stores page 1 and offset 100. Whether that page and offset exist is decided later by
// cutOffset.
bool parseRasterTruncation(RasterTruncation::Where where, std::string const& text,
                           RasterTruncation& truncation, std::string& error) {
    truncation = RasterTruncation();
    truncation.where = where;
    long page = 1;
    long offset = 0;
    long const maxOffset = std::numeric_limits<long>::max();
    if (where == RasterTruncation::Where::AtOffset) {
        if (!parseNumber(text, 0, maxOffset, offset)) {
            error = "bad byte count '" + text + "'";
            return false;
        }
    } else {
        std::vector<std::string> parts = split(text, ':');
        if (parts.size() != 2 || !parseNumber(parts[0], 1, 1000000, page) ||
            !parseNumber(parts[1], 0, maxOffset, offset)) {
            error = "bad PAGE:BYTES '" + text + "'";
            return false;
        }
    }
    truncation.page = size_t(page - 1);
    truncation.offset = size_t(offset);
    return true;
}
