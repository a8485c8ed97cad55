/*
 * Checks the bytes Printer writes for the QVPDL part of a print stream. Each test captures the
 * output through CapturedOutput or LogCapture and compares it with sameBytes. A stream opens with
 * the 0xff 0x00 command start and the verification code, followed by a job header of tagged
 * fields. Each page is then a 0xee block carrying the band count, page fields and band records,
 * and the stream ends with 0xff 0x04 and the UEL. Every multi-byte field in these expectations is
 * big-endian, and setJob comes before any write that reads job settings.
 */
#include <gtest/gtest.h>

extern "C" {
#include <jbig.h>
}

#include <algorithm>
#include <string>
#include <vector>

#include "job/MediaTables.h"
#include "printer/JbigEncoder.h"
#include "printer/Printer.h"
#include "tests/support/PrintStreamTestSupport.h"

using namespace print_stream_test;

namespace {

// Writes only the job header for `job` into a fresh capture, so the result holds none of the other
// writes.
std::string jobHeaderOf(const PrintJob& job) {
    CapturedOutput out;
    Printer printer(out.file());
    printer.setJob(job);
    printer.writeQvpdlJobHeader();
    return out.bytes();
}

// Follows the 0xff 0x00 command start. The trailing zero byte belongs to it, which is why it is
// built with bytes() and not from a string literal.
const std::string kVerificationCode = bytes({'Q', 'V', 'P', 'D', 'L', 0x00});

class PdlStreamTest : public ::testing::Test {
  protected:
    void TearDown() override { gPageSizeAreaTable[PageSize::Custom] = savedCustom_; }
    // Initialised when the fixture is built, before the test body runs, so TearDown puts back
    // whatever a test stored in the global Custom entry.
    PageArea savedCustom_ = gPageSizeAreaTable[PageSize::Custom];
};

}  // namespace

TEST_F(PdlStreamTest, DefaultJobHeaderIsThirtyTwoBytes) {
    // A default job sends resolution 0, depth 1, duplex 0, copies 1, qty 1 and four zero margins.
    // Tags 0x01 to 0x03 carry one byte each, and tags 0x04 to 0x09 (copies, qty and the margins)
    // carry two.
    std::string expected =
        bytes({0xff, 0x00}) + kVerificationCode +
        bytes({0x01, 0x00, 0x02, 0x01, 0x03, 0x00, 0x04, 0x00, 0x01, 0x05, 0x00, 0x01,
               0x06, 0x00, 0x00, 0x07, 0x00, 0x00, 0x08, 0x00, 0x00, 0x09, 0x00, 0x00});
    // The header is 2 command bytes, 6 verification bytes and 24 field bytes, and checking the
    // size first catches a miscounted expectation.
    ASSERT_EQ(expected.size(), 32u);
    EXPECT_TRUE(sameBytes(expected, jobHeaderOf(PrintJob())));
}

TEST_F(PdlStreamTest, JobHeaderFieldsFollowTheJob) {
    struct Case {
        const char* name;
        void (*configure)(PrintJob&);
        std::string afterVerificationCode;
    } cases[] = {
        {"1200 dpi doubles the margins",
         [](PrintJob& job) {
             // At 1200 dpi the margin is sent doubled: 100 becomes 200, which is 0xc8 after tag
             // 0x06.
             job.resolution = Resolution::Dpi1200;
             job.margin = {100, 0, 0, 0};
         },
         bytes({0x01, 0x01, 0x02, 0x01, 0x03, 0x00, 0x04, 0x00, 0x01, 0x05, 0x00, 0x01,
                0x06, 0x00, 0xc8, 0x07, 0x00, 0x00, 0x08, 0x00, 0x00, 0x09, 0x00, 0x00})},
        {"fineness sends 1200 dpi but keeps the margins",
         [](PrintJob& job) {
             // Fineness sends the same resolution byte as Dpi1200 but leaves margins as given, so
             // 100 goes out as 0x64.
             job.resolution = Resolution::Fineness;
             job.margin = {100, 0, 0, 0};
         },
         bytes({0x01, 0x01, 0x02, 0x01, 0x03, 0x00, 0x04, 0x00, 0x01, 0x05, 0x00, 0x01,
                0x06, 0x00, 0x64, 0x07, 0x00, 0x00, 0x08, 0x00, 0x00, 0x09, 0x00, 0x00})},
        {"margins go out as left, right, top, bottom",
         [](PrintJob& job) {
             job.margin.left = 1;
             job.margin.right = 3;
             job.margin.top = 2;
             // 0x1234 shows the byte order, since the high byte 0x12 goes first after tag 0x09.
             job.margin.bottom = 0x1234;
         },
         bytes({0x01, 0x00, 0x02, 0x01, 0x03, 0x00, 0x04, 0x00, 0x01, 0x05, 0x00, 0x01,
                0x06, 0x00, 0x01, 0x07, 0x00, 0x03, 0x08, 0x00, 0x02, 0x09, 0x12, 0x34})},
        {"copies, qty, duplex and depth",
         [](PrintJob& job) {
             // Depth goes under tag 0x02, Booklet duplex is sent as 3 under 0x03, and copies go
             // under 0x04. Qty 300 goes under 0x05 as 0x01 0x2c.
             job.copies = 2;
             job.qty = 300;
             job.duplex = Duplex::Booklet;
             job.bitsPerPixel = 2;
         },
         bytes({0x01, 0x00, 0x02, 0x02, 0x03, 0x03, 0x04, 0x00, 0x02, 0x05, 0x01, 0x2c,
                0x06, 0x00, 0x00, 0x07, 0x00, 0x00, 0x08, 0x00, 0x00, 0x09, 0x00, 0x00})},
        {"wide values keep their low bits",
         [](PrintJob& job) {
             // An out-of-range resolution passes through as its byte. Copies 70000 (0x11170) keep
             // only their low sixteen bits, 0x1170, and DuplexNoTumble goes out as 2.
             job.resolution = static_cast<Resolution>(7);
             job.copies = 70000;
             job.duplex = Duplex::DuplexNoTumble;
         },
         bytes({0x01, 0x07, 0x02, 0x01, 0x03, 0x02, 0x04, 0x11, 0x70, 0x05, 0x00, 0x01,
                0x06, 0x00, 0x00, 0x07, 0x00, 0x00, 0x08, 0x00, 0x00, 0x09, 0x00, 0x00})},
    };
    for (const Case& c : cases) {
        // Names the failing case, since every case shares one EXPECT.
        SCOPED_TRACE(c.name);
        PrintJob job;
        c.configure(job);
        EXPECT_TRUE(sameBytes(bytes({0xff, 0x00}) + kVerificationCode + c.afterVerificationCode,
                              jobHeaderOf(job)));
    }
}

TEST_F(PdlStreamTest, WhitePageBlockCarriesSizeMediaAndOneMarkPerBand) {
    PrintJob job;
    job.paperSource = PaperSource::Tray2;
    job.mediaDestination = MediaDestination::Des1;
    job.paperType = PaperType::Labels;
    CapturedOutput out;
    Printer printer(out.file());
    printer.setJob(job);
    // Width 4992 is 0x1380, sent as four bytes after tag 0x30. The default A4 gives size byte 1
    // and then 210 and 297 millimetres as two four-byte values after tag 0x33.
    printer.writePageHeader(3, 4992, 128);
    for (int band = 0; band < 3; ++band) {
        // Each blank band adds a single 'T' byte instead of a band record.
        printer.writeBlankBand();
    }
    printer.writePageEnd();
    EXPECT_TRUE(sameBytes(bytes({0xee, 0x00, 0x03,              // page, 3 bands
                                 0x30, 0x00, 0x00, 0x13, 0x80,  // band width 4992
                                 0x31, 0x00, 0x00, 0x00, 0x80,  // band height 128
                                 0x32, 0x01,                    // A4
                                 0x33, 0x00, 0x00, 0x00, 0xd2, 0x00, 0x00, 0x01, 0x29,  // 210x297
                                 0x34, 0x03, 0x35, 0x02, 0x36, 0x08,  // source, bin, type
                                 'T',  'T',  'T',  0xee, 0xff, 0x00}),
                          out.bytes()));
}

TEST_F(PdlStreamTest, CustomPageSendsSizeByteFfAndItsMillimetres) {
    // writeGdiCustomMediaSize reads this entry, and 3000 and 5000 are expected to go out as 127
    // (0x7f) and 212 (0xd4) millimetres.
    gPageSizeAreaTable[PageSize::Custom] = {3000, 5000};
    PrintJob job;
    job.pageSize = PageSize::Custom;
    CapturedOutput out;
    Printer printer(out.file());
    printer.setJob(job);
    printer.writeGdiMediaSize();
    printer.writeGdiCustomMediaSize();
    // An explicit size overrides the job's size, and Legal is expected as byte 0x11.
    printer.writeGdiMediaSize(PageSize::Legal);
    EXPECT_TRUE(sameBytes(
        bytes({0x32, 0xff, 0x33, 0x00, 0x00, 0x00, 0x7f, 0x00, 0x00, 0x00, 0xd4, 0x32, 0x11}),
        out.bytes()));
}

TEST_F(PdlStreamTest, BandRecordFramesDataWithLengthAndChecksum) {
    CapturedOutput out;
    Printer printer(out.file());

    // A record is 'R' (0x52), a four-byte length, the data and a four-byte sum of the data bytes.
    // Here the sum is 1 + 2 + 255 = 0x102.
    const unsigned char small[] = {0x01, 0x02, 0xff};
    printer.writeBandData(small, sizeof small);
    EXPECT_TRUE(
        sameBytes(bytes({0x52, 0x00, 0x00, 0x00, 0x03, 0x01, 0x02, 0xff, 0x00, 0x00, 0x01, 0x02}),
                  out.take()));

    // take() returns only the bytes written since the last take, so each record is checked alone.
    // An empty record still carries a zero length and a zero checksum, nine bytes in all.
    printer.writeBandData(nullptr, 0);
    EXPECT_TRUE(sameBytes(bytes({0x52, 0, 0, 0, 0, 0, 0, 0, 0}), out.take()));

    // 16843010 bytes of 0xff sum to 2^32 + 254: the checksum wraps around.
    std::vector<unsigned char> large(16843010, 0xff);
    // 16843010 is 0x01010102, so every byte of the length field differs from its neighbour and a
    // swapped order would show.
    printer.writeBandData(large.data(), large.size());
    std::string record = out.take();
    // The data is wrapped in 9 bytes of framing: tag, length and checksum.
    ASSERT_EQ(record.size(), large.size() + 9);
    EXPECT_TRUE(sameBytes(bytes({0x52, 0x01, 0x01, 0x01, 0x02}), record.substr(0, 5)));
    EXPECT_TRUE(sameBytes(bytes({0x00, 0x00, 0x00, 0xfe}), record.substr(record.size() - 4)));
}

TEST_F(PdlStreamTest, PagesFollowEachOtherAndTheTrailerEndsTheStream) {
    CapturedOutput out;
    Printer printer(out.file());
    const unsigned char band[] = {0x80};
    // Each page is its own 0xee begin, band count, records and 0xee 0xff 0x00 end, with nothing
    // between the two pages.
    for (int page = 0; page < 2; ++page) {
        printer.writePageBegin();
        printer.writeBandNumber(1);
        printer.writeBandData(band, sizeof band);
        printer.writePageEnd();
    }
    // 0xff 0x04 closes the GDI command stream before writeJobEnd adds the UEL.
    printer.writeGdiCommandEnd();
    printer.writeJobEnd();
    std::string page =
        bytes({0xee, 0x00, 0x01, 0x52, 0, 0, 0, 1, 0x80, 0, 0, 0, 0x80, 0xee, 0xff, 0});
    EXPECT_TRUE(
        sameBytes(page + page + bytes({0xff, 0x04, 0x1b, '%', '-', '1', '2', '3', '4', '5', 'X'}),
                  out.bytes()));
}

TEST_F(PdlStreamTest, BandCountKeepsItsLowSixteenBits) {
    CapturedOutput out;
    Printer printer(out.file());
    // 65537 is 0x10001 and leaves only 0x00 0x01, written with no tag byte. A width of -1 goes out
    // as four 0xff bytes after tag 0x30.
    printer.writeBandNumber(65537);
    printer.writeBandWidth(-1);
    EXPECT_TRUE(sameBytes(bytes({0x00, 0x01, 0x30, 0xff, 0xff, 0xff, 0xff}), out.bytes()));
}

TEST_F(PdlStreamTest, PrintDataCopyHoldsExactlyTheOutputBytes) {
    LogCapture log;
    CapturedOutput out;
    Printer printer(out.file());
    // LogCapture keeps a copy of every byte the printer writes, and the whole stream from UEL to
    // UEL must match that copy exactly.
    printer.writeJobStart();
    printer.writeHeaderComments();
    printer.writeQvLangageMarker();
    printer.writeQvpdlJobHeader();
    const unsigned char band[] = {0x00, 0x7f, 0xff};
    printer.writeBandData(band, sizeof band);
    printer.writeGdiCommandEnd();
    printer.writeJobEnd();
    EXPECT_FALSE(printer.outputFailed());
    EXPECT_TRUE(sameBytes(out.bytes(), log.printData()));
}

TEST_F(PdlStreamTest, FailedOutputIsReportedOnceAndStillMirrored) {
    LogCapture log;
    // A stream opened only for reading makes every write fail without creating or changing a file.
    std::FILE* readOnly = std::fopen("/dev/null", "r");
    ASSERT_NE(readOnly, nullptr);
    Printer printer(readOnly);
    printer.writeGdiCommandStart();
    printer.writeVerificationCode();
    printer.writeJobEnd();
    // Once a write has failed, outputFailed reports it for the rest of the printer's life.
    EXPECT_TRUE(printer.outputFailed());
    std::fclose(readOnly);

    std::vector<std::string> lines = log.messages();
    // Three writes fail, but the error line must appear only once.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.rfind("[Error] Failed to write print data", 0) == 0;
                            }),
              1);
    // The log copy still holds what was meant to be written: command start, verification code and
    // UEL.
    EXPECT_TRUE(
        sameBytes(bytes({0xff, 0x00}) + kVerificationCode + "\x1b%-12345X", log.printData()));
}

TEST_F(PdlStreamTest, BandRecordOfARealJbigBandDecodesBackToTheBand) {
    const int width = 2048;
    const int height = 128;
    const int bytesPerLine = width / 8;
    // Each row packs one bit per pixel, with the most significant bit leftmost.
    std::vector<unsigned char> band(static_cast<size_t>(bytesPerLine) * height, 0);
    for (int y = 0; y < height; ++y) {
        // Row y sets pixels y, y+97, y+194 and so on, so every row differs and the encoder gets
        // real content.
        for (int x = y; x < width; x += 97) {
            band[static_cast<size_t>(y) * bytesPerLine + x / 8] |= 0x80 >> (x % 8);
        }
    }
    JbigEncoder encoder;
    unsigned char* data = nullptr;
    unsigned long length = 0;
    // encode hands back the compressed band through `data` and `length`.
    ASSERT_TRUE(encoder.encode(band.data(), width, height, bytesPerLine, data, length));

    CapturedOutput out;
    Printer printer(out.file());
    printer.writeBandData(data, length);
    std::string record = out.bytes();

    ASSERT_EQ(record.size(), length + 9);
    ASSERT_EQ(record[0], 'R');
    // Reads the four bytes at `at` as a big-endian unsigned value.
    auto be32 = [&record](size_t at) {
        uint32_t value = 0;
        for (size_t i = at; i < at + 4; ++i) {
            value = (value << 8) | static_cast<unsigned char>(record[i]);
        }
        return value;
    };
    ASSERT_EQ(be32(1), length);
    // uint32_t wraps the same way as the checksum carried in the record.
    uint32_t sum = 0;
    for (size_t i = 5; i < 5 + length; ++i) {
        sum += static_cast<unsigned char>(record[i]);
    }
    EXPECT_EQ(be32(5 + length), sum);

    jbg_dec_state decoder;
    jbg_dec_init(&decoder);
    size_t consumed = 0;
    // The record's data starts after the tag and the length, at offset 5. JBG_EOK means the
    // decoder reached the end of the image within that data.
    int result =
        jbg_dec_in(&decoder, reinterpret_cast<unsigned char*>(&record[5]), length, &consumed);
    ASSERT_EQ(result, JBG_EOK) << jbg_strerror(result);
    ASSERT_EQ(jbg_dec_getwidth(&decoder), static_cast<unsigned long>(width));
    ASSERT_EQ(jbg_dec_getheight(&decoder), static_cast<unsigned long>(height));
    const unsigned char* decoded = jbg_dec_getimage(&decoder, 0);
    // Decoded plane 0 must equal the band bit for bit, which shows the record carries the encoder
    // output unchanged.
    EXPECT_TRUE(std::equal(band.begin(), band.end(), decoded));
    jbg_dec_free(&decoder);
}
