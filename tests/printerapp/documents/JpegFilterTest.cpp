// JPEG documents read with libjpeg: each kind of picture decodes to gray with
// its resolution, and each damaged or oversized file is refused with a reason
// instead of printing gray where data is missing. The files are written here
// with libjpeg's compressor and then cut or patched.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
// jpeglib.h uses size_t and FILE without declaring them.
#include <jpeglib.h>

#include "printerapp/documents/JpegFilter.h"

namespace {

// The limits passed to JpegFilter::decode by every case that does not test them: 16384 pixels a
// side and 256 << 20 = 268435456 bytes.
constexpr int kMaxSide = 16384;
constexpr size_t kMaxBytes = size_t(256) << 20;

// The sample layouts encode can write. stripe gives each kind its samples, and encode takes the
// number of input components from the length of those samples.
enum class Kind { Gray, Colour, Cmyk, CmykWithoutAdobeMarker, Ycck, TwoComponents };

// How a test picture is written: three stripes across, black, a middle tone
// and white.
struct Encoding {
    Kind kind = Kind::Gray;
    int width = 96;
    int height = 64;
    // everyBitAScan replaces the scan script that progressive would set, so it takes precedence.
    // Its scans name only component 0, so it fits one-component pictures only.
    bool progressive = false;
    bool arithmetic = false;
    bool everyBitAScan = false;
    // The default 0 leaves xDensity and yDensity as a bare aspect ratio, which is what the
    // "without a unit" case uses.
    int densityUnit = 0;  // 1 = per inch, 2 = per centimetre
    int xDensity = 1;
    int yDensity = 1;

    // Each builder returns a changed copy and leaves *this alone, so calls can be chained from
    // gray() or of(). For example, of(Kind::Colour).sized(400, 300).progressively().
    Encoding sized(int newWidth, int newHeight) const {
        Encoding copy = *this;
        copy.width = newWidth;
        copy.height = newHeight;
        return copy;
    }
    Encoding density(int unit, int x, int y) const {
        Encoding copy = *this;
        copy.densityUnit = unit;
        copy.xDensity = x;
        copy.yDensity = y;
        return copy;
    }
    Encoding progressively() const {
        Encoding copy = *this;
        copy.progressive = true;
        return copy;
    }
    Encoding arithmeticCoded() const {
        Encoding copy = *this;
        copy.arithmetic = true;
        return copy;
    }
    // A valid progressive script of 631 scans: the DC, then each of the 63
    // AC coefficients bit by bit.
    Encoding inEveryBitAScan() const {
        Encoding copy = *this;
        copy.everyBitAScan = true;
        return copy;
    }
};

// The default Encoding: a 96 x 64 grayscale picture, Huffman-coded baseline, with no resolution.
Encoding gray() {
    return {};
}
Encoding of(Kind kind) {
    Encoding encoding;
    encoding.kind = kind;
    return encoding;
}

// The components of stripe 0 (black), 1 (the middle tone) or 2 (white).
std::vector<JSAMPLE> stripe(Kind kind, int index) {
    switch (kind) {
        case Kind::Gray:
            return {JSAMPLE(index == 0 ? 0 : index == 1 ? 128 : 255)};
        case Kind::Colour:  // black, red, white
            return index == 0   ? std::vector<JSAMPLE>{0, 0, 0}
                   : index == 1 ? std::vector<JSAMPLE>{255, 0, 0}
                                : std::vector<JSAMPLE>{255, 255, 255};
        case Kind::CmykWithoutAdobeMarker:  // the ink itself: black, cyan, none
            return index == 0   ? std::vector<JSAMPLE>{0, 0, 0, 255}
                   : index == 1 ? std::vector<JSAMPLE>{255, 0, 0, 0}
                                : std::vector<JSAMPLE>{0, 0, 0, 0};
        // These kinds store the complement of the ink. Black {0, 0, 0, 255} becomes {255, 255,
        // 255, 0}, cyan {255, 0, 0, 0} becomes {0, 255, 255, 255}, and white becomes all 255.
        case Kind::Cmyk:
        case Kind::Ycck: {  // Adobe's way: 255 for no ink
            std::vector<JSAMPLE> ink = stripe(Kind::CmykWithoutAdobeMarker, index);
            for (JSAMPLE& value : ink) value = JSAMPLE(255 - value);
            return ink;
        }
        // Two equal components per stripe, 0, 100 and 200. The values are never checked, because
        // the case expects the picture to be refused.
        case Kind::TwoComponents:
            return {JSAMPLE(index * 100), JSAMPLE(index * 100)};
    }
    return {};
}

// Compresses the three stripes with libjpeg into memory and returns the file's bytes.
// jpeg_std_error's default handler ends the process on an encoder error, so encode has no failure
// path.
std::string encode(const Encoding& encoding) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates and grows buffer itself. buffer and size hold the whole file only after
    // jpeg_finish_compress, which is why they are read at the end.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = encoding.width;
    info.image_height = encoding.height;
    const std::vector<JSAMPLE> black = stripe(encoding.kind, 0);
    // Gives 1 for gray, 3 for colour, 4 for the CMYK kinds and 2 for TwoComponents.
    info.input_components = static_cast<int>(black.size());
    switch (encoding.kind) {
        case Kind::Gray:
            info.in_color_space = JCS_GRAYSCALE;
            break;
        case Kind::Colour:
            info.in_color_space = JCS_RGB;
            break;
        case Kind::Cmyk:
        case Kind::CmykWithoutAdobeMarker:
        case Kind::Ycck:
            info.in_color_space = JCS_CMYK;
            break;
        case Kind::TwoComponents:
            info.in_color_space = JCS_UNKNOWN;
            break;
    }
    // jpeg_set_defaults chooses the file's colour space and component settings from
    // in_color_space, so it must come after that is set. It must also come before the changes
    // below, which it would otherwise reset.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    // Makes libjpeg convert the CMYK samples to YCCK while encoding. Ycck and Cmyk share their
    // samples and differ only here.
    if (encoding.kind == Kind::Ycck) jpeg_set_colorspace(&info, JCS_YCCK);
    // Without the Adobe marker the file gives no sign of which CMYK convention it uses. This kind
    // writes the ink itself rather than its complement.
    if (encoding.kind == Kind::CmykWithoutAdobeMarker) info.write_Adobe_marker = FALSE;
    info.density_unit = UINT8(encoding.densityUnit);
    info.X_density = UINT16(encoding.xDensity);
    info.Y_density = UINT16(encoding.yDensity);
    info.arith_code = encoding.arithmetic;
    if (encoding.progressive) jpeg_simple_progression(&info);
    std::vector<jpeg_scan_info> scans;
    // 1 DC scan plus, for each of the 63 AC coefficients, a first scan sending all but the low 9
    // bits (Ah 0, Al 9) and 9 refinements adding one bit each (Ah bit, Al bit - 1). That gives 1 +
    // 63 × 10 = 631 scans.
    if (encoding.everyBitAScan) {
        scans.push_back({1, {0}, 0, 0, 0, 0});
        for (int coefficient = 1; coefficient < 64; ++coefficient) {
            scans.push_back({1, {0}, coefficient, coefficient, 0, 9});
            for (int bit = 9; bit > 0; --bit) {
                scans.push_back({1, {0}, coefficient, coefficient, bit, bit - 1});
            }
        }
        // scan_info points into scans, which lives until encode returns, so the script stays valid
        // through jpeg_finish_compress.
        info.scan_info = scans.data();
        info.num_scans = static_cast<int>(scans.size());
    }
    jpeg_start_compress(&info, TRUE);
    // The stripes run top to bottom, so one row serves every scanline. Pixel x lies in stripe x *
    // 3 / width: at width 96, columns 0–31 are black, 32–63 the middle tone and 64–95 white.
    std::vector<JSAMPLE> row(size_t(encoding.width) * black.size());
    for (int x = 0; x < encoding.width; ++x) {
        const std::vector<JSAMPLE> pixel = stripe(encoding.kind, x * 3 / encoding.width);
        std::copy(pixel.begin(), pixel.end(), row.begin() + x * pixel.size());
    }
    // jpeg_write_scanlines advances next_scanline by the rows it accepts, so the same row is
    // written until the height is reached.
    while (info.next_scanline < info.image_height) {
        JSAMPROW line = row.data();
        jpeg_write_scanlines(&info, &line, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // The bytes are copied out before the buffer from jpeg_mem_dest is released with free, as
    // libjpeg asks.
    std::string bytes(reinterpret_cast<char*>(buffer), size);
    std::free(buffer);
    return bytes;
}

// What is done to the written file before it is read.
enum class Change { None, CutInScan, CutEndMarker, ZeroHeight, GarbageAfterStart, Pdf, Empty };

// Takes the bytes by value and returns the altered copy. Pdf, Empty and GarbageAfterStart ignore
// the bytes they are given.
std::string changed(std::string bytes, Change change) {
    switch (change) {
        case Change::None:
            return bytes;
        case Change::CutInScan: {
            // Half way through the data after the first scan header.
            const size_t scan = bytes.find("\xff\xda");
            // For a 1000-byte file with the marker at 600, the cut falls at 600 + 400 / 2 = 800.
            // This keeps the scan header and half of what follows it.
            return bytes.substr(0, scan + (bytes.size() - scan) / 2);
        }
        case Change::CutEndMarker:
            // Drops the last two bytes, the end-of-image marker that libjpeg's compressor writes
            // last.
            return bytes.substr(0, bytes.size() - 2);
        case Change::ZeroHeight: {
            // The frame header: marker, length, precision, then the height.
            for (const char* frame : {"\xff\xc0", "\xff\xc2", "\xff\xc9"}) {
                const size_t at = bytes.find(frame);
                if (at != std::string::npos) {
                    bytes[at + 5] = bytes[at + 6] = 0;
                    return bytes;
                }
            }
            // An encoding with none of these frame markers comes back unchanged.
            return bytes;
        }
        case Change::GarbageAfterStart: {
            std::string garbage = "\xff\xd8";
            // A fixed seed, so the 4000 bytes after the start marker are the same on every run.
            // Each byte is bits 16–23 of the state.
            uint32_t state = 12345;
            for (int i = 0; i < 4000; ++i) {
                state = state * 1103515245u + 12345u;
                garbage += char(state >> 16);
            }
            return garbage;
        }
        case Change::Pdf:
            // Its first two bytes, '%' and 'P', are the 0x25 0x50 that the "a pdf" case expects in
            // the reason.
            return "%PDF-1.7\n%%EOF\n";
        case Change::Empty:
            return "";
    }
    return bytes;
}

// A directory of its own for the files, removed with what is in it.
class Scratch {
  public:
    Scratch() {
        // mkdtemp rewrites the six Xs in place, so the string's own writable buffer is passed. If
        // it fails, dir_ stays empty.
        std::string pattern = ::testing::TempDir() + "jpegfilter-XXXXXX";
        if (::mkdtemp(pattern.data())) dir_ = pattern;
    }
    ~Scratch() {
        // rmdir removes only an empty directory, so the files written through write go first.
        for (const std::string& path : files_) std::remove(path.c_str());
        if (!dir_.empty()) ::rmdir(dir_.c_str());
    }
    std::string write(const std::string& bytes) {
        // Files are numbered 0.jpg, 1.jpg and so on by how many were written before, so each case
        // gets its own file. The temporary ofstream is flushed and closed at the end of its
        // statement, before the path is returned for reading.
        const std::string path = dir_ + "/" + std::to_string(files_.size()) + ".jpg";
        std::ofstream(path, std::ios::binary) << bytes;
        files_.push_back(path);
        return path;
    }

  private:
    std::string dir_;
    std::vector<std::string> files_;
};

TEST(JpegFilter, EachKindOfPictureDecodesToGrayOrIsRefusedWithAReason) {
    // width, height, ppi and middleGray are checked only when decodes is true. Some expected
    // values are worked out from the file: 118 dots per cm is 118 × 2.54 ≈ 299.7, expected as 300.
    // Unequal densities give square pixels at the higher one, so 300 x 150 dpi doubles the height
    // from 64 to 128. Red gives 0.299 × 255 ≈ 76. Cyan leaves (0.587 + 0.114) × 255 ≈ 178.
    struct Case {
        const char* name;
        Encoding encoding;
        Change change;
        // The memory case gets its error because 96 × 64 = 6144 one-byte pixels exceed 6000.
        int maxSide;
        size_t maxBytes;
        bool decodes;
        int width, height, ppi;
        int middleGray;     // the middle stripe, when decoded; black and white are checked too
        const char* error;  // a part of the reason, when refused
    } cases[] = {
        {"gray", gray(), Change::None, kMaxSide, kMaxBytes, true, 96, 64, 0, 128, ""},
        // Red weighs as luminance, 0.299 of white.
        {"colour", of(Kind::Colour), Change::None, kMaxSide, kMaxBytes, true, 96, 64, 0, 76, ""},
        // Cyan ink leaves green and blue.
        {"cmyk, 255 for no ink", of(Kind::Cmyk), Change::None, kMaxSide, kMaxBytes, true, 96, 64, 0,
         178, ""},
        {"cmyk, 255 for full ink", of(Kind::CmykWithoutAdobeMarker), Change::None, kMaxSide,
         kMaxBytes, true, 96, 64, 0, 178, ""},
        {"ycck", of(Kind::Ycck), Change::None, kMaxSide, kMaxBytes, true, 96, 64, 0, 178, ""},
        {"progressive colour", of(Kind::Colour).progressively(), Change::None, kMaxSide, kMaxBytes,
         true, 96, 64, 0, 76, ""},
        {"arithmetic coding", gray().arithmeticCoded(), Change::None, kMaxSide, kMaxBytes, true, 96,
         64, 0, 128, ""},
        {"300 dpi", gray().density(1, 300, 300), Change::None, kMaxSide, kMaxBytes, true, 96, 64,
         300, 128, ""},
        {"118 dots per cm", gray().density(2, 118, 118), Change::None, kMaxSide, kMaxBytes, true,
         96, 64, 300, 128, ""},
        // Pixels twice as tall as wide: each row printed twice.
        {"300 x 150 dpi", gray().density(1, 300, 150), Change::None, kMaxSide, kMaxBytes, true, 96,
         128, 300, 128, ""},
        {"150 x 300 dpi", gray().density(1, 150, 300), Change::None, kMaxSide, kMaxBytes, true, 192,
         64, 300, 128, ""},
        {"an aspect ratio without a unit", gray().density(0, 2, 1), Change::None, kMaxSide,
         kMaxBytes, true, 96, 64, 0, 128, ""},
        {"a resolution past any printer's", gray().density(1, 20000, 20000), Change::None, kMaxSide,
         kMaxBytes, true, 96, 64, 0, 128, ""},
        // Every row's data is there; only the end marker is missing.
        {"no end marker", gray(), Change::CutEndMarker, kMaxSide, kMaxBytes, true, 96, 64, 0, 128,
         ""},
        {"cut in its data", gray(), Change::CutInScan, kMaxSide, kMaxBytes, false, 0, 0, 0, 0,
         "The JPEG file is damaged: Corrupt JPEG data: premature end of data segment"},
        {"progressive, cut in its data", of(Kind::Colour).progressively(), Change::CutInScan,
         kMaxSide, kMaxBytes, false, 0, 0, 0, 0,
         "The JPEG file is damaged: Premature end of JPEG file"},
        // The scans are read before the first row: a missing end is all it can tell.
        {"progressive, no end marker", gray().progressively(), Change::CutEndMarker, kMaxSide,
         kMaxBytes, false, 0, 0, 0, 0, "The JPEG file is damaged: Premature end of JPEG file"},
        {"arithmetic coding, cut in its data", gray().arithmeticCoded(), Change::CutInScan,
         kMaxSide, kMaxBytes, false, 0, 0, 0, 0,
         "The JPEG file is damaged: Premature end of JPEG file"},
        {"garbage after the start marker", gray(), Change::GarbageAfterStart, kMaxSide, kMaxBytes,
         false, 0, 0, 0, 0, "The JPEG file is damaged: "},
        {"no height", gray(), Change::ZeroHeight, kMaxSide, kMaxBytes, false, 0, 0, 0, 0,
         "The JPEG file is damaged: Empty JPEG image"},
        {"a pdf", gray(), Change::Pdf, kMaxSide, kMaxBytes, false, 0, 0, 0, 0,
         "The JPEG file cannot be read: Not a JPEG file: starts with 0x25 0x50"},
        {"an empty file", gray(), Change::Empty, kMaxSide, kMaxBytes, false, 0, 0, 0, 0,
         "The JPEG file cannot be read: Empty input file"},
        {"20000 pixels wide", gray().sized(20000, 8), Change::None, kMaxSide, kMaxBytes, false, 0,
         0, 0, 0,
         "The JPEG picture of 20000 x 8 pixels is larger than the 16384 pixels a side the "
         "printer takes"},
        {"more pixels than the memory limit", gray(), Change::None, kMaxSide, 6000, false, 0, 0, 0,
         0, "The JPEG picture of 96 x 64 pixels is larger than the 6000 bytes the printer takes"},
        {"too wide once its pixels are square", gray().density(1, 150, 300), Change::None, 100,
         kMaxBytes, false, 0, 0, 0, 0, "The JPEG picture is too large at 300 pixels per inch"},
        // Within the pixel limit; the decoder's own buffer for the scans is not.
        {"progressive, beyond the decoder's memory",
         of(Kind::Colour).sized(400, 300).progressively(), Change::None, kMaxSide, 200000, false, 0,
         0, 0, 0,
         "The JPEG picture needs more memory to decode than the 200000 bytes the printer allows"},
        {"631 scans", gray().inEveryBitAScan(), Change::None, kMaxSide, kMaxBytes, false, 0, 0, 0,
         0, "The JPEG file has more than 500 scans"},
        {"two colour components", of(Kind::TwoComponents), Change::None, kMaxSide, kMaxBytes, false,
         0, 0, 0, 0, "The JPEG picture has 2 colour components; the printer takes 1, 3 or 4"},
    };
    // Scratch outlives the loop, so every case's file stays until the test ends.
    Scratch scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // decode takes a path, so each case is encoded afresh, altered and written to its own
        // file.
        const std::string path = scratch.write(changed(encode(c.encoding), c.change));
        JpegFilter::Picture picture;
        std::string error;
        // ASSERT ends the whole test at the first wrong outcome, since the checks below would read
        // a picture that was never filled.
        ASSERT_EQ(JpegFilter::decode(path, c.maxSide, c.maxBytes, picture, error), c.decodes)
            << error;
        if (!c.decodes) {
            // A substring match: the garbage case checks only the prefix, whatever libjpeg's own
            // words are.
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(picture.width, c.width);
        EXPECT_EQ(picture.height, c.height);
        EXPECT_EQ(picture.ppi, c.ppi);
        // Checked before indexing, since the stripe reads below assume width × height pixels.
        ASSERT_EQ(picture.pixels.size(), size_t(c.width) * c.height);
        // The centre of each stripe, in the middle row.
        const uint8_t* row = picture.pixels.data() + size_t(c.height / 2) * c.width;
        EXPECT_NEAR(row[c.width / 6], 0, 6);
        EXPECT_NEAR(row[c.width / 2], c.middleGray, 6);
        EXPECT_NEAR(row[c.width * 5 / 6], 255, 6);
    }
}

TEST(JpegFilter, AMissingFileSaysSo) {
    JpegFilter::Picture picture;
    std::string error;
    // The reason ends with the system's text for the failed open of a path under a missing
    // directory.
    EXPECT_FALSE(JpegFilter::decode("/nonexistent/x.jpg", kMaxSide, kMaxBytes, picture, error));
    EXPECT_EQ(error, "The JPEG file cannot be opened: No such file or directory");
}

}  // namespace
