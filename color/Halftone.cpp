/*
 * Turns 8-bit colorant samples into one-bit rows by ordered dithering. makeToneMapping folds the
 * toner-save curve into the thresholds, so most rows need only a byte comparison per pixel.
 * ThresholdLines lays out each screen's matrix as contiguous rows and steps the strip offset, and
 * packRow does the comparison, using SSE2 for runs of 16 pixels where available. GrayScreener
 * keeps a mapping and threshold rows across calls for band-by-band gray output, and screenGrayRows
 * wraps it for one whole page. ditherRasterProcess screens a whole gray or colour image into a new
 * buffer, separating colour through lutcmm_ColorMap first; rows must be screened in page order,
 * since the threshold position advances once per row.
 */
#include "color/Halftone.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "color/ColorMap.h"
#include "color/HalftoneTables.h"
#include "common/Logger.h"
#include "image/ImageKernels.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Indexed by Image::ColorChannel: cyan, magenta, yellow, black.
const ThresholdScreen kNormalScreens[4] = {
    {cyanThresholdData, 96, 6, 76},
    {magentaThresholdData, 96, 6, 20},
    {yellowThresholdData, 108, 6, 93},
    {grayThresholdData, 108, 6, 15},
};
// Fineness screens are square with a stripShift of 0, so their tiles repeat from strip to strip
// without any offset.
const ThresholdScreen kFinenessScreens[4] = {
    {cyanThresholdDataFineness, 80, 80, 0},
    {magentaThresholdDataFineness, 80, 80, 0},
    {yellowThresholdDataFineness, 80, 80, 0},
    {grayThresholdDataFineness, 64, 64, 0},
};

constexpr int kToneLevels = 256;
using ToneTable = std::array<uint8_t, kToneLevels>;

// Bit i of a comparison mask is pixel i; the raster wants pixel 0 in bit 7.
constexpr std::array<uint8_t, 256> makeBitReversal() {
    std::array<uint8_t, 256> table{};
    for (int value = 0; value < 256; ++value) {
        int reversed = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (value & (1 << bit)) reversed |= 0x80 >> bit;
        table[value] = static_cast<uint8_t>(reversed);
    }
    return table;
}
// Built at compile time, so packRow needs no setup before use.
constexpr std::array<uint8_t, 256> kBitReversal = makeBitReversal();

// A value that the tone curve maps lower than some smaller value (the curve
// is not monotone everywhere) is screened as its stand-in, the smallest value
// the curve maps as high.
struct Substitute {
    uint8_t value;
    uint8_t standIn;
};
// Each substitute costs the SSE2 path one compare-and-blend per 16 pixels; a curve that needs more
// than four makes the mapping inexact.
constexpr int kMaxSubstitutes = 4;

// Screening a curve-mapped value v against threshold t, t < curve[v], is the
// same as screening v itself against the threshold's preimage: the largest
// value the curve keeps at or below t. Moving the curve into the threshold
// rows keeps the per-pixel work a plain comparison.
struct ToneMapping {
    ToneTable thresholdMap;  // applied to every threshold
    ToneTable standIn;       // identity except for the substitutes
    Substitute substitutes[kMaxSubstitutes];
    int substituteCount = 0;
    bool exact = true;  // false: samples are mapped through `curve` before packing
    ToneTable curve;
};

ToneMapping makeToneMapping(unsigned char tonerSaveMode) {
    ToneMapping mapping;
    for (int v = 0; v < kToneLevels; ++v) {
        mapping.curve[v] = tonerSaveValue(static_cast<unsigned char>(v), tonerSaveMode);
        mapping.standIn[v] = static_cast<uint8_t>(v);
    }
    // hull[v]: highest curve value at or below v, a monotone curve.
    ToneTable hull;
    int highest = 0;
    for (int v = 0; v < kToneLevels; ++v) {
        highest = mapping.curve[v] > highest ? mapping.curve[v] : highest;
        hull[v] = static_cast<uint8_t>(highest);
    }
    // v only moves forward because the hull is monotone, so the whole pass takes at most 256 + 256
    // steps.
    for (int t = 0, v = 0; t < kToneLevels; ++t) {
        while (v < kToneLevels && hull[v] <= t) ++v;
        // v is the first value printing over t; v == 256 never prints.
        mapping.thresholdMap[t] = static_cast<uint8_t>(v - 1 < 0 ? 0 : (v > 255 ? 255 : v - 1));
    }
    for (int v = 0; v < kToneLevels; ++v) {
        // Values on the hull need no substitute: screening them against the mapped thresholds
        // already gives the result for curve[v].
        if (mapping.curve[v] == hull[v]) continue;
        int standIn = 0;
        while (hull[standIn] < mapping.curve[v]) ++standIn;
        if (hull[standIn] != mapping.curve[v] || mapping.substituteCount == kMaxSubstitutes) {
            mapping.exact = false;
            continue;
        }
        mapping.standIn[v] = static_cast<uint8_t>(standIn);
        mapping.substitutes[mapping.substituteCount++] = {static_cast<uint8_t>(v),
                                                          static_cast<uint8_t>(standIn)};
    }
    if (!mapping.exact) {
        for (int t = 0; t < kToneLevels; ++t) {
            mapping.thresholdMap[t] = static_cast<uint8_t>(t);
            mapping.standIn[t] = static_cast<uint8_t>(t);
        }
        mapping.substituteCount = 0;
    }
    return mapping;
}

// The thresholds of one screen laid out so that every page row reads one
// contiguous run: line r holds matrix row r repeated over width + matrix
// width columns, already passed through the tone mapping.
class ThresholdLines {
  public:
    // Each line is width plus the matrix width long, so reading width thresholds from any start
    // column below the matrix width stays inside the line. A 100-pixel page with the 108-wide gray
    // screen gets six lines of 208 bytes. Tiling restarts at the top row and column 0.
    bool build(const ThresholdScreen& screen, const ToneTable& thresholdMap, size_t width) {
        screen_ = screen;
        lineLength_ = width + static_cast<size_t>(screen.width);
        try {
            lines_.resize(lineLength_ * static_cast<size_t>(screen.height));
        } catch (const std::bad_alloc&) {
            return false;
        }
        for (int row = 0; row < screen.height; ++row) {
            const unsigned char* source = screen.table + row * screen.width;
            uint8_t* line = &lines_[static_cast<size_t>(row) * lineLength_];
            for (size_t x = 0, column = 0; x < lineLength_; ++x) {
                line[x] = thresholdMap[source[column]];
                if (++column == static_cast<size_t>(screen.width)) column = 0;
            }
        }
        row_ = 0;
        startColumn_ = 0;
        return true;
    }

    // Thresholds of the current page row.
    const uint8_t* current() const {
        return &lines_[static_cast<size_t>(row_) * lineLength_ + startColumn_];
    }

    // Moves on one page row; every new strip starts stripShift columns
    // further left in the matrix.
    void advance() {
        if (++row_ < screen_.height) return;
        row_ = 0;
        // Subtracting stripShift modulo the width shifts each strip's pattern right. With the
        // Normal gray screen (108 wide, shift 15), the start column goes 0, 93, 78, and so on,
        // once every 6 rows.
        const int shift = screen_.stripShift % screen_.width;
        startColumn_ =
            startColumn_ >= shift ? startColumn_ - shift : startColumn_ + screen_.width - shift;
    }

  private:
    ThresholdScreen screen_{};
    std::vector<uint8_t> lines_;
    size_t lineLength_ = 0;
    int row_ = 0;
    int startColumn_ = 0;
};

// Packs one row: bit x is set when thresholds[x] < standIn[values[x]].
void packRow(const uint8_t* values, const uint8_t* thresholds, const ToneMapping& mapping,
             uint8_t* out, size_t width) {
    size_t x = 0;
#ifdef __SSE2__
    // XOR with 0x80 maps unsigned bytes onto signed ones in the same order, so the signed
    // _mm_cmpgt_epi8 acts as an unsigned greater-than.
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    // Without substitutes the standIn table is the identity, so values are compared as they stand.
    if (mapping.substituteCount == 0) {
        for (; x + 16 <= width; x += 16) {
            const __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + x));
            const __m128i threshold =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(thresholds + x));
            const __m128i prints =
                _mm_cmpgt_epi8(_mm_xor_si128(value, bias), _mm_xor_si128(threshold, bias));
            // movemask puts pixel x+i in bit i; each half goes through the bit reversal so that
            // pixel x lands in bit 7 of its byte.
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(prints));
            out[x >> 3] = kBitReversal[mask & 0xff];
            out[(x >> 3) + 1] = kBitReversal[mask >> 8];
        }
    } else {
        for (; x + 16 <= width; x += 16) {
            __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + x));
            for (int i = 0; i < mapping.substituteCount; ++i) {
                const __m128i hit = _mm_cmpeq_epi8(
                    value, _mm_set1_epi8(static_cast<char>(mapping.substitutes[i].value)));
                const __m128i standIn =
                    _mm_set1_epi8(static_cast<char>(mapping.substitutes[i].standIn));
                value = _mm_or_si128(_mm_andnot_si128(hit, value), _mm_and_si128(hit, standIn));
            }
            const __m128i threshold =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(thresholds + x));
            const __m128i prints =
                _mm_cmpgt_epi8(_mm_xor_si128(value, bias), _mm_xor_si128(threshold, bias));
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(prints));
            out[x >> 3] = kBitReversal[mask & 0xff];
            out[(x >> 3) + 1] = kBitReversal[mask >> 8];
        }
    }
#endif
    const uint8_t* standIn = mapping.standIn.data();
    // Finishes whatever SSE2 left, or the whole row without SSE2, eight pixels per byte with the
    // most significant bit first.
    for (; x + 8 <= width; x += 8) {
        unsigned byte = 0;
        for (int i = 0; i < 8; ++i)
            byte = (byte << 1) | (thresholds[x + i] < standIn[values[x + i]] ? 1u : 0u);
        out[x >> 3] = static_cast<uint8_t>(byte);
    }
    // The last partial byte fills from bit 7 down, and the rest of its bits stay zero. After the
    // loop x equals width, which is still inside that byte: width 13 writes byte 1 with the bits
    // for pixels 8 to 12.
    if (x < width) {
        unsigned byte = 0;
        unsigned bit = 0x80;
        for (; x < width; ++x, bit >>= 1)
            if (thresholds[x] < standIn[values[x]]) byte |= bit;
        out[x >> 3] = static_cast<uint8_t>(byte);
    }
}

// Lets unique_ptr release the calloc'ed buffer with free on every early return.
struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};

// False when a * b overflows size_t; product holds a usable value only when this returns true.
bool checkedProduct(size_t a, size_t b, size_t& product) {
    return !__builtin_mul_overflow(a, b, &product);
}

}  // namespace

const ThresholdScreen& thresholdScreen(Quality quality, Image::ColorChannel channel) {
    // Channel values are masked to 0..3, so every channel picks one of the four screens; every
    // quality other than Fineness gets the Normal screens.
    const int index = static_cast<int>(channel) & 3;
    return quality == Quality::Fineness ? kFinenessScreens[index] : kNormalScreens[index];
}

int tonerSaveFactor(TonerSaveMode mode) {
    switch (mode) {
        case TonerSaveMode::Weak:
            return 192;
        case TonerSaveMode::Middle:
            return 144;
        case TonerSaveMode::Strong:
            return 80;
        default:
            return 255;
    }
}

unsigned char tonerSaveValue(unsigned char value, unsigned char tonerSaveMode) {
    // Mode 0 returns the sample untouched and skips the gamma table entirely.
    if (tonerSaveMode == 0) return value;
    const int factor = tonerSaveFactor(static_cast<TonerSaveMode>(tonerSaveMode));
    // The gamma table entry is scaled by the factor over 255: an entry of 200 under Middle (144)
    // gives 200 * 144 / 255 = 112. Unknown non-zero modes use 255 and keep the gamma table value.
    return static_cast<unsigned char>(lightGammaTable[value] * factor / 255);
}

// values is sized only when the mapping is inexact; lines keeps its buffer from page to page.
struct GrayScreener::State {
    ToneMapping mapping;
    ThresholdLines lines;
    std::vector<uint8_t> values;
    size_t width = 0;
};

GrayScreener::GrayScreener() : state_(std::make_unique<State>()) {}

GrayScreener::~GrayScreener() = default;

// Recomputes the mapping and rebuilds the threshold rows with the black screen, restarting the
// tiling at its top. The vectors keep their capacity, so a page no wider than earlier pages
// allocates nothing.
bool GrayScreener::start(Quality quality, unsigned char tonerSaveMode, size_t width) {
    State& state = *state_;
    state.width = width;
    state.mapping = makeToneMapping(tonerSaveMode);
    try {
        state.values.resize(state.mapping.exact ? 0 : width);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return state.lines.build(thresholdScreen(quality, Image::ColorChannel::Black),
                             state.mapping.thresholdMap, width);
}

void GrayScreener::screenRows(const uint8_t* samples, size_t bytesPerLine, size_t rows,
                              uint8_t* out, size_t outStride) {
    State& state = *state_;
    const size_t width = state.width;
    // The screened bytes are ceil(width / 8), so 13 pixels give 2 bytes. The bytes after them, up
    // to outStride, are cleared so that every output byte is written.
    const size_t rowBytes = width / 8 + (width % 8 != 0);
    for (size_t y = 0; y < rows; ++y, samples += bytesPerLine, out += outStride) {
        if (width == 0 || isAllZero(samples, width)) {
            // No colorant never prints, whatever the screen and the curve.
            std::memset(out, 0, outStride);
        } else {
            const uint8_t* rowValues = samples;
            if (!state.mapping.exact) {
                // Rare curves the threshold rows cannot absorb: map here.
                for (size_t x = 0; x < width; ++x)
                    state.values[x] = state.mapping.curve[samples[x]];
                rowValues = state.values.data();
            }
            packRow(rowValues, state.lines.current(), state.mapping, out, width);
            std::memset(out + rowBytes, 0, outStride - rowBytes);
        }
        // Advanced for blank rows too, so the tiling stays aligned with the page row.
        state.lines.advance();
    }
}

bool screenGrayRows(const uint8_t* samples, size_t width, size_t height, size_t bytesPerLine,
                    Quality quality, unsigned char tonerSaveMode, uint8_t* out, size_t outStride) {
    // An empty page still clears height rows of outStride bytes; no screener is built for it.
    if (width == 0 || height == 0) {
        for (size_t y = 0; y < height; ++y) std::memset(out + y * outStride, 0, outStride);
        return true;
    }
    GrayScreener screener;
    if (!screener.start(quality, tonerSaveMode, width)) return false;
    screener.screenRows(samples, bytesPerLine, height, out, outStride);
    return true;
}

// Checks the sizes, allocates the zeroed output, then screens gray pages through screenGrayRows,
// or separates and screens colour rows here.
bool ditherRasterProcess(unsigned char* data, unsigned char color, unsigned long width,
                         unsigned long height, unsigned long bytesPerLine, unsigned char quality,
                         unsigned char tonerSaveMode, unsigned char** result) {
    Logger& log = Logger::instance();
    if (result == nullptr) return false;
    const int planes = color ? 4 : 1;
    const size_t bytesPerPixel = color ? 3 : 1;
    const size_t rowBytes = width / 8 + (width % 8 != 0);
    size_t planeBytes = 0, totalBytes = 0, pixelBytes = 0;
    // Every product used later for the buffer size and row length is checked for overflow before
    // any memory is touched.
    if (!checkedProduct(rowBytes, height, planeBytes) ||
        !checkedProduct(planeBytes, planes, totalBytes) ||
        !checkedProduct(width, bytesPerPixel, pixelBytes)) {
        log.error("Dithering: image of %lu x %lu pixels is too large", width, height);
        return false;
    }
    const bool hasPixels = width > 0 && height > 0;
    if (hasPixels && data == nullptr) {
        log.error("Dithering: no pixel data for %lu x %lu pixels", width, height);
        return false;
    }
    if (hasPixels && bytesPerLine < pixelBytes) {
        log.error("Dithering: rows of %lu bytes cannot hold %lu pixels of %zu bytes", bytesPerLine,
                  width, bytesPerPixel);
        return false;
    }
    std::unique_ptr<unsigned char, FreeDeleter> buffer(
        static_cast<unsigned char*>(std::calloc(totalBytes > 0 ? totalBytes : 1, 1)));
    if (!buffer) return false;

    // Gray output uses rowBytes as its stride, so the rows are packed without padding.
    if (hasPixels && !color) {
        const Quality screenQuality = quality ? Quality::Fineness : Quality::Normal;
        if (!screenGrayRows(data, width, height, bytesPerLine, screenQuality, tonerSaveMode,
                            buffer.get(), rowBytes))
            return false;
    } else if (hasPixels) {
        // Colour: each row is separated into one run of values per ink,
        // then every ink is screened with its own matrix.
        const Quality screenQuality = quality ? Quality::Fineness : Quality::Normal;
        // One mapping serves all four inks, and each ink has its own threshold lines built for
        // this width. values holds one row, plane after plane, with ink p of pixel x at p * width
        // + x.
        const ToneMapping mapping = makeToneMapping(tonerSaveMode);
        ThresholdLines lines[4];
        std::vector<uint8_t> values;
        try {
            values.resize(width * planes);
        } catch (const std::bad_alloc&) {
            return false;
        }
        for (int plane = 0; plane < planes; ++plane) {
            if (!lines[plane].build(
                    thresholdScreen(screenQuality, static_cast<Image::ColorChannel>(plane)),
                    mapping.thresholdMap, width))
                return false;
        }

        const unsigned char* row = data;
        for (unsigned long y = 0; y < height; ++y, row += bytesPerLine) {
            unsigned char ink[4];
            const unsigned char* pixel = row;
            for (unsigned long x = 0; x < width; ++x, pixel += 3) {
                // lutcmm_ColorMap takes a non-const pointer; with channelCount 3 it reads red,
                // green and blue and writes four ink values.
                lutcmm_ColorMap(const_cast<unsigned char*>(pixel), ink, 3);
                for (int plane = 0; plane < 4; ++plane)
                    values[plane * width + x] =
                        mapping.exact ? ink[plane] : mapping.curve[ink[plane]];
            }
            for (int plane = 0; plane < planes; ++plane) {
                // Plane p, row y starts at p * planeBytes + y * rowBytes: at width 20 and height
                // 10, rowBytes is 3 and planeBytes is 30, so magenta row 2 starts at byte 36.
                uint8_t* out = buffer.get() + plane * planeBytes + y * rowBytes;
                packRow(&values[plane * width], lines[plane].current(), mapping, out, width);
                lines[plane].advance();
            }
        }
    }
    *result = buffer.release();
    return true;
}
