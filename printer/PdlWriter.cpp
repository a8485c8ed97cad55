/*
 * Emits the binary printer stream. Each setting is a one-byte command followed by a one-byte value
 * or a big-endian 16- or 32-bit value, all taken from job_. A job starts with writeQvpdlJobHeader.
 * Each page then gets writePageHeader, one blank or data record per band, and writePageEnd, and
 * writeGdiCommandEnd closes the job. The band count in the page header has to match the band
 * records that follow, which is why writeBandData writes a blank band rather than dropping one.
 */
#include <cstdint>
#include <limits>

#include "common/Logger.h"
#include "printer/Printer.h"

namespace {

// Big-endian field writers into a small command buffer.
unsigned char* putBe16(unsigned char* out, uint32_t value) {
    out[0] = static_cast<unsigned char>(value >> 8);
    out[1] = static_cast<unsigned char>(value);
    return out + 2;
}

unsigned char* putBe32(unsigned char* out, uint32_t value) {
    out[0] = static_cast<unsigned char>(value >> 24);
    out[1] = static_cast<unsigned char>(value >> 16);
    out[2] = static_cast<unsigned char>(value >> 8);
    out[3] = static_cast<unsigned char>(value);
    return out + 4;
}

const unsigned char kCommandResolution = 0x01;
const unsigned char kCommandBitsPerPixel = 0x02;
const unsigned char kCommandDuplex = 0x03;
const unsigned char kCommandCopies = 0x04;
const unsigned char kCommandQty = 0x05;
const unsigned char kCommandLeftMargin = 0x06;
const unsigned char kCommandRightMargin = 0x07;
const unsigned char kCommandTopMargin = 0x08;
const unsigned char kCommandBottomMargin = 0x09;
const unsigned char kCommandPageBegin = 0xee;
const unsigned char kCommandBandWidth = 0x30;
const unsigned char kCommandBandHeight = 0x31;
const unsigned char kCommandMediaSize = 0x32;
const unsigned char kCommandMediaSource = 0x34;
const unsigned char kCommandMediaDestination = 0x35;
const unsigned char kCommandMediaType = 0x36;
const unsigned char kCommandBlankBand = 0x54;
const unsigned char kCommandBandData = 0x52;

}  // namespace

// Keeps only the low eight bits of value, so a value of 256 would go out as 0.
void Printer::writeByteCommand(unsigned char command, uint32_t value) {
    const unsigned char bytes[2] = {command, static_cast<unsigned char>(value)};
    writePrintData(bytes, sizeof bytes);
}

// Sends the low 16 bits big-endian; 70000 copies would be sent as 4464 (0x1170).
void Printer::writeBe16Command(unsigned char command, uint32_t value) {
    unsigned char bytes[3] = {command};
    putBe16(bytes + 1, value);
    writePrintData(bytes, sizeof bytes);
}

void Printer::writeBe32Command(unsigned char command, uint32_t value) {
    unsigned char bytes[5] = {command};
    putBe32(bytes + 1, value);
    writePrintData(bytes, sizeof bytes);
}

void Printer::writeGdiCommandStart() {
    const unsigned char bytes[] = {0xff, 0x00};
    writePrintData(bytes, sizeof bytes);
}

void Printer::writeVerificationCode() {
    const unsigned char bytes[] = {'Q', 'V', 'P', 'D', 'L', 0x00};
    writePrintData(bytes, sizeof bytes);
}

void Printer::writeGdiResolution() {
    // 1200 dpi and Fineness both put the engine into its 1200-dpi mode.
    uint32_t value = static_cast<uint32_t>(toInt(job_.resolution));
    if (job_.resolution == Resolution::Fineness) {
        value = 1;
    }
    writeByteCommand(kCommandResolution, value);
}

void Printer::writeGdiBps() {
    writeByteCommand(kCommandBitsPerPixel, static_cast<uint32_t>(job_.bitsPerPixel));
}

void Printer::writeGdiDuplex() {
    writeByteCommand(kCommandDuplex, static_cast<uint32_t>(toInt(job_.duplex)));
}

void Printer::writeGdiCopies() {
    writeBe16Command(kCommandCopies, static_cast<uint32_t>(job_.copies));
}

void Printer::writeGdiQty() {
    writeBe16Command(kCommandQty, static_cast<uint32_t>(job_.qty));
}

// The wire order is left, right, top, bottom, which differs from the parameter order. Only Dpi1200
// doubles the values: a 100-pixel margin goes out as 200 (0x00C8), while Fineness sends the
// 600-dpi value.
void Printer::writeMargin(short left, short top, short right, short bottom) {
    // Margins are kept in 600-dpi pixels; the 1200-dpi raster needs twice as many.
    uint32_t factor = job_.resolution == Resolution::Dpi1200 ? 2 : 1;
    auto scaled = [factor](short margin) {
        return static_cast<uint32_t>(static_cast<int32_t>(margin)) * factor;
    };
    writeBe16Command(kCommandLeftMargin, scaled(left));
    writeBe16Command(kCommandRightMargin, scaled(right));
    writeBe16Command(kCommandTopMargin, scaled(top));
    writeBe16Command(kCommandBottomMargin, scaled(bottom));
}

// Margins are narrowed to short here, so only values within the 16-bit signed range pass through
// unchanged.
void Printer::writeQvpdlJobHeader() {
    writeGdiCommandStart();
    writeVerificationCode();
    writeGdiResolution();
    writeGdiBps();
    writeGdiDuplex();
    writeGdiCopies();
    writeGdiQty();
    writeMargin(static_cast<short>(job_.margin.left), static_cast<short>(job_.margin.top),
                static_cast<short>(job_.margin.right), static_cast<short>(job_.margin.bottom));
}

void Printer::writePageBegin() {
    writePrintData(kCommandPageBegin);
}

// Two raw big-endian bytes with no command byte; writePageHeader places them directly after the
// page-begin byte.
void Printer::writeBandNumber(const int& count) {
    unsigned char bytes[2];
    putBe16(bytes, static_cast<uint32_t>(count));
    writePrintData(bytes, sizeof bytes);
}

void Printer::writeBandWidth(const int& width) {
    writeBe32Command(kCommandBandWidth, static_cast<uint32_t>(width));
}

void Printer::writeBandHeight(const int& height) {
    writeBe32Command(kCommandBandHeight, static_cast<uint32_t>(height));
}

void Printer::writeGdiMediaSize() {
    writeGdiMediaSize(job_.pageSize);
}

// Sends the enumeration number directly, so Custom goes out as 255 in its single byte.
void Printer::writeGdiMediaSize(const PageSize& size) {
    writeByteCommand(kCommandMediaSize, static_cast<uint32_t>(toInt(size)));
}

void Printer::writeGdiMediaSource() {
    writeByteCommand(kCommandMediaSource, static_cast<uint32_t>(toInt(job_.paperSource)));
}

void Printer::writeGdiMediaDestination() {
    writeByteCommand(kCommandMediaDestination, static_cast<uint32_t>(toInt(job_.mediaDestination)));
}

void Printer::writeGdiMediaType() {
    writeByteCommand(kCommandMediaType, static_cast<uint32_t>(toInt(job_.paperType)));
}

// writeGdiCustomMediaSize reads the table row for the page size, so for a Custom page
// calculateCustomPageSize must have run before this call.
void Printer::writePageHeader(int bandCount, int bandWidth, int bandHeight) {
    writePageBegin();
    writeBandNumber(bandCount);
    writeBandWidth(bandWidth);
    writeBandHeight(bandHeight);
    writeGdiMediaSize();
    writeGdiCustomMediaSize();
    writeGdiMediaSource();
    writeGdiMediaDestination();
    writeGdiMediaType();
}

void Printer::writeBlankBand() {
    writePrintData(kCommandBlankBand);
}

// A record is the command byte, the 32-bit length, the data, then a 32-bit checksum. A zero length
// sends an empty record with checksum 0.
void Printer::writeBandData(const unsigned char* data, unsigned long length) {
    if (length > std::numeric_limits<uint32_t>::max() || (length > 0 && data == nullptr)) {
        // The length field has 32 bits; a truncated length would make the
        // printer read the rest of the stream as band data. A blank band keeps
        // the page's band count and the stream intact.
        Logger::instance().error("Band data of %lu bytes cannot be sent, band left blank", length);
        writeBlankBand();
        return;
    }
    unsigned char header[5] = {kCommandBandData};
    putBe32(header + 1, static_cast<uint32_t>(length));
    writePrintData(header, sizeof header);
    writePrintData(data, length);

    // The checksum is the byte sum modulo 2^32: the bytes 0xFF and 0x01 give 256, sent as 00 00 01
    // 00.
    uint32_t checksum = 0;
    for (unsigned long i = 0; i < length; ++i) {
        checksum += data[i];
    }
    unsigned char trailer[4];
    putBe32(trailer, checksum);
    writePrintData(trailer, sizeof trailer);
}

// The end marker shares its first byte with the page-begin command.
void Printer::writePageEnd() {
    const unsigned char bytes[] = {0xee, 0xff, 0x00};
    writePrintData(bytes, sizeof bytes);
}

void Printer::writeGdiCommandEnd() {
    const unsigned char bytes[] = {0xff, 0x04};
    writePrintData(bytes, sizeof bytes);
}
