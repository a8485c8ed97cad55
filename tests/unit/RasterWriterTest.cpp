/*
 * Writes RasterDocuments with writeRasterFile into a temporary file and reads them back through
 * the libcups raster reader. The tests check page headers, pixel packing at 1, 2, 8 and 16 bits
 * per colour, where each kind of mark paints, clipping, deliberately truncated streams, and the
 * errors for pages and cuts the writer refuses. The fixture gives each test a fresh file name,
 * write() asserts success, and read() decodes pages until the stream runs out. Further tests cover
 * parseRasterPage, parseRasterTruncation and rasterChannelCount.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/Helpers.h"
#include "common/PrivateFile.h"
#include "tools/raster/RasterWriter.h"

namespace {

// One page as the reader returned it: pixels is sized bytes-per-line times height from the header,
// and pixelsRead is the count cupsRasterReadPixels reported, which is smaller than the buffer when
// the stream ends inside the page.
struct ReadPage {
    cups_page_header2_t header;
    std::vector<uint8_t> pixels;
    unsigned pixelsRead = 0;
};

struct ReadBack {
    bool opened = false;
    std::vector<ReadPage> pages;
};

// Deleter that lets the unique_ptr in read() close the raster stream on every return path.
struct RasterCloser {
    void operator()(cups_raster_t* raster) const { cupsRasterClose(raster); }
};

// A stream written to a temporary file and read back with libcups's reader.
class RasterWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = tempDir() + "/qv_raster_test_XXXXXX";
        // mkstemp replaces the XXXXXX in place and creates the file; only the name is kept, and
        // the descriptor is closed so writeRasterFile can open the path itself.
        int fd = ::mkstemp(pattern.data());
        ASSERT_GE(fd, 0);
        ::close(fd);
        path_ = pattern;
    }
    void TearDown() override { ::unlink(path_.c_str()); }

    void write(RasterDocument const& document) {
        std::string error;
        ASSERT_TRUE(writeRasterFile(path_, document, error)) << error;
    }

    // Decoding stops at the first page whose pixels come up short, because nothing follows that
    // point. A stream too short for cupsRasterOpen, such as the 2-byte file in the truncation
    // test, gives opened false and no pages.
    ReadBack read() const {
        ReadBack result;
        FileDescriptor file(::open(path_.c_str(), O_RDONLY));
        std::unique_ptr<cups_raster_t, RasterCloser> raster(
            cupsRasterOpen(file.get(), CUPS_RASTER_READ));
        if (!raster) {
            return result;
        }
        result.opened = true;
        // The same ReadPage is reused for each header; assign resizes and zeroes pixels, so bytes
        // the reader never fills read as 0.
        ReadPage page;
        while (cupsRasterReadHeader2(raster.get(), &page.header)) {
            page.pixels.assign(size_t(page.header.cupsBytesPerLine) * page.header.cupsHeight, 0);
            page.pixelsRead = cupsRasterReadPixels(raster.get(), page.pixels.data(),
                                                   unsigned(page.pixels.size()));
            result.pages.push_back(page);
            if (page.pixelsRead != page.pixels.size()) {
                break;
            }
        }
        return result;
    }

    off_t fileSize() const {
        FileDescriptor file(::open(path_.c_str(), O_RDONLY));
        // Seeking to the end returns the file length, which the tests use to check exactly where a
        // truncation cut the stream.
        return ::lseek(file.get(), 0, SEEK_END);
    }

    std::string path_;
};

// Assumes 8 bits per colour in chunked order, since channels is bits per pixel over 8. For the
// 17-pixel CMYK page, with 68 bytes per line, sample (2, 3, c) is byte 3*68 + 2*4 + c.
uint8_t sampleAt(ReadPage const& page, unsigned x, unsigned y, unsigned channel = 0) {
    unsigned const channels = page.header.cupsBitsPerPixel / 8;
    return page.pixels[size_t(y) * page.header.cupsBytesPerLine + size_t(x) * channels + channel];
}

RasterPage grayPage(unsigned width, unsigned height) {
    RasterPage page;
    page.width = width;
    page.height = height;
    return page;
}

}  // namespace

TEST_F(RasterWriterTest, PagesReadBackWithTheirHeadersInBothStreamKinds) {
    // The same three pages are written uncompressed and then compressed, and every read-back check
    // must hold for both.
    for (bool compressed : {false, true}) {
        RasterDocument document;
        document.compressed = compressed;
        RasterPage gray = grayPage(40, 30);
        gray.resolutionX = 300;
        gray.resolutionY = 600;
        gray.background = RasterInk::all(7);
        // The rectangle at x 10, y 5, 8 wide and 4 high covers columns 10 to 17 and rows 5 to 8,
        // so (17, 8) is its last inked corner, and (18, 8) and (17, 9) fall just outside it.
        gray.marks.push_back(RasterMark::rectangle(10, 5, 8, 4, RasterInk::all(200)));
        RasterPage cmyk = grayPage(17, 9);
        cmyk.colorSpace = CUPS_CSPACE_CMYK;
        cmyk.marks.push_back(RasterMark::rectangle(2, 3, 4, 5, RasterInk::cmyk(1, 2, 3, 4)));
        document.pages = {gray, cmyk, grayPage(5, 1)};
        write(document);

        ReadBack back = read();
        ASSERT_TRUE(back.opened);
        ASSERT_EQ(back.pages.size(), 3u) << "compressed " << compressed;
        cups_page_header2_t const& h0 = back.pages[0].header;
        EXPECT_EQ(h0.cupsWidth, 40u);
        EXPECT_EQ(h0.cupsHeight, 30u);
        EXPECT_EQ(h0.HWResolution[0], 300u);
        EXPECT_EQ(h0.HWResolution[1], 600u);
        EXPECT_EQ(h0.PageSize[0], 10u);  // 40 px at 300 dpi = 9.6 pt
        EXPECT_EQ(h0.PageSize[1], 4u);   // 30 px at 600 dpi = 3.6 pt
        EXPECT_EQ(h0.cupsColorSpace, CUPS_CSPACE_K);
        EXPECT_EQ(h0.cupsColorOrder, CUPS_ORDER_CHUNKED);
        EXPECT_EQ(h0.cupsBitsPerColor, 8u);
        EXPECT_EQ(h0.cupsBitsPerPixel, 8u);
        EXPECT_EQ(h0.cupsBytesPerLine, 40u);
        EXPECT_EQ(sampleAt(back.pages[0], 0, 0), 7);
        EXPECT_EQ(sampleAt(back.pages[0], 10, 5), 200);
        EXPECT_EQ(sampleAt(back.pages[0], 17, 8), 200);
        EXPECT_EQ(sampleAt(back.pages[0], 18, 8), 7);
        EXPECT_EQ(sampleAt(back.pages[0], 17, 9), 7);

        cups_page_header2_t const& h1 = back.pages[1].header;
        EXPECT_EQ(h1.cupsColorSpace, CUPS_CSPACE_CMYK);
        EXPECT_EQ(h1.cupsBitsPerPixel, 32u);
        // 17 pixels times 4 channels at 8 bits each gives 68 bytes per line.
        EXPECT_EQ(h1.cupsBytesPerLine, 68u);
        for (unsigned c = 0; c < 4; ++c) {
            // CMYK ink (1, 2, 3, 4) is stored channel by channel, so channel c reads c + 1; column
            // 1 lies left of the rectangle and keeps the zero background.
            EXPECT_EQ(sampleAt(back.pages[1], 2, 3, c), c + 1);
            EXPECT_EQ(sampleAt(back.pages[1], 1, 3, c), 0);
        }
        EXPECT_EQ(back.pages[2].header.cupsWidth, 5u);
        for (ReadPage const& page : back.pages) {
            EXPECT_EQ(page.pixelsRead, page.pixels.size());
        }
    }
}

TEST_F(RasterWriterTest, PacksSmallAndLargeBitDepths) {
    RasterPage oneBit = grayPage(13, 2);
    oneBit.bitsPerColor = 1;
    oneBit.marks.push_back(RasterMark::rectangle(3, 0, 3, 1, RasterInk::all(255)));
    oneBit.marks.push_back(RasterMark::rectangle(12, 1, 1, 1, RasterInk::all(128)));
    RasterPage twoBit = grayPage(3, 1);
    twoBit.bitsPerColor = 2;
    twoBit.background = RasterInk::all(0x80);  // high bits 10
    RasterPage sixteen = grayPage(2, 1);
    sixteen.bitsPerColor = 16;
    sixteen.background = RasterInk::all(0x12);
    RasterDocument document;
    document.pages = {oneBit, twoBit, sixteen};
    write(document);

    ReadBack back = read();
    ASSERT_EQ(back.pages.size(), 3u);
    // 13 one-bit pixels round up to 2 bytes per line.
    EXPECT_EQ(back.pages[0].header.cupsBytesPerLine, 2u);
    // Row 0 has pixels 3 to 5 set counting from the most significant bit, giving 0x1c then 0x00.
    // Row 1 has only pixel 12, bit 4 of the second byte, giving 0x00 then 0x08, so ink 128 sets a
    // 1-bit sample.
    EXPECT_EQ(back.pages[0].pixels, (std::vector<uint8_t>{0x1c, 0x00, 0x00, 0x08}));
    EXPECT_EQ(back.pages[1].header.cupsBitsPerPixel, 2u);
    // Three 2-bit samples of binary 10 followed by two padding bits give 10101000, which is 0xa8.
    EXPECT_EQ(back.pages[1].pixels, (std::vector<uint8_t>{0xa8}));
    EXPECT_EQ(back.pages[2].header.cupsBitsPerPixel, 16u);
    uint16_t samples[2] = {};
    // The 16-bit sample is the 8-bit value repeated in both bytes, so 0x1212 reads the same in
    // either byte order.
    std::memcpy(samples, back.pages[2].pixels.data(), sizeof samples);
    EXPECT_EQ(samples[0], 0x1212);
    EXPECT_EQ(samples[1], 0x1212);
}

TEST_F(RasterWriterTest, GradientsStripesAndTextPaintWhereAsked) {
    RasterPage page = grayPage(64, 48);
    page.marks.push_back(
        RasterMark::horizontalGradient(0, 0, 64, 2, RasterInk::all(0), RasterInk::all(255)));
    page.marks.push_back(
        RasterMark::verticalGradient(0, 2, 4, 11, RasterInk::all(100), RasterInk::all(0)));
    page.marks.push_back(RasterMark::verticalStripes(10, 2, 20, 3, RasterInk::all(255), 4, 1));
    page.marks.push_back(RasterMark::horizontalStripes(40, 2, 4, 10, RasterInk::all(9), 5, 2));
    page.marks.push_back(RasterMark::text(0, 20, 64, 28, RasterInk::all(255), 14, 10));
    RasterDocument document;
    document.pages = {page};
    write(document);

    ReadBack back = read();
    ASSERT_EQ(back.pages.size(), 1u);
    ReadPage const& p = back.pages[0];
    EXPECT_EQ(sampleAt(p, 0, 0), 0);
    EXPECT_EQ(sampleAt(p, 63, 1), 255);
    // 32 of 63 steps from 0 to 255 is about 129.5.
    EXPECT_NEAR(sampleAt(p, 32, 0), 130, 1);
    EXPECT_EQ(sampleAt(p, 0, 2), 100);
    EXPECT_EQ(sampleAt(p, 3, 12), 0);
    // The vertical gradient runs over rows 2 to 12 from 100 down to 0; row 7 is halfway and gives
    // 50, and row 12 is the last row and gives 0.
    EXPECT_EQ(sampleAt(p, 0, 7), 50);
    for (unsigned x = 10; x < 30; ++x) {
        // Vertical stripes with period 4 and 1 column wide, starting at x 10 and ending before x
        // 30.
        EXPECT_EQ(sampleAt(p, x, 3), (x - 10) % 4 == 0 ? 255 : 0) << x;
    }
    EXPECT_EQ(sampleAt(p, 30, 3), 0);
    for (unsigned y = 2; y < 12; ++y) {
        // Horizontal stripes with period 5 and 2 rows wide, over rows 2 to 11, checked in column
        // 41.
        EXPECT_EQ(sampleAt(p, 41, y), (y - 2) % 5 < 2 ? 9 : 0) << y;
    }
    // Text: ink only in the glyph rows of each line, and some in every glyph row.
    for (unsigned y = 20; y < 48; ++y) {
        unsigned inked = 0;
        for (unsigned x = 0; x < 64; ++x) {
            inked += sampleAt(p, x, y) != 0;
        }
        // The text mark has period 14 and line width 10, so rows 20 to 29 and 34 to 43 hold
        // glyphs, while rows 30 to 33 and 44 to 47 stay blank.
        bool const glyphRow = (y - 20) % 14 < 10;
        if (glyphRow) {
            EXPECT_GT(inked, 0u) << y;
        } else {
            EXPECT_EQ(inked, 0u) << y;
        }
    }
}

TEST_F(RasterWriterTest, MarksOutsideThePageAreClipped) {
    RasterPage page = grayPage(8, 4);
    // This 7x7 rectangle at (-5, -5) clips to columns and rows 0 and 1. The next one is cut at the
    // right and bottom edges down to columns 6 and 7 of row 3. The third lies wholly outside,
    // paints nothing and does not fail the write.
    page.marks.push_back(RasterMark::rectangle(-5, -5, 7, 7, RasterInk::all(1)));
    page.marks.push_back(RasterMark::rectangle(6, 3, 100, 100, RasterInk::all(2)));
    page.marks.push_back(RasterMark::rectangle(50, 50, 5, 5, RasterInk::all(3)));
    RasterDocument document;
    document.pages = {page};
    write(document);
    ReadBack back = read();
    ASSERT_EQ(back.pages.size(), 1u);
    EXPECT_EQ(sampleAt(back.pages[0], 1, 1), 1);
    EXPECT_EQ(sampleAt(back.pages[0], 2, 1), 0);
    EXPECT_EQ(sampleAt(back.pages[0], 7, 3), 2);
}

TEST_F(RasterWriterTest, TruncatedStreamsEndWhereAsked) {
    using Where = RasterTruncation::Where;
    RasterPage first = grayPage(10, 10);
    RasterPage second = grayPage(20, 5);
    second.colorSpace = CUPS_CSPACE_CMYK;
    // Stream layout: a 4-byte sync word, then each page's header followed by its pixels; the 10x10
    // gray page has 100 pixel bytes and the 20x5 CMYK page has 400.
    off_t const headerSize = sizeof(cups_page_header2_t);
    off_t const firstEnd = 4 + headerSize + 100;
    // Each case gives the cut (kind, 0-based page, byte offset within that part), the file length
    // it must leave, whether the reader opens it, how many headers it reads and whether the last
    // of them has all its pixels. A cut at offset 0 of page 1's header ends the file right after a
    // complete first page.
    struct Case {
        RasterTruncation truncation;
        off_t expectedSize;
        bool opens;
        size_t headersRead;
        bool lastPageComplete;
    } cases[] = {
        {{Where::None, 0, 0}, firstEnd + headerSize + 400, true, 2, true},
        {{Where::AtOffset, 0, 2}, 2, false, 0, false},
        {{Where::AtOffset, 0, 4}, 4, true, 0, false},
        {{Where::InsideHeader, 0, 100}, 4 + 100, true, 0, false},
        {{Where::InsidePixels, 0, 50}, 4 + headerSize + 50, true, 1, false},
        {{Where::InsideHeader, 1, 0}, firstEnd, true, 1, true},
        {{Where::InsideHeader, 1, headerSize - 1}, firstEnd + headerSize - 1, true, 1, true},
        {{Where::InsidePixels, 1, 399}, firstEnd + headerSize + 399, true, 2, false},
    };
    for (const Case& c : cases) {
        RasterDocument document;
        document.pages = {first, second};
        document.truncation = c.truncation;
        write(document);
        // The cases share one loop, so the trace labels each failure with the size that case
        // expects.
        SCOPED_TRACE("cut at " + std::to_string(c.expectedSize));
        EXPECT_EQ(fileSize(), c.expectedSize);
        ReadBack back = read();
        EXPECT_EQ(back.opened, c.opens);
        ASSERT_EQ(back.pages.size(), c.headersRead);
        if (!back.pages.empty()) {
            ReadPage const& last = back.pages.back();
            EXPECT_EQ(last.pixelsRead == last.pixels.size(), c.lastPageComplete);
        }
    }
}

TEST_F(RasterWriterTest, CompressedStreamsCutInsideThePixelData) {
    RasterPage page = grayPage(100, 100);
    page.marks.push_back(
        RasterMark::horizontalGradient(0, 0, 100, 100, RasterInk::all(0), RasterInk::all(255)));
    RasterDocument document;
    document.compressed = true;
    document.pages = {page};
    // On a compressed stream the cut lands 10 bytes into page 0's pixel data, and the reader then
    // gets fewer pixels than the page holds.
    document.truncation = {RasterTruncation::Where::InsidePixels, 0, 10};
    write(document);
    ReadBack back = read();
    ASSERT_EQ(back.pages.size(), 1u);
    EXPECT_LT(back.pages[0].pixelsRead, back.pages[0].pixels.size());
}

TEST_F(RasterWriterTest, RefusesPagesAndCutsItCannotWrite) {
    struct Case {
        RasterPage page;
        RasterTruncation truncation;
        std::string errorPart;
    };
    RasterPage badSpace = grayPage(4, 4);
    // 99 is not a colour space the writer accepts, matching rasterChannelCount(99) being 0 below.
    badSpace.colorSpace = 99;
    RasterPage badDepth = grayPage(4, 4);
    badDepth.bitsPerColor = 3;
    RasterPage empty = grayPage(0, 4);
    RasterPage huge = grayPage(kMaxRasterPageDimension, kMaxRasterPageDimension);
    RasterPage noResolution = grayPage(4, 4);
    // Only the Y resolution is zeroed; the expected error shows X still at its default of 600.
    noResolution.resolutionY = 0;
    // A cut at offset 16 of a 4x4 8-bit gray page falls at the end of its 16 pixel bytes rather
    // than inside them, and page index 1 does not exist in a one-page document.
    Case cases[] = {
        {badSpace, {}, "colour space 99"},
        {badDepth, {}, "bits per colour 3"},
        {empty, {}, "page size 0x4"},
        {huge, {}, "exceeds"},
        {noResolution, {}, "resolution 600x0"},
        {grayPage(4, 4), {RasterTruncation::Where::InsidePixels, 0, 16}, "not inside the pixel"},
        {grayPage(4, 4), {RasterTruncation::Where::InsideHeader, 1, 0}, "page 2 is not"},
    };
    for (const Case& c : cases) {
        RasterDocument document;
        document.pages = {c.page};
        document.truncation = c.truncation;
        std::string error;
        EXPECT_FALSE(writeRasterFile(path_, document, error));
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
    }
}

TEST_F(RasterWriterTest, HeaderOverridesAreWrittenAsGiven) {
    RasterPage page = grayPage(10, 3);
    page.bytesPerLineOverride = 12;
    RasterDocument document;
    document.pages = {page};
    write(document);
    // Ten pixels need 10 bytes per line, but the override of 12 is written as given: 3 rows of 12
    // put 36 pixel bytes after the sync word and header.
    EXPECT_EQ(fileSize(), off_t(4 + sizeof(cups_page_header2_t) + 36));
    ReadBack back = read();
    ASSERT_EQ(back.pages.size(), 1u);
    EXPECT_EQ(back.pages[0].header.cupsBytesPerLine, 12u);
}

TEST(RasterPageDescription, ParsesWhatTheToolAccepts) {
    RasterPage page;
    unsigned repeat = 0;
    std::string error;
    ASSERT_TRUE(parseRasterPage(
        "size=a4 dpi=300 cs=6 bpc=8 bg=0/0/0/10 repeat=3 rect=1,2,3,4,255 "
        "hgrad=-5,0,10,10,0,0/0/0/255 text=0,0,100,50,255,12,8 vstripes=0,0,9,9,1,3,1",
        page, repeat, error))
        << error;
    // A4 at 300 dpi is 2480 x 3508 pixels. The size is worked out from the dpi wherever dpi
    // appears in the text: letter with dpi written first at 100x200 gives 850 x 2200 below.
    EXPECT_EQ(page.width, 2480u);
    EXPECT_EQ(page.height, 3508u);
    EXPECT_EQ(page.resolutionX, 300u);
    EXPECT_EQ(page.colorSpace, 6u);
    EXPECT_EQ(page.background, RasterInk::cmyk(0, 0, 0, 10));
    EXPECT_EQ(repeat, 3u);
    ASSERT_EQ(page.marks.size(), 4u);
    EXPECT_EQ(page.marks[0].kind, RasterMarkKind::Rectangle);
    // Rectangle values are x, y, width, height and ink, and a single ink value fills every
    // channel.
    EXPECT_EQ(page.marks[0].height, 4);
    EXPECT_EQ(page.marks[0].ink, RasterInk::all(255));
    // A negative x is accepted for marks, while the bad list shows that a negative width is
    // refused.
    EXPECT_EQ(page.marks[1].x, -5);
    EXPECT_EQ(page.marks[1].inkEnd, RasterInk::cmyk(0, 0, 0, 255));
    // For text, the last two values are the period and the line width.
    EXPECT_EQ(page.marks[2].period, 12);
    EXPECT_EQ(page.marks[2].lineWidth, 8);
    EXPECT_EQ(page.marks[3].kind, RasterMarkKind::VerticalStripes);

    ASSERT_TRUE(parseRasterPage("dpi=100x200 size=letter", page, repeat, error)) << error;
    EXPECT_EQ(page.width, 850u);
    EXPECT_EQ(page.height, 2200u);
    ASSERT_TRUE(parseRasterPage("size=7x9 bpl=3 bpp=24", page, repeat, error)) << error;
    EXPECT_EQ(page.bytesPerLineOverride, 3u);
    EXPECT_EQ(page.bitsPerPixelOverride, 24u);

    // Each bad description must fail and name its problem in the error. Among those refused are an
    // ink above 255, a gradient missing its end ink, a zero stripe period, nine ink components, a
    // key without a value and a 200000-pixel side.
    struct Bad {
        const char* text;
        const char* errorPart;
    } bad[] = {
        {"", "no size"},
        {"size=10", "bad value"},
        {"size=10x", "bad value"},
        {"size=a3", "bad value"},
        {"size=10x10 cs=99", "colour space 99"},
        {"size=10x10 bpc=5", "bits per colour 5"},
        {"size=10x10 rect=1,2,3,4", "bad value"},
        {"size=10x10 rect=1,2,3,4,256", "bad value"},
        {"size=10x10 rect=1,2,-3,4,1", "bad value"},
        {"size=10x10 hgrad=1,2,3,4,1", "bad value"},
        {"size=10x10 hstripes=1,2,3,4,1,0,1", "bad value"},
        {"size=10x10 bg=1/2/3/4/5/6/7/8/9", "bad value"},
        {"size=10x10 circle=1,2,3", "unknown item"},
        {"size=10x10 repeat", "not key=value"},
        {"size=200000x10", "bad value"},
    };
    for (const Bad& b : bad) {
        EXPECT_FALSE(parseRasterPage(b.text, page, repeat, error)) << b.text;
        EXPECT_NE(error.find(b.errorPart), std::string::npos) << b.text << ": " << error;
    }
}

TEST(RasterPageDescription, ParsesTruncations) {
    using Where = RasterTruncation::Where;
    RasterTruncation truncation;
    std::string error;
    ASSERT_TRUE(parseRasterTruncation(Where::InsidePixels, "2:100", truncation, error));
    EXPECT_EQ(truncation.where, Where::InsidePixels);
    // "2:100" is page 2 counted from 1 and stored 0-based as 1, which is why "0:10" is refused
    // below.
    EXPECT_EQ(truncation.page, 1u);
    EXPECT_EQ(truncation.offset, 100u);
    ASSERT_TRUE(parseRasterTruncation(Where::AtOffset, "17", truncation, error));
    EXPECT_EQ(truncation.offset, 17u);
    for (const char* bad : {"0:10", "1:", ":5", "1:-1", "x", "1:2:3"}) {
        EXPECT_FALSE(parseRasterTruncation(Where::InsideHeader, bad, truncation, error)) << bad;
    }
    // AtOffset takes a single number with no page part, and a negative one is refused.
    EXPECT_FALSE(parseRasterTruncation(Where::AtOffset, "-1", truncation, error));
}

TEST(RasterColorSpaces, ChannelCounts) {
    EXPECT_EQ(rasterChannelCount(CUPS_CSPACE_K), 1u);
    EXPECT_EQ(rasterChannelCount(CUPS_CSPACE_W), 1u);
    EXPECT_EQ(rasterChannelCount(CUPS_CSPACE_RGB), 3u);
    EXPECT_EQ(rasterChannelCount(CUPS_CSPACE_CMYK), 4u);
    EXPECT_EQ(rasterChannelCount(CUPS_CSPACE_KCMYcm), 6u);
    EXPECT_EQ(rasterChannelCount(CUPS_CSPACE_DEVICE2), 2u);
    // The values checked past the named spaces, including 99, report 0 channels.
    EXPECT_EQ(rasterChannelCount(CUPS_CSPACE_ICC1 + 8), 0u);
    EXPECT_EQ(rasterChannelCount(99), 0u);
}
