/*
 * Checks the PJL text Printer writes before the QVPDL data. headerWith builds the expected header:
 * the UEL, a comment line, four JOBATTR lines from reportJob's fixed name, user, date and time,
 * the given SET lines, and the ENTER LANGUAGE line. Each test sets a job with setJob, calls one or
 * more writes and compares the captured bytes. The fixture restores the global Custom area that
 * one case changes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job/MediaTables.h"
#include "printer/Printer.h"
#include "tests/support/PrintStreamTestSupport.h"

using namespace print_stream_test;

namespace {

// The nine-byte universal exit language sequence, ESC followed by %-12345X.
const std::string kUel = "\x1b%-12345X";

PrintJob reportJob() {
    PrintJob job;
    job.docName = "report";
    job.userName = "u1";
    job.date = "2024/03/01";
    job.time = "10:15:02";
    return job;
}

// Each entry becomes one "@PJL SET" line ending in a bare newline, kept in the order given.
std::string headerWith(const std::vector<std::string>& setLines) {
    std::string text = kUel +
                       "@PJL COMMENT QV PRINTER Driver\n"
                       "@PJL SET JOBATTR=\"DOCU:report\"\n"
                       "@PJL SET JOBATTR=\"USER:u1\"\n"
                       "@PJL SET JOBATTR=\"DATE:2024/03/01\"\n"
                       "@PJL SET JOBATTR=\"TIME:10:15:02\"\n";
    for (const std::string& line : setLines) {
        text += "@PJL SET " + line + "\n";
    }
    return text + "@PJL ENTER LANGUAGE=QVPDL\n";
}

std::string pjlHeaderOf(const PrintJob& job) {
    CapturedOutput out;
    Printer printer(out.file());
    printer.setJob(job);
    printer.writePjlJobHeader();
    return out.bytes();
}

// Restores the Custom sheet area a test changes.
class PjlHeaderTest : public ::testing::Test {
  protected:
    void TearDown() override { gPageSizeAreaTable[PageSize::Custom] = savedCustom_; }
    PageArea savedCustom_ = gPageSizeAreaTable[PageSize::Custom];
};

}  // namespace

TEST_F(PjlHeaderTest, OneCopyA4GrayJobGivesTheDocumentedHeader) {
    // A default job gets sixteen SET lines. With the comment, four JOBATTR lines and the ENTER
    // line, that makes 22 newlines.
    std::string expected =
        headerWith({"RENDERMODE=GRAY", "COPIES=1", "QTY=1", "MEDIASIZE=A4", "MEDIASOURCE=AUTO",
                    "MEDIATYPE=PLAIN", "OUTPUTBIN=STANDARD", "RESOLUTION=600", "BITSPERPIXEL=1",
                    "DUPLEX=OFF", "QUALITY=NORMAL", "TONERSAVE=OFF", "NUP=1", "CUSTOMSIZE=210,297",
                    "ORIENTATION=PORTRAIT", "MANUALDUPLEX=OFF"});
    EXPECT_TRUE(sameBytes(expected, pjlHeaderOf(reportJob())));
}

TEST_F(PjlHeaderTest, EverySettingReachesItsLine) {
    // CUSTOMSIZE reads this entry in the case that picks PageSize::Custom, where 3000 by 5000 is
    // expected as 127,212.
    gPageSizeAreaTable[PageSize::Custom] = {3000, 5000};
    struct Case {
        const char* name;
        void (*configure)(PrintJob&);
        std::vector<std::string> setLines;
    } cases[] = {
        {"collated copies, tumble duplex, 1200 dpi, fine quality",
         [](PrintJob& job) {
             // QTY follows qty and COPIES follows copies. DuplexTumble is named SHORTEDGEBIND, and
             // with n-up enabled NUP takes pagesPerSide.
             job.copies = 1;
             job.qty = 3;
             job.duplex = Duplex::DuplexTumble;
             job.resolution = Resolution::Dpi1200;
             job.quality = Quality::Fineness;
             job.tonerSaveMode = TonerSaveMode::Middle;
             job.paperSource = PaperSource::Tray1;
             job.paperType = PaperType::Thick;
             job.mediaDestination = MediaDestination::Des2;
             job.nUpEnabled = true;
             job.pagesPerSide = 4;
             job.orientation = Orientation::Landscape;
             job.manualDuplex = true;
         },
         {"RENDERMODE=GRAY", "COPIES=1", "QTY=3", "MEDIASIZE=A4", "MEDIASOURCE=TRAY1",
          "MEDIATYPE=THICK", "OUTPUTBIN=DES2", "RESOLUTION=1200", "BITSPERPIXEL=1",
          "DUPLEX=SHORTEDGEBIND", "QUALITY=FINENESS", "TONERSAVE=MIDDLE", "NUP=4",
          "CUSTOMSIZE=210,297", "ORIENTATION=LANDSCAPE", "MANUALDUPLEX=ON"}},
        {"fineness, 8 bits, booklet duplex, n-up disabled",
         [](PrintJob& job) {
             // Fineness resolution goes out as RESOLUTION=1200 while QUALITY stays NORMAL. Depth 8
             // leaves out BITSPERPIXEL, and with nUpEnabled false NUP stays 1 even though
             // pagesPerSide is 4.
             job.renderMode = RenderMode::Color;
             job.copies = 2;
             // CUSTOMSIZE still follows the chosen size even when it is not Custom, giving Letter
             // as 216,279.
             job.pageSize = PageSize::Letter;
             job.resolution = Resolution::Fineness;
             job.bitsPerPixel = 8;
             job.duplex = Duplex::Booklet;
             job.tonerSaveMode = TonerSaveMode::Strong;
             job.paperSource = PaperSource::Manual;
             job.paperType = PaperType::Envelope;
             job.mediaDestination = MediaDestination::Des3;
             job.pagesPerSide = 4;
             job.orientation = Orientation::ReverseLandscape;
         },
         {"RENDERMODE=COLOR", "COPIES=2", "QTY=1", "MEDIASIZE=LETTER", "MEDIASOURCE=MANUAL",
          "MEDIATYPE=ENVELOPE", "OUTPUTBIN=DES3", "RESOLUTION=1200", "DUPLEX=BOOKLET",
          "QUALITY=NORMAL", "TONERSAVE=STRONG", "NUP=1", "CUSTOMSIZE=216,279",
          "ORIENTATION=REVERSELANDSCAPE", "MANUALDUPLEX=OFF"}},
        {"custom size, long-edge duplex, 2 bits, weak toner save",
         [](PrintJob& job) {
             // MEDIASIZE says CUSTOM, and CUSTOMSIZE takes the area set at the top of the test.
             job.pageSize = PageSize::Custom;
             job.bitsPerPixel = 2;
             job.duplex = Duplex::DuplexNoTumble;
             job.tonerSaveMode = TonerSaveMode::Weak;
             job.paperSource = PaperSource::Tray3;
             job.paperType = PaperType::Recycled;
             job.mediaDestination = MediaDestination::Auto;
             job.nUpEnabled = true;
             job.pagesPerSide = 9;
             job.orientation = Orientation::ReversePortrait;
             job.bookletEnabled = true;  // only duplex says booklet
         },
         {"RENDERMODE=GRAY", "COPIES=1", "QTY=1", "MEDIASIZE=CUSTOM", "MEDIASOURCE=TRAY3",
          "MEDIATYPE=RECYCLED", "OUTPUTBIN=AUTO", "RESOLUTION=600", "BITSPERPIXEL=2",
          "DUPLEX=LONGEDGEBIND", "QUALITY=NORMAL", "TONERSAVE=WEAK", "NUP=9", "CUSTOMSIZE=127,212",
          "ORIENTATION=REVERSEPORTRAIT", "MANUALDUPLEX=OFF"}},
        {"values outside the known ones",
         [](PrintJob& job) {
             // Copies are printed as given, even when negative. Resolution 3 leaves out the
             // RESOLUTION line, depth 4 is kept, and orientation -1 falls back to PORTRAIT.
             job.copies = -5;
             job.pageSize = PageSize::A3;
             job.resolution = static_cast<Resolution>(3);
             job.bitsPerPixel = 4;
             job.orientation = static_cast<Orientation>(-1);
         },
         {"RENDERMODE=GRAY", "COPIES=-5", "QTY=1", "MEDIASIZE=A3", "MEDIASOURCE=AUTO",
          "MEDIATYPE=PLAIN", "OUTPUTBIN=STANDARD", "BITSPERPIXEL=4", "DUPLEX=OFF", "QUALITY=NORMAL",
          "TONERSAVE=OFF", "NUP=1", "CUSTOMSIZE=297,420", "ORIENTATION=PORTRAIT",
          "MANUALDUPLEX=OFF"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from reportJob so that the JOBATTR lines match headerWith.
        PrintJob job = reportJob();
        c.configure(job);
        EXPECT_TRUE(sameBytes(headerWith(c.setLines), pjlHeaderOf(job)));
    }
}

TEST_F(PjlHeaderTest, KnownResolutionAndDepthGiveTwentyTwoLinesAfterTheUel) {
    // Each pairing of these resolutions with depths 1, 2 and 4 writes both RESOLUTION and
    // BITSPERPIXEL, giving 22 lines that end in LF with no CR.
    for (Resolution resolution : {Resolution::Dpi600, Resolution::Dpi1200, Resolution::Fineness}) {
        for (int bitsPerPixel : {1, 2, 4}) {
            PrintJob job = reportJob();
            job.resolution = resolution;
            job.bitsPerPixel = bitsPerPixel;
            std::string header = pjlHeaderOf(job);
            ASSERT_EQ(header.compare(0, kUel.size(), kUel), 0);
            EXPECT_EQ(std::count(header.begin(), header.end(), '\n'), 22)
                << "resolution " << toInt(resolution) << ", bits " << bitsPerPixel;
            EXPECT_EQ(header.find('\r'), std::string::npos);
        }
    }
}

// A control byte would end the line early and a double quote the quoted
// value: both would let the rest of a job name be read as printer commands.
TEST_F(PjlHeaderTest, JobAttributesCannotInjectPjlCommands) {
    PrintJob job = reportJob();
    job.docName = "a\"b\" c\n@PJL SET COPIES=99\r\x7f";
    // The explicit length 13 keeps the embedded NUL and the z after it, which the const char*
    // constructor would cut off.
    job.userName = std::string("u\x1b%-12345X\t\0z", 13);
    job.date = "2024/03/01\n";
    job.time = "caf\xc3\xa9";  // bytes above 0x7f are not control bytes and stay
    CapturedOutput out;
    Printer printer(out.file());
    printer.setJob(job);
    printer.writeJobAttributes();
    // Double quotes become single quotes, and each control byte (newline, CR, DEL, ESC, tab, NUL)
    // becomes one space, so every value stays on its own line inside its quotes.
    EXPECT_TRUE(
        sameBytes("@PJL SET JOBATTR=\"DOCU:a'b' c @PJL SET COPIES=99  \"\n"
                  "@PJL SET JOBATTR=\"USER:u %-12345X  z\"\n"
                  "@PJL SET JOBATTR=\"DATE:2024/03/01 \"\n"
                  "@PJL SET JOBATTR=\"TIME:caf\xc3\xa9\"\n",
                  out.bytes()));
}

TEST_F(PjlHeaderTest, UelFramesTheStream) {
    CapturedOutput out;
    Printer printer(out.file());
    // take() drains the capture, so the second check sees only writeJobEnd's bytes, showing that
    // start and end write the same UEL.
    printer.writeJobStart();
    EXPECT_TRUE(
        sameBytes(bytes({0x1b, 0x25, 0x2d, 0x31, 0x32, 0x33, 0x34, 0x35, 0x58}), out.take()));
    printer.writeJobEnd();
    EXPECT_TRUE(
        sameBytes(bytes({0x1b, 0x25, 0x2d, 0x31, 0x32, 0x33, 0x34, 0x35, 0x58}), out.take()));
}

TEST_F(PjlHeaderTest, SettingWithoutTableRowIsLeftOutAndReported) {
    LogCapture log;
    PrintJob job = reportJob();
    // These values have no row in the tables.
    job.pageSize = static_cast<PageSize>(77);
    job.duplex = static_cast<Duplex>(9);
    CapturedOutput out;
    Printer printer(out.file());
    printer.setJob(job);
    // checkJobSettings reports both unsupported values and returns false.
    EXPECT_FALSE(printer.checkJobSettings());
    // writeMediaSize and writeDuplex write nothing for these values, and writeCustomMediaSize
    // falls back to 0,0.
    printer.writeMediaSize();
    printer.writeDuplex();
    printer.writeCustomMediaSize();
    EXPECT_TRUE(sameBytes("@PJL SET CUSTOMSIZE=0,0\n", out.bytes()));
    // The lookup must not add a row for the unknown size to the global table.
    EXPECT_EQ(gPageSizeAreaTable.count(static_cast<PageSize>(77)), 0u);
    std::vector<std::string> lines = log.messages();
    // Each unsupported value is logged twice across the check and the writes that look it up.
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(), "[Error] Unsupported job setting: pageSize = 77"),
        2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[Error] Unsupported job setting: duplex = 9"),
              2);

    // A valid job set afterwards passes again, so a failed check leaves no lasting state.
    printer.setJob(reportJob());
    EXPECT_TRUE(printer.checkJobSettings());
}
