#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Reads a whole print stream back: the PJL job header, the QVPDL job header,
// every page block with its bands, and the job trailer. The stream is checked
// byte by byte against its grammar; decoding stops at the first malformed byte
// and reports its offset. JBIG bands are decoded with JBIG-KIT and placed at
// their band positions on a one-bit page bitmap; blank bands stay white.
namespace qvpdl {

// A rectangle in page pixels; parts outside the page are ignored.
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The 20-byte bi-level image header at the start of a JBIG band.
struct BieHeader {
    int dl = 0;
    int d = 0;
    int planes = 0;
    int fill = 0;
    uint32_t xd = 0;
    uint32_t yd = 0;
    uint32_t l0 = 0;
    int mx = 0;
    int my = 0;
    int order = 0;
    int options = 0;
};

enum class BandKind : char { Blank = 'T', Jbig = 'R' };

struct Band {
    BandKind kind = BandKind::Blank;
    std::size_t offset = 0;   // of the command byte
    uint32_t dataLength = 0;  // N of a band record
    uint32_t checksum = 0;    // as sent (and verified)
    BieHeader bie;            // band records only
    std::size_t blackDots = 0;
};

// The 32-byte QVPDL job header.
struct JobHeader {
    std::size_t offset = 0;
    int resolution = 0;
    int bitsPerPixel = 0;
    int duplex = 0;
    int copies = 0;
    int qty = 0;
    int marginLeft = 0;
    int marginRight = 0;
    int marginTop = 0;
    int marginBottom = 0;
};

// One page block: the printed side of a sheet.
struct Page {
    std::size_t offset = 0;     // of the page-begin byte EE
    std::size_t endOffset = 0;  // of the page end EE FF 00
    int bandCount = 0;
    uint32_t bandWidth = 0;
    uint32_t bandHeight = 0;
    int mediaSize = 0;
    uint32_t widthMm = 0;
    uint32_t heightMm = 0;
    int mediaSource = 0;
    int mediaDestination = 0;
    int mediaType = 0;
    std::vector<Band> bands;

    // The decoded page, bandWidth x bandCount * bandHeight pixels, rows of
    // bytesPerLine bytes, 1 = black, most significant bit leftmost. Empty when
    // decoding was asked not to keep bitmaps.
    int width = 0;
    int height = 0;
    int bytesPerLine = 0;
    std::vector<uint8_t> bits;
    bool rendered = false;

    // True for a black dot; false outside the page.
    bool pixel(int x, int y) const;
    std::size_t blackDots() const;
    std::size_t blackDots(const Rect& rect) const;
    // Fraction of black dots in the part of rect inside the page (0 when empty).
    double inkFraction(const Rect& rect) const;
    double inkFraction() const;
    // Smallest rectangle holding every black dot; false for a white page.
    bool inkBounds(Rect& bounds) const;
    // One letter per band, "T" blank or "R" JBIG, top to bottom.
    std::string bandKinds() const;
    // One byte per pixel, 0 = white and 255 = black.
    std::vector<uint8_t> toGray8() const;
};

struct PjlLine {
    std::size_t offset = 0;
    std::string text;  // without its line feed
};

// One line of the readable listing: a PJL line or one command with its fields.
struct Record {
    std::size_t offset = 0;
    std::size_t length = 0;
    std::string mnemonic;
    std::string text;
};

struct DecodeOptions {
    // Keep every page's bitmap; without it bands are still decoded and checked.
    bool keepBitmaps = true;
    // Largest page bitmap accepted, in bytes of one-bit rows.
    std::size_t maxPageBytes = std::size_t(256) << 20;
};

struct DecodeResult {
    bool ok = false;
    std::string error;  // what is wrong at errorOffset
    std::size_t errorOffset = 0;

    bool empty = false;  // no bytes at all: a job that sent no page
    std::vector<PjlLine> pjlLines;
    std::map<std::string, std::string> pjlSettings;    // "@PJL SET KEY=VALUE"
    std::map<std::string, std::string> jobAttributes;  // JOBATTR "NAME:value"
    std::string language;                              // of "@PJL ENTER LANGUAGE="
    bool hasJobHeader = false;
    JobHeader jobHeader;
    std::vector<Page> pages;  // complete pages, also those before an error
    bool hasTrailer = false;

    // Settings the PJL header and the binary stream disagree on, and other
    // oddities that are not grammar errors.
    std::vector<std::string> warnings;
    std::vector<Record> records;

    // The records as text, one per line, each "0x<offset>  <mnemonic>  <text>".
    std::string listing() const;
    // The error as one line, "error at offset N (0xN): ..."; empty when ok.
    std::string errorLine() const;
};

DecodeResult decodeStream(const uint8_t* data, std::size_t length,
                          const DecodeOptions& options = DecodeOptions());
DecodeResult decodeStream(const std::vector<uint8_t>& bytes,
                          const DecodeOptions& options = DecodeOptions());

// Decodes one JBIG1 BIE of exactly width x height pixels into rows of
// (width + 7) / 8 bytes. False with a reason when it is not such an image.
bool decodeBie(const uint8_t* data, std::size_t length, uint32_t width, uint32_t height,
               std::vector<uint8_t>& bits, std::string& error);

// Page images: binary PBM (P4) and one-bit grayscale PNG. False with a reason.
bool writePbm(const Page& page, const std::string& path, std::string& error);
bool writePng(const Page& page, const std::string& path, std::string& error);

}  // namespace qvpdl
