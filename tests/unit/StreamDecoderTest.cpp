/*
 * Tests qvpdl::decodeStream against streams written by the printer's own writers. SetUp encodes a
 * two-page sample job and decodes it once, and the fixed layout of its headers gives the byte
 * offsets the tests check. Tests read back every header field and compare decoded pages bit for
 * bit with their source rasters. Others compare the text listing, cut the stream at every length,
 * corrupt single fields and expect a failure at their offset, and mix the PJL and binary headers
 * of different jobs to get warnings. The rest write PBM and PNG files and apply random damage.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/Helpers.h"
#include "job/MediaTables.h"
#include "printer/JbigEncoder.h"
#include "printer/Printer.h"
#include "tests/support/PrintStreamTestSupport.h"
#include "tests/support/PrintedStream.h"
#include "tools/decoder/StreamDecoder.h"

using namespace print_stream_test;
using namespace printed_stream;
using qvpdl::DecodeResult;
using qvpdl::Rect;

namespace {

// Page 1: a white band, a black box across bands 1 and 2, and strokes in band 2.
// Page 2: all white.
std::vector<Raster> samplePages() {
    // A 512x384 page in three bands of 128 rows. The box covers rows 200 to 279, which fall in
    // band 1 (rows 128 to 255) and band 2 (rows 256 to 383), so band 0 stays blank.
    Raster first(512, 384);
    first.fill(Rect{64, 200, 100, 80});
    // Fifteen strokes start at x = 300, 312, … 468. Each is 3 dots wide and 40 rows high, in rows
    // 300 to 339, all inside band 2.
    for (int x = 300; x < 480; x += 12) first.fill(Rect{x, 300, 3, 40});
    return {first, Raster(512, 384)};
}

// Returns the offset of the first occurrence of text in bytes, or npos when it is absent.
size_t findText(const std::vector<uint8_t>& bytes, const std::string& text) {
    auto at = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
    return at == bytes.end() ? std::string::npos : static_cast<size_t>(at - bytes.begin());
}

// Writes value big-endian, most significant byte first, as the stream stores its 32-bit fields.
// bytes must already hold offset + 4 bytes.
void putBe32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// Reads a big-endian 32-bit field, the inverse of putBe32.
uint32_t getBe32(const std::vector<uint8_t>& bytes, size_t offset) {
    return uint32_t(bytes[offset]) << 24 | uint32_t(bytes[offset + 1]) << 16 |
           uint32_t(bytes[offset + 2]) << 8 | bytes[offset + 3];
}

// Builds the failure message from the decoder's error, its listing up to the failure and a hex
// dump of the whole stream.
std::string dumpOnFailure(const std::vector<uint8_t>& bytes, const DecodeResult& result) {
    return result.errorLine() + "\n" + result.listing() +
           hexDump(std::string(bytes.begin(), bytes.end()));
}

class StreamDecoderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each test starts from a fresh encoding of the same job and its good decoding. The
        // asserts stop a test early if this baseline is already wrong.
        stream = printStream(sampleJob(), samplePages());
        good = qvpdl::decodeStream(stream);
        ASSERT_TRUE(good.ok) << dumpOnFailure(stream, good);
        ASSERT_EQ(good.pages.size(), 2u);
        // T is a blank band and R a JBIG band record, so band 0 holds no ink.
        ASSERT_EQ(good.pages[0].bandKinds(), "TRR");
        // The binary job header starts right after the ENTER LANGUAGE line: its 25 characters plus
        // the line feed make 26 bytes.
        jobHeaderOffset = findText(stream, "@PJL ENTER LANGUAGE=QVPDL\n") + 26;
        // The job header is 32 bytes. FF 00 (2) and the six-byte language marker come first. Then
        // three one-byte fields take 2 bytes each and six two-byte fields take 3 bytes each: 2 + 6
        // + 6 + 18 = 32.
        pageOffset = jobHeaderOffset + 32;
        // Before the first band come 30 bytes. These are EE with its two-byte band count (3), band
        // width and height (5 each), page size (9) and the four one-byte media fields (2 each).
        firstBandOffset = pageOffset + 30;
    }

    // The record of band `index` of page 1, whose offsets are known.
    const qvpdl::Band& band(int index) const { return good.pages[0].bands[index]; }

    std::vector<uint8_t> stream;
    DecodeResult good;
    size_t jobHeaderOffset = 0;
    size_t pageOffset = 0;
    size_t firstBandOffset = 0;
};

}  // namespace

TEST_F(StreamDecoderTest, ReadsBackEveryFieldOfAJobFromThePrinterWriters) {
    EXPECT_TRUE(good.warnings.empty()) << good.listing();
    EXPECT_TRUE(good.hasJobHeader);
    EXPECT_TRUE(good.hasTrailer);
    EXPECT_FALSE(good.empty);

    ASSERT_EQ(good.pjlLines.size(), 22u);
    // The UEL takes the first 9 bytes, so the first PJL line starts at offset 9.
    EXPECT_EQ(good.pjlLines.front().offset, 9u);
    EXPECT_EQ(good.pjlLines.front().text, "@PJL COMMENT QV PRINTER Driver");
    EXPECT_EQ(good.pjlLines.back().text, "@PJL ENTER LANGUAGE=QVPDL");
    EXPECT_EQ(good.language, "QVPDL");
    EXPECT_EQ(good.jobAttributes.at("DOCU"), "report");
    EXPECT_EQ(good.jobAttributes.at("USER"), "u1");
    EXPECT_EQ(good.jobAttributes.at("DATE"), "2024/03/01");
    EXPECT_EQ(good.jobAttributes.at("TIME"), "10:15:02");
    EXPECT_EQ(good.pjlSettings.at("COPIES"), "2");
    EXPECT_EQ(good.pjlSettings.at("MEDIASIZE"), "A4");
    EXPECT_EQ(good.pjlSettings.at("CUSTOMSIZE"), "210,297");

    const qvpdl::JobHeader& header = good.jobHeader;
    EXPECT_EQ(header.offset, jobHeaderOffset);
    // The binary header holds codes rather than PJL values; resolution code 0 is listed by the
    // decoder as 600 dpi.
    EXPECT_EQ(header.resolution, 0);
    EXPECT_EQ(header.bitsPerPixel, 1);
    EXPECT_EQ(header.duplex, 0);
    EXPECT_EQ(header.copies, 2);
    EXPECT_EQ(header.qty, 1);
    EXPECT_EQ(header.marginLeft, 100);
    EXPECT_EQ(header.marginTop, 120);
    EXPECT_EQ(header.marginRight, 140);
    EXPECT_EQ(header.marginBottom, 160);

    for (const qvpdl::Page& page : good.pages) {
        EXPECT_EQ(page.bandCount, 3);
        EXPECT_EQ(page.bandWidth, 512u);
        EXPECT_EQ(page.bandHeight, 128u);
        EXPECT_EQ(page.width, 512);
        EXPECT_EQ(page.height, 384);
        EXPECT_EQ(page.mediaSize, 1);
        EXPECT_EQ(page.widthMm, 210u);
        EXPECT_EQ(page.heightMm, 297u);
        EXPECT_EQ(page.mediaSource, 0);
        EXPECT_EQ(page.mediaDestination, 0);
        EXPECT_EQ(page.mediaType, 0);
    }
    const qvpdl::Page& first = good.pages[0];
    EXPECT_EQ(first.offset, pageOffset);
    EXPECT_EQ(band(0).offset, firstBandOffset);
    // Band 0 is a single T byte, so band 1 starts one byte later.
    EXPECT_EQ(band(1).offset, firstBandOffset + 1);
    // A band record is R, a 4-byte length, the data and a 4-byte checksum: 9 bytes plus its data.
    EXPECT_EQ(band(2).offset, band(1).offset + 9 + band(1).dataLength);
    EXPECT_EQ(first.endOffset, band(2).offset + 9 + band(2).dataLength);
    // The page end EE FF 00 takes 3 bytes before page 2 begins.
    EXPECT_EQ(good.pages[1].offset, first.endOffset + 3);
    EXPECT_EQ(good.pages[1].bandKinds(), "TTT");
    // After page 2 come its 3-byte page end, the 2-byte FF 04 and the 9-byte closing UEL, which
    // together end the stream.
    EXPECT_EQ(good.pages[1].endOffset + 3 + 2 + 9, stream.size());

    EXPECT_EQ(band(1).bie.xd, 512u);
    EXPECT_EQ(band(1).bie.yd, 128u);
    EXPECT_EQ(band(1).bie.l0, 128u);
    EXPECT_EQ(band(1).bie.options, 0x08);
    // The checksum follows the R byte, the 4-byte length and the data.
    EXPECT_EQ(band(1).checksum, getBe32(stream, band(1).offset + 5 + band(1).dataLength));
}

TEST_F(StreamDecoderTest, PlacesBandsOnThePageBitForBit) {
    const std::vector<Raster> sources = samplePages();
    for (size_t i = 0; i < sources.size(); ++i) {
        EXPECT_TRUE(good.pages[i].rendered);
        // The whole bit buffers are compared, so every pixel and every padding bit must match the
        // source raster.
        EXPECT_TRUE(good.pages[i].bits == sources[i].bits) << "page " << i + 1;
    }
    const qvpdl::Page& page = good.pages[0];
    EXPECT_TRUE(page.pixel(64, 200));
    // (163, 279) is the box's last pixel: x = 64 + 100 - 1 and y = 200 + 80 - 1. The next two
    // checks step just outside the box.
    EXPECT_TRUE(page.pixel(163, 279));
    EXPECT_FALSE(page.pixel(63, 200));
    EXPECT_FALSE(page.pixel(164, 279));
    // Coordinates off the page read as white instead of indexing outside the bitmap.
    EXPECT_FALSE(page.pixel(-1, 0));
    EXPECT_FALSE(page.pixel(0, 384));

    EXPECT_EQ(page.blackDots(Rect{64, 200, 100, 80}), 8000u);
    EXPECT_DOUBLE_EQ(page.inkFraction(Rect{64, 200, 100, 80}), 1.0);
    EXPECT_DOUBLE_EQ(page.inkFraction(Rect{0, 0, 512, 128}), 0.0);
    // The rectangle covers columns 64 to 263. The box fills 100 of them and the strokes start at
    // column 300, so exactly half is black.
    EXPECT_DOUBLE_EQ(page.inkFraction(Rect{64, 200, 200, 80}), 0.5);
    // A rectangle reaching past the page counts only its part on the page.
    EXPECT_DOUBLE_EQ(page.inkFraction(Rect{-100, 200, 264, 80}), 100.0 / 164.0);
    // The box gives 100 x 80 = 8000 dots, plus 15 strokes of 3 x 40 dots each.
    EXPECT_EQ(page.blackDots(), 8000u + 15u * 3u * 40u);
    // Band 0 is blank, so the two JBIG bands hold all of the page's ink.
    EXPECT_EQ(band(1).blackDots + band(2).blackDots, page.blackDots());

    Rect bounds;
    ASSERT_TRUE(page.inkBounds(bounds));
    EXPECT_EQ(bounds.x, 64);
    EXPECT_EQ(bounds.y, 200);
    // The last stroke starts at 468 and is 3 wide, so the last black column is 470 and the bounds
    // end at 471. The strokes' last row, 339, puts the bottom at 340.
    EXPECT_EQ(bounds.x + bounds.width, 471);
    EXPECT_EQ(bounds.y + bounds.height, 340);
    // Page 2 has no ink, so inkBounds reports no rectangle.
    EXPECT_FALSE(good.pages[1].inkBounds(bounds));

    const std::vector<uint8_t> gray = page.toGray8();
    ASSERT_EQ(gray.size(), 512u * 384u);
    // toGray8 writes 255 for black and 0 for white, the inverse of the PNG output checked later.
    EXPECT_EQ(gray[200 * 512 + 64], 255);
    EXPECT_EQ(gray[0], 0);
}

TEST_F(StreamDecoderTest, ChecksWithoutKeepingBitmapsWhenAskedTo) {
    qvpdl::DecodeOptions options;
    // Without bitmaps the bands are still decoded and counted, so each band's dot count matches
    // the full decoding.
    options.keepBitmaps = false;
    DecodeResult result = qvpdl::decodeStream(stream, options);
    ASSERT_TRUE(result.ok) << result.errorLine();
    EXPECT_FALSE(result.pages[0].rendered);
    EXPECT_TRUE(result.pages[0].bits.empty());
    EXPECT_EQ(result.pages[0].bands[1].blackDots, band(1).blackDots);
}

TEST(StreamDecoder, ListsOneLinePerPjlLineOrCommandWithItsOffset) {
    PrintJob job = sampleJob();
    // One copy and zero margins fix the header values listed below. The 256x256 page becomes two
    // blank bands of 128 rows.
    job.copies = 1;
    job.margin = Margin{};
    const std::vector<uint8_t> stream = printStream(job, {Raster(256, 256)});
    const DecodeResult result = qvpdl::decodeStream(stream);
    ASSERT_TRUE(result.ok) << result.errorLine();
    const std::string expected =
        "0x00000000  UEL     universal exit language: job start\n"
        "0x00000009  PJL     @PJL COMMENT QV PRINTER Driver\n"
        "0x00000028  PJL     @PJL SET JOBATTR=\"DOCU:report\"\n"
        "0x00000047  PJL     @PJL SET JOBATTR=\"USER:u1\"\n"
        "0x00000062  PJL     @PJL SET JOBATTR=\"DATE:2024/03/01\"\n"
        "0x00000085  PJL     @PJL SET JOBATTR=\"TIME:10:15:02\"\n"
        "0x000000a6  PJL     @PJL SET RENDERMODE=GRAY\n"
        "0x000000bf  PJL     @PJL SET COPIES=1\n"
        "0x000000d1  PJL     @PJL SET QTY=1\n"
        "0x000000e0  PJL     @PJL SET MEDIASIZE=A4\n"
        "0x000000f6  PJL     @PJL SET MEDIASOURCE=AUTO\n"
        "0x00000110  PJL     @PJL SET MEDIATYPE=PLAIN\n"
        "0x00000129  PJL     @PJL SET OUTPUTBIN=STANDARD\n"
        "0x00000145  PJL     @PJL SET RESOLUTION=600\n"
        "0x0000015d  PJL     @PJL SET BITSPERPIXEL=1\n"
        "0x00000175  PJL     @PJL SET DUPLEX=OFF\n"
        "0x00000189  PJL     @PJL SET QUALITY=NORMAL\n"
        "0x000001a1  PJL     @PJL SET TONERSAVE=OFF\n"
        "0x000001b8  PJL     @PJL SET NUP=1\n"
        "0x000001c7  PJL     @PJL SET CUSTOMSIZE=210,297\n"
        "0x000001e3  PJL     @PJL SET ORIENTATION=PORTRAIT\n"
        "0x00000201  PJL     @PJL SET MANUALDUPLEX=OFF\n"
        "0x0000021b  PJL     @PJL ENTER LANGUAGE=QVPDL\n"
        "0x00000235  FF00    QVPDL stream start\n"
        "0x00000237  QVPDL   language marker\n"
        "0x0000023d  01      resolution 0 (600 dpi)\n"
        "0x0000023f  02      bits per pixel 1\n"
        "0x00000241  03      duplex 0 (off)\n"
        "0x00000243  04      copies 1\n"
        "0x00000246  05      quantity 1\n"
        "0x00000249  06      left margin 0\n"
        "0x0000024c  07      right margin 0\n"
        "0x0000024f  08      top margin 0\n"
        "0x00000252  09      bottom margin 0\n"
        "0x00000255  EE      page 1 begin, 2 bands\n"
        "0x00000258  30      band width 256\n"
        "0x0000025d  31      band height 128\n"
        "0x00000262  32      media size 1 (A4)\n"
        "0x00000264  33      page size 210 x 297 mm\n"
        "0x0000026d  34      media source 0 (Auto)\n"
        "0x0000026f  35      output bin 0 (Standard)\n"
        "0x00000271  36      media type 0 (Plain)\n"
        "0x00000273  T       band 0: blank\n"
        "0x00000274  T       band 1: blank\n"
        "0x00000275  EEFF00  page 1 end\n"
        "0x00000278  FF04    QVPDL stream end\n"
        "0x0000027a  UEL     universal exit language: job end\n";
    EXPECT_EQ(result.listing(), expected);
    // The closing UEL starts at 0x27a and is 9 bytes long, ending the stream.
    EXPECT_EQ(stream.size(), 0x27au + 9u);
}

TEST_F(StreamDecoderTest, ListsBandRecordsWithLengthHeaderChecksumAndInk) {
    char expected[200];
    // The expected line takes its numbers from the decoded band, so only the line's format is
    // fixed here, not the encoded size.
    std::snprintf(expected, sizeof expected,
                  "0x%08zx  R       band 1: %u bytes JBIG 512x128 (L0 128, MX 0, MY 0, order 0x00, "
                  "options 0x08), checksum 0x%08x, %zu black dots\n",
                  band(1).offset, band(1).dataLength, band(1).checksum, band(1).blackDots);
    EXPECT_NE(good.listing().find(expected), std::string::npos) << good.listing();
}

TEST(StreamDecoder, AcceptsTheStreamsOfJobsThatSentNoPage) {
    // A zero-length stream is accepted as a job that sent nothing.
    DecodeResult empty = qvpdl::decodeStream(std::vector<uint8_t>());
    EXPECT_TRUE(empty.ok);
    EXPECT_TRUE(empty.empty);
    EXPECT_TRUE(empty.pages.empty());

    // Headers were written, then the only page failed: a trailer follows at once.
    DecodeResult noPages = qvpdl::decodeStream(printStream(sampleJob(), {}));
    EXPECT_TRUE(noPages.ok) << noPages.errorLine();
    EXPECT_FALSE(noPages.empty);
    EXPECT_TRUE(noPages.hasTrailer);
    EXPECT_TRUE(noPages.pages.empty());
}

TEST_F(StreamDecoderTest, EveryCutShortStreamFailsAtItsEnd) {
    // Every prefix, from one byte up to one byte short of the whole, must fail exactly at its end
    // with a "stream ends" message, whatever field the cut falls in.
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        const DecodeResult result = qvpdl::decodeStream(stream.data(), cut);
        ASSERT_FALSE(result.ok) << "cut at " << cut;
        ASSERT_EQ(result.errorOffset, cut) << result.errorLine();
        ASSERT_EQ(result.error.rfind("stream ends", 0), 0u) << result.errorLine();
    }
    // Pages completed before the cut are still handed back.
    const DecodeResult result = qvpdl::decodeStream(stream.data(), good.pages[1].offset + 10);
    EXPECT_EQ(result.pages.size(), 1u);
}

TEST_F(StreamDecoderTest, RejectsBadBytesAtTheirOffset) {
    const size_t record1 = band(1).offset;
    const size_t data1 = record1 + 5;
    const size_t checksum1 = data1 + band(1).dataLength;
    const size_t pageEnd = good.pages[0].endOffset;
    const size_t trailer = good.pages[1].endOffset + 3;
    // Recomputes a band record's checksum as the 32-bit sum of its data bytes. This way a case
    // that changes the JBIG header leaves only the header wrong.
    auto fixChecksum = [](std::vector<uint8_t>& bytes, size_t record) {
        const uint32_t length = getBe32(bytes, record + 1);
        uint32_t sum = 0;
        for (uint32_t i = 0; i < length; ++i) sum += bytes[record + 5 + i];
        putBe32(bytes, record + 5 + length, sum);
    };
    // Each case changes a copy of the good stream and gives the offset and message text of the
    // expected failure. The UEL is bytes 0 to 8, so byte 10 lies in the first "@PJL" and byte 14
    // starts COMMENT. Byte jobHeaderOffset - 2 is the L of QVPDL; its error points at the start of
    // the language name, 6 bytes before the header. In the job header, byte 17 is the quantity
    // command, after 01, 02 and 03 (2 bytes each) and 04 (3 bytes).
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> mutate;
        size_t offset;
        const char* message;
    } cases[] = {
        {"UEL", [](auto& b) { b[3] = '0'; }, 3, "expected the UEL"},
        {"PJL line without @PJL", [](auto& b) { b[10] = 'Q'; }, 10, "expected a PJL line"},
        {"unknown PJL command", [](auto& b) { b[14] = 'X'; }, 14, "unknown PJL command"},
        {"control byte in PJL", [](auto& b) { b[20] = '\r'; }, 20, "control byte 0x0d"},
        {"other language", [&](auto& b) { b[jobHeaderOffset - 2] = 'X'; }, jobHeaderOffset - 6,
         "unsupported printer language"},
        {"stream start", [&](auto& b) { b[jobHeaderOffset + 1] = 0x01; }, jobHeaderOffset + 1,
         "stream start FF 00"},
        {"language marker", [&](auto& b) { b[jobHeaderOffset + 6] = 'X'; }, jobHeaderOffset + 6,
         "language marker"},
        {"quantity command", [&](auto& b) { b[jobHeaderOffset + 17] = 0x0A; }, jobHeaderOffset + 17,
         "quantity command 0x05"},
        {"page begin", [&](auto& b) { b[pageOffset] = 0xED; }, pageOffset,
         "expected a page begin EE"},
        {"band width command", [&](auto& b) { b[pageOffset + 3] = 0x20; }, pageOffset + 3,
         "band width command 0x30"},
        {"zero band width", [&](auto& b) { putBe32(b, pageOffset + 4, 0); }, pageOffset + 4,
         "band width 0"},
        {"page size command", [&](auto& b) { b[pageOffset + 15] = 0x3A; }, pageOffset + 15,
         "page size command 0x33"},
        {"band marker", [&](auto& b) { b[firstBandOffset] = 'X'; }, firstBandOffset,
         "expected a blank band T or a band record R"},
        {"checksum", [&](auto& b) { b[checksum1 + 3] ^= 0x01; }, checksum1, "checksum"},
        {"length one short", [&](auto& b) { putBe32(b, record1 + 1, band(1).dataLength - 1); },
         record1 + 1, "ends inside its JBIG image"},
        {"length one long", [&](auto& b) { putBe32(b, record1 + 1, band(1).dataLength + 1); },
         record1 + 1, "longer than its JBIG image"},
        {"length below a header", [&](auto& b) { putBe32(b, record1 + 1, 12); }, record1 + 1,
         "shorter than a JBIG header"},
        {"BIE width",
         [&](auto& b) {
             // Changes the third byte of XD, so the width no longer matches the 512-dot band.
             b[data1 + 6] = 0x01;
             fixChecksum(b, record1);
         },
         data1 + 4, "XD"},
        {"BIE height",
         [&](auto& b) {
             // Changes the last byte of YD, so the height drops from 128 to 64, below the band
             // height.
             b[data1 + 11] = 0x40;
             fixChecksum(b, record1);
         },
         data1 + 8, "YD"},
        {"BIE variable height beyond memory",
         [&](auto& b) {
             // With VLENGTH set, a YD above the band height passes the height check. This one is
             // large enough that its rows, 64 bytes each, exceed the size limit.
             b[data1 + 19] |= 0x20;  // VLENGTH
             putBe32(b, data1 + 8, 0x08A5FD8D);
             fixChecksum(b, record1);
         },
         data1 + 8, "more than 67108864"},
        {"BIE planes",
         [&](auto& b) {
             b[data1 + 2] = 2;
             fixChecksum(b, record1);
         },
         data1 + 2, "bit planes"},
        {"BIE reserved option bit",
         [&](auto& b) {
             // The expected offset says the decoder stops right after the 20-byte header.
             b[data1 + 19] |= 0x80;
             fixChecksum(b, record1);
         },
         data1 + 20, "cannot be decoded"},
        {"band count too small", [&](auto& b) { b[pageOffset + 2] = 2; }, band(2).offset,
         "more bands than its count of 2"},
        {"band count too large", [&](auto& b) { b[pageOffset + 2] = 4; }, pageEnd,
         "ends after 3 of its 4 bands"},
        {"page end", [&](auto& b) { b[pageEnd + 2] = 0x01; }, pageEnd + 2, "page end EE FF 00"},
        {"job end", [&](auto& b) { b[trailer + 1] = 0x05; }, trailer + 1, "job end FF 04"},
        {"closing UEL", [&](auto& b) { b[trailer + 2 + 8] = 'Y'; }, trailer + 10,
         "UEL (ESC %-12345X) that closes the job"},
        {"bytes after the job", [&](auto& b) { b.push_back(0x00); }, trailer + 11,
         "1 bytes after the end of the job"},
        {"page too large",
         [&](auto& b) {
             // A band count of 65535 and the widest allowed band, 131072 dots or 16384 bytes per
             // line, give 65535 x 128 rows. That is far beyond the default page byte limit, so the
             // page fails before anything is allocated.
             b[pageOffset + 1] = 0xFF;
             b[pageOffset + 2] = 0xFF;
             putBe32(b, pageOffset + 4, 1u << 17);
         },
         pageOffset + 1, "is larger than"},
    };
    // Each case starts from a fresh copy. Among them, a band count of 2 leaves a third band the
    // page cannot hold. A count of 4 puts the page end, which also begins with EE, where the
    // fourth band should be.
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = stream;
        c.mutate(bytes);
        const DecodeResult result = qvpdl::decodeStream(bytes);
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_EQ(result.errorOffset, c.offset) << c.name << ": " << result.errorLine();
        EXPECT_NE(result.error.find(c.message), std::string::npos)
            << c.name << ": " << result.errorLine();
    }
}

TEST(StreamDecoder, WarnsWhenThePjlHeaderAndTheBinaryStreamDisagree) {
    // PJL written for 2 copies on Letter, the binary part for 1 copy on A4.
    PrintJob pjlJob = sampleJob();
    // Only the PJL header is written from this job, so its page size disagrees with the binary
    // page.
    pjlJob.pageSize = PageSize::Letter;
    PrintJob binaryJob = sampleJob();
    // The copies differ between the PJL header and the binary job header.
    binaryJob.copies = 1;
    CapturedOutput out;
    Printer printer(out.file());
    printer.setJob(pjlJob);
    // The PJL header comes from one job, and the binary header and page from the other, written in
    // the order the decoder expects.
    printer.writePjlJobHeader();
    printer.setJob(binaryJob);
    printer.writeQvpdlJobHeader();
    writePage(printer, Raster(256, 128));
    printer.writeGdiCommandEnd();
    printer.writeJobEnd();
    const std::string bytes = out.bytes();

    const DecodeResult result =
        qvpdl::decodeStream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_TRUE(result.ok) << result.errorLine();
    // Warnings come in crossCheck's order: copies first, then the page's media size, then its size
    // in millimetres.
    ASSERT_EQ(result.warnings.size(), 3u) << result.listing();
    EXPECT_NE(result.warnings[0].find("COPIES=2"), std::string::npos) << result.warnings[0];
    EXPECT_NE(result.warnings[1].find("MEDIASIZE=LETTER"), std::string::npos) << result.warnings[1];
    EXPECT_NE(result.warnings[2].find("CUSTOMSIZE=216,279"), std::string::npos)
        << result.warnings[2];
}

TEST_F(StreamDecoderTest, WritesPagesAsPbmAndOneBitPng) {
    const qvpdl::Page& page = good.pages[0];
    // The process id keeps parallel runs from sharing file names.
    const std::string base = tempDir() + "/qv_decoder_test_" + std::to_string(::getpid());
    std::string error;

    ASSERT_TRUE(qvpdl::writePbm(page, base + ".pbm", error)) << error;
    const std::string pbm = readFile(base + ".pbm");
    const std::string header = "P4\n512 384\n";
    // P4 stores the bitmap unchanged after its header, so the file is the header plus exactly the
    // page's bytes.
    ASSERT_EQ(pbm.size(), header.size() + page.bits.size());
    EXPECT_EQ(pbm.substr(0, header.size()), header);
    EXPECT_TRUE(std::equal(page.bits.begin(), page.bits.end(), pbm.begin() + header.size(),
                           [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }));

    ASSERT_TRUE(qvpdl::writePng(page, base + ".png", error)) << error;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, (base + ".png").c_str())) << image.message;
    EXPECT_EQ(image.width, 512u);
    EXPECT_EQ(image.height, 384u);
    // Asks libpng to expand the one-bit rows to 8-bit gray, in which 0 is black.
    image.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> gray(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, gray.data(), 0, nullptr)) << image.message;
    EXPECT_EQ(gray[200 * 512 + 64], 0) << "black";
    EXPECT_EQ(gray[0], 255) << "white";
    // Every black page dot must come out as a gray pixel of 0, and no other pixel may.
    size_t black = std::count(gray.begin(), gray.end(), 0);
    EXPECT_EQ(black, page.blackDots());

    ::unlink((base + ".pbm").c_str());
    ::unlink((base + ".png").c_str());
    // A failing open must name the path in the error.
    EXPECT_FALSE(qvpdl::writePbm(page, "/nonexistent-dir/page.pbm", error));
    EXPECT_NE(error.find("/nonexistent-dir/page.pbm"), std::string::npos);
}

TEST_F(StreamDecoderTest, RandomDamageIsReportedInsideTheStreamNeverOutside) {
    // A fixed seed makes every run apply the same damage.
    std::mt19937 random(20240301);
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> bytes = stream;
        // Each round makes one to three changes: overwrite a byte, delete one, or insert an FF,
        // which shifts every later offset.
        const int damage = 1 + static_cast<int>(random() % 3);
        for (int i = 0; i < damage; ++i) {
            const size_t at = random() % bytes.size();
            switch (random() % 3) {
                case 0:
                    bytes[at] = static_cast<uint8_t>(random());
                    break;
                case 1:
                    bytes.erase(bytes.begin() + static_cast<long>(at));
                    break;
                default:
                    bytes.insert(bytes.begin() + static_cast<long>(at), 0xFF);
                    break;
            }
        }
        const DecodeResult result = qvpdl::decodeStream(bytes);
        if (!result.ok) {
            // Any error must lie inside the damaged stream or at its end, and must carry a
            // message.
            ASSERT_LE(result.errorOffset, bytes.size()) << result.errorLine();
            ASSERT_FALSE(result.error.empty());
        }
        for (const qvpdl::Page& page : result.pages) {
            // Pages handed back, even from a failing stream, must have a bitmap sized by their
            // header and exactly their announced number of bands.
            ASSERT_EQ(page.bits.size(), static_cast<size_t>(page.bytesPerLine) * page.height);
            ASSERT_EQ(page.bands.size(), static_cast<size_t>(page.bandCount));
        }
    }
}
