// Every job template attribute the printer application lists as supported,
// in every document format it applies to: one table of attribute and value
// x document -> what the decoded print stream shows (how many sides and which
// document pages, the PJL settings, the page size, where the ink lies and at
// what scale). Each row prints through the running application to the fake
// network printer. A second test reads the printer's attributes: what is
// listed is listed once.
#include <gtest/gtest.h>

#ifdef QV_PRINTER_APP_PATH

#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/CupsHarness.h"
#include "tests/e2e/PrinterAppHarness.h"
#include "tools/decoder/StreamDecoder.h"

using qvapp::AppJob;
using qvapp::decode;
using qvapp::FakeNetworkPrinter;
using qvapp::IppAttribute;
using qvapp::kJobCompleted;
using qvapp::PrinterApp;
using qvtest::ProcessResult;

namespace {

// The queue name used both when SetUp adds the printer and when each job is printed and waited
// for.
constexpr const char* kPrinter = "qv";
// Converts points to 600 dpi dots: 72 points make 600 dots, so one point is about 8.33 dots.
constexpr double kDotsPerPoint = 600.0 / 72.0;
// The shipped PPD's 12-point margins at 600 dpi: page bitmaps start there.
constexpr int kMarginDots = 100;
// A4 as the filter prints it, in points.
constexpr double kA4Width = 595.2, kA4Height = 841.8;
// US Letter, and the frame drawn on the Letter test page: its outer edge
// lies this far in from every edge of the page.
constexpr double kLetterWidth = 612, kLetterHeight = 792, kFrameInset = 72;

// A setting absent from the decoded stream reads as (none). A missing PJL key then fails its
// comparison with a visible value rather than a lookup error.
std::string pjl(const qvpdl::DecodeResult& stream, const std::string& key) {
    auto it = stream.pjlSettings.find(key);
    return it == stream.pjlSettings.end() ? "(none)" : it->second;
}

// True when the job's state reasons include the given keyword exactly.
bool hasReason(const AppJob& job, const std::string& reason) {
    return std::find(job.reasons.begin(), job.reasons.end(), reason) != job.reasons.end();
}

// Prints a rectangle as x,y widthxheight, the form used in every failure message here.
std::string describeRect(const qvpdl::Rect& rect) {
    std::ostringstream text;
    text << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height;
    return text.str();
}

// What one side looks like, for failure messages and the measurements.
std::string describeSides(const qvpdl::DecodeResult& stream) {
    std::ostringstream text;
    // One line per decoded side, giving its size in millimetres and pixels and its ink bounds, or
    // none when inkBounds finds no ink.
    for (std::size_t i = 0; i < stream.pages.size(); ++i) {
        const qvpdl::Page& page = stream.pages[i];
        qvpdl::Rect ink;
        text << "\n  side " << i + 1 << ": " << page.widthMm << "x" << page.heightMm << " mm, "
             << page.width << "x" << page.height << " px, ink "
             << (page.inkBounds(ink) ? describeRect(ink) : std::string("none"));
    }
    text << "\n  PJL:";
    // The PJL settings follow, in the order the decoded stream holds them.
    for (const auto& [key, value] : stream.pjlSettings) text << " " << key << "=" << value;
    return text.str();
}

// ---- documents

// Page k of a PWG or Apple raster written with libcups: A4, 600 dpi, 8-bit
// gray, with the square of qvcups::squaresPostScript's page k.
bool writeCupsSquaresRaster(const std::string& path, int pages, cups_mode_t mode) {
    // The file is created or emptied and is readable only by its owner; a failing open returns
    // false before anything is written.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // mode picks the flavour of raster: the test passes the PWG mode for the pwg document and the
    // Apple mode for the urf one.
    cups_raster_t* raster = cupsRasterOpen(fd, mode);
    // ok carries the first failure through every later step. A failed open, header or row write
    // ends both loops, and the function returns false.
    bool ok = raster != nullptr;
    // Pages are numbered from 1, each carrying the square of the PostScript page with the same
    // number.
    for (int page = 1; ok && page <= pages; ++page) {
        cups_page_header2_t header;
        // Each page gets a fresh A4 header at 600 x 600 dpi, 8-bit gray (sgray_8), one-sided,
        // normal quality.
        cupsRasterInitPWGHeader(&header, pwgMediaForPWG("iso_a4_210x297mm"), "sgray_8", 600, 600,
                                "one-sided", "normal");
        ok = cupsRasterWriteHeader2(raster, &header) != 0;
        // printedSquare gives the square in page pixels, counted from the 100-dot margin as
        // pagePixels counts them. This raster covers the whole sheet, so the margin is added back.
        qvpdl::Rect square = qvcups::printedSquare(page);
        square.x += kMarginDots;
        square.y += kMarginDots;
        // In sgray, 255 is white and 0 black. One row is all white; the other is white except for
        // the square's span.
        std::vector<unsigned char> white(header.cupsBytesPerLine, 255), line = white;
        // Pixel offsets are used as byte indices, which holds for 8-bit gray with one byte per
        // pixel.
        std::fill(line.begin() + square.x, line.begin() + square.x + square.width, 0);
        // One row for each line of the header's height, each written whole at cupsBytesPerLine
        // bytes.
        for (unsigned y = 0; ok && y < header.cupsHeight; ++y) {
            // Rows from square.y up to square.y + height get the square's row; every other row
            // gets the white one.
            const bool inSquare =
                static_cast<int>(y) >= square.y && static_cast<int>(y) < square.y + square.height;
            ok = cupsRasterWritePixels(raster, inSquare ? line.data() : white.data(),
                                       header.cupsBytesPerLine) != 0;
        }
    }
    // The raster stream is closed before the descriptor it writes to.
    if (raster) cupsRasterClose(raster);
    ::close(fd);
    return ok;
}

// One US Letter page with a frame 1 inch in from every edge, 4 points wide.
std::string letterFramePostScript() {
    // rectstroke draws its 4-point line centred on the path, so the path sits 2 points inside the
    // frame's outer edge. It starts at 74 and is 612 - 144 - 4 = 464 by 792 - 144 - 4 = 644
    // points, which puts the outer edge at 72 and the outer size at 468 x 648.
    std::ostringstream text;
    text << "%!PS-Adobe-3.0\n%%Pages: 1\n%%EndComments\n<< /PageSize [" << kLetterWidth << " "
         << kLetterHeight << "] >> setpagedevice\n%%Page: 1 1\n0 setgray 4 setlinewidth "
         << kFrameInset + 2 << " " << kFrameInset + 2 << " " << kLetterWidth - 2 * kFrameInset - 4
         << " " << kLetterHeight - 2 * kFrameInset - 4 << " rectstroke showpage\n%%EOF\n";
    return text.str();
}

// Page 1's square in red: a colour document.
std::string redSquarePostScript() {
    // The square is filled at x 72, y 641.8 in PostScript's bottom-up space and is 100 points
    // wide. Its top lies at 741.8, 100 points below the top of an 841.8-point page, where page 1's
    // square lies.
    return "%!PS-Adobe-3.0\n%%Pages: 1\n%%EndComments\n<< /PageSize [595.2 841.8] >> "
           "setpagedevice\n%%Page: 1 1\n1 0 0 setrgbcolor 72 641.8 100 100 rectfill "
           "showpage\n%%EOF\n";
}

bool ghostscript(const std::vector<std::string>& arguments, std::string& error) {
    // Quiet, safe-mode, batch and no-pause flags come first, then the caller's arguments.
    std::vector<std::string> argv = {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProcessResult gs = qvtest::runProcess("gs", argv);
    // error is written only when gs fails, and then holds its standard error.
    if (gs.exitStatus != 0) error = "gs: " + gs.stderrData;
    return gs.exitStatus == 0;
}

// ---- what a side must show

// The rectangle a region of the sheet (points from the sheet's top left
// corner) covers on a printed page, in page pixels.
qvpdl::Rect pagePixels(double left, double top, double width, double height) {
    // Rounds each value to whole dots and moves the origin from the sheet's corner to the
    // printable area's: a region 72 points from the left lands at 600 - 100 = 500 pixels.
    return {static_cast<int>(std::lround(left * kDotsPerPoint)) - kMarginDots,
            static_cast<int>(std::lround(top * kDotsPerPoint)) - kMarginDots,
            static_cast<int>(std::lround(width * kDotsPerPoint)),
            static_cast<int>(std::lround(height * kDotsPerPoint))};
}

// A page of `width` x `height` points scaled by `scale` and centred on the
// A4 sheet: where a region of it (`left`, `top`, `regionWidth` x
// `regionHeight`, points on the page) lands, in page pixels.
qvpdl::Rect onA4(double width, double height, double scale, double left, double top,
                 double regionWidth, double regionHeight) {
    // The scaled page is centred, so its offset on the sheet is half the difference of the sizes.
    // For the Letter frame at scale 1, the left edge is (595.2 - 612) / 2 + 72 = 63.6 points, or
    // 430 pixels, and the size is 3900 x 5400 pixels.
    return pagePixels((kA4Width - width * scale) / 2 + left * scale,
                      (kA4Height - height * scale) / 2 + top * scale, regionWidth * scale,
                      regionHeight * scale);
}

// The scale that fits a page into A4's printable area (the sheet less 12
// points on each side), and the one that covers the whole sheet.
double fitScale(double width, double height) {
    // The smaller of the two ratios keeps both sides inside 571.2 x 817.8 points: Letter gives
    // min(571.2 / 612, 817.8 / 792) = min(0.933, 1.033) = 0.933.
    return std::min((kA4Width - 24) / width, (kA4Height - 24) / height);
}
double fillScale(double width, double height) {
    // The larger ratio makes both sides reach the sheet's edges: Letter gives max(0.973, 1.063) =
    // 1.063.
    return std::max(kA4Width / width, kA4Height / height);
}

// The filter zooms PDF and PostScript pages in whole percent: a fit rounds
// down, a fill up.
double fitZoom(double scale) {
    // 0.9333 becomes 93 %, that is 0.93.
    return std::floor(scale * 100) / 100;
}
double fillZoom(double scale) {
    // Subtracting 0.05 before rounding up keeps a scale lying within 0.05 % above a whole percent
    // at that percent. 1.0629 gives 106.24, which rounds up to 107 %, that is 1.07.
    return std::ceil(scale * 100 - 0.05) / 100;
}

// The Letter frame on an A4 sheet, the page scaled by `scale` and centred.
qvpdl::Rect letterFrameOnA4(double scale) {
    // The frame's outer edge lies 72 points in from each side, leaving 468 x 648 points of the
    // Letter page.
    return onA4(kLetterWidth, kLetterHeight, scale, kFrameInset, kFrameInset,
                kLetterWidth - 2 * kFrameInset, kLetterHeight - 2 * kFrameInset);
}
const double kLetterFit = fitScale(kLetterWidth, kLetterHeight);    // 0.933
const double kLetterFill = fillScale(kLetterWidth, kLetterHeight);  // 1.063
// The printer's own fit-to-page fits the page to the whole sheet.
const double kLetterOnSheet =
    std::min(kA4Width / kLetterWidth, kA4Height / kLetterHeight);  // 0.973

// Page 1's square (72 points from the left, 100 from the top, 100 wide) on
// an A4 page turned by `quarterTurns` quarter turns counter-clockwise (the
// way IPP's landscape turns the content), the page centred on the A4 sheet at
// `scale`; 0 fits it into the printable area.
qvpdl::Rect squareTurned(int quarterTurns, double scale) {
    // Where page 1's square lies on the A4 page after the turn, together with the turned page's
    // width and height; left and top are points from the turned page's top left corner.
    const double x = 72, y = 100, size = 100, w = kA4Width, h = kA4Height;
    double left = x, top = y, width = w, height = h;
    switch (quarterTurns % 4) {
        case 1:  // the page's left edge goes to the bottom
            // A quarter turn swaps the page's sides: left becomes 100 and top 595.2 - 72 - 100 =
            // 423.2.
            left = y, top = w - x - size, width = h, height = w;
            break;
        case 2:
            // A half turn keeps the sides and mirrors both offsets: left 423.2, top 841.8 - 200 =
            // 641.8.
            left = w - x - size, top = h - y - size;
            break;
        case 3:  // the page's left edge goes to the top
            // Left becomes 841.8 - 100 - 100 = 641.8 and top 72.
            left = h - y - size, top = x, width = h, height = w;
            break;
    }
    // Scale 0 means fit: a quarter-turned page of 841.8 x 595.2 points fits at min(571.2 / 841.8,
    // 817.8 / 595.2) = 0.679.
    if (scale == 0) scale = fitScale(width, height);
    return onA4(width, height, scale, left, top, size, size);
}
// A4 pages of the sheet's own size print as they are; PAPPL fits an A4
// image into the printable area.
const double kA4Fit = fitScale(kA4Width, kA4Height);  // 0.960
// A quarter-turned A4 page is shrunk to fit an upright A4 sheet, then
// printed as a page of the sheet's size: at 100 %.
const double kTurnedOnSheet = kA4Width / kA4Height;  // 0.707

// A finished job: its final state, the raw bytes the fake printer received, and the decoded first
// print job among them.
struct Outcome {
    AppJob job;
    std::string bytes;  // what reached the printer
    qvpdl::DecodeResult stream;
};
using Check = std::function<void(const Outcome&)>;

// True when `ink` is `expected`, give or take `slack` pixels and 1 % of the
// expected size.
bool near(const qvpdl::Rect& ink, const qvpdl::Rect& expected, int slack) {
    // The allowed error grows with the expected size: slack 12 and an expected width of 833 allow
    // 12 + 8 = 20 pixels on x and on width.
    auto close = [slack](int got, int want, int size) {
        return std::abs(got - want) <= slack + size / 100;
    };
    // Position and size must all pass. x and width both take their 1 % from the expected width; y
    // and height take theirs from the height.
    return close(ink.x, expected.x, expected.width) && close(ink.y, expected.y, expected.height) &&
           close(ink.width, expected.width, expected.width) &&
           close(ink.height, expected.height, expected.height);
}

// Side i shows document page pages[i] (1-up, at its place on A4); a
// negative number: that page turned by a half turn, as the printer's duplex
// unit wants the back of a sheet bound on its long edge.
Check shows(std::vector<int> pages) {
    // Positive numbers are checked by showsSquare. For a negative one the square is mirrored
    // across the printable area in both directions, which is where a half turn puts it.
    return [pages](const Outcome& outcome) {
        // A wrong side count stops this check, since sides are matched to pages by position.
        ASSERT_EQ(outcome.stream.pages.size(), pages.size());
        for (std::size_t i = 0; i < pages.size(); ++i) {
            std::string why;
            if (pages[i] > 0) {
                EXPECT_TRUE(qvcups::showsSquare(outcome.stream.pages[i], pages[i], why))
                    << "side " << i + 1 << ": " << why;
                continue;
            }
            qvpdl::Rect square = qvcups::printedSquare(-pages[i]), ink;
            // A4's width of 4960 dots less both margins leaves a 4760-pixel printable width, so a
            // square at x with width w lands at 4760 - x - w.
            square.x = static_cast<int>(std::lround(kA4Width * kDotsPerPoint)) - 2 * kMarginDots -
                       square.x - square.width;
            // The same in height: 7015 dots less 200 leave 6815 rows.
            square.y = static_cast<int>(std::lround(kA4Height * kDotsPerPoint)) - 2 * kMarginDots -
                       square.y - square.height;
            ASSERT_TRUE(outcome.stream.pages[i].inkBounds(ink)) << "side " << i + 1;
            // A fixed slack of 12 pixels plus 1 % of the square's size.
            EXPECT_TRUE(near(ink, square, 12))
                << "side " << i + 1 << ": ink at " << describeRect(ink) << ", expected page "
                << -pages[i] << " turned at " << describeRect(square);
        }
    };
}

// Every side is of this size.
Check sized(unsigned widthMm, unsigned heightMm) {
    // Every side must be exactly this size in whole millimetres, as the decoder reports it.
    return [widthMm, heightMm](const Outcome& outcome) {
        for (const qvpdl::Page& page : outcome.stream.pages) {
            EXPECT_EQ(page.widthMm, widthMm);
            EXPECT_EQ(page.heightMm, heightMm);
        }
    };
}

// The ink of the first side is `expected` (made at 600 dpi, scaled to the
// stream's resolution), give or take `slack` pixels and 1 %. JPEG's ringing
// darkens a few pixels around every edge: images get more slack.
constexpr int kSlack = 12, kJpegSlack = 24;
// A page turned onto the sheet and then zoomed in whole percent lands up to
// 1 % smaller than one fitted in a single step.
constexpr int kTurnedSlack = 24;
// The stream's resolution field is 1 at 1200 dpi, as printedAt expects. The expected position and
// size are then doubled, and so is the slack, so 12 becomes 24.
Check inkAt(qvpdl::Rect expected, int slack = kSlack) {
    return [expected, slack](const Outcome& outcome) {
        ASSERT_FALSE(outcome.stream.pages.empty());
        qvpdl::Rect ink;
        // A side with no ink at all fails here and ends the check.
        ASSERT_TRUE(outcome.stream.pages[0].inkBounds(ink)) << "the side is white";
        const int factor = outcome.stream.jobHeader.resolution == 1 ? 2 : 1;  // 1200 dpi
        const qvpdl::Rect want = {expected.x * factor, expected.y * factor, expected.width * factor,
                                  expected.height * factor};
        EXPECT_TRUE(near(ink, want, slack * factor))
            << "ink at " << describeRect(ink) << ", expected " << describeRect(want);
    };
}

// Toner saving prints solid black as a pattern: the first side's ink covers
// less than `most` of its bounds.
Check inkCoversAtMost(double most) {
    // Measures inkFraction over the ink's own bounds: a solid square covers nearly all of them, a
    // toner-saving pattern less than most.
    return [most](const Outcome& outcome) {
        qvpdl::Rect ink;
        ASSERT_TRUE(outcome.stream.pages.at(0).inkBounds(ink));
        EXPECT_LT(outcome.stream.pages[0].inkFraction(ink), most);
    };
}

// The stream's resolution: in the job header, and in the pixels of every side.
Check printedAt(int dpi) {
    return [dpi](const Outcome& outcome) {
        // The header encodes the resolution as 1 for 1200 dpi and 0 otherwise.
        EXPECT_EQ(outcome.stream.jobHeader.resolution, dpi == 1200 ? 1 : 0);
        for (const qvpdl::Page& page : outcome.stream.pages) {
            // Pixels per inch are measured from each side's width: a side 210 mm and 4960 pixels
            // wide gives 599.9. The 5 % allowance takes 570 to 630 at 600 dpi.
            const double pixelsPerInch = page.width * 25.4 / page.widthMm;
            EXPECT_NEAR(pixelsPerInch, dpi, dpi * 0.05);
        }
    };
}

Check all(std::vector<Check> checks) {
    return [checks](const Outcome& outcome) {
        // Checks run in order. An ASSERT inside one returns only from that check's lambda, so the
        // later checks still run.
        for (const Check& check : checks) check(outcome);
    };
}

// ---- the fixture

class PrinterAppAttributesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here keeps googletest from running the test body. The device must be
        // listening, the app must start, and the printer must be added with the device's URI.
        ASSERT_TRUE(device_.ok());
        std::string error;
        ASSERT_TRUE(app_.start(error)) << error;
        ASSERT_TRUE(app_.addPrinter(kPrinter, device_.uri(), error)) << error;
    }

    // Prints and waits for the job, then for the device connection it opened:
    // PAPPL opens the device for every job, also for one that prints nothing,
    // so a job expected to print nothing waits only briefly.
    Outcome print(const std::string& file, const std::string& format,
                  const std::vector<IppAttribute>& attributes, bool expectNothing = false) {
        Outcome outcome;
        std::string error;
        // The device numbers its connections; the count taken before printing is the index of the
        // connection this job opens.
        const std::size_t before = device_.jobCount();
        const int id = app_.printFile(kPrinter, file, format, attributes, error);
        EXPECT_GT(id, 0) << error;
        // A rejected submission returns an empty outcome: a default job and a default stream.
        if (id <= 0) return outcome;
        // The job is waited on first, then the device connection, which can lag behind the job's
        // end.
        outcome.job = app_.waitForJob(kPrinter, id);
        // A job expected to print nothing gets a wait of 3 instead of 60.
        if (device_.waitForJobs(before + 1, expectNothing ? 3 : 60)) {
            outcome.bytes = device_.job(before);
            const std::vector<std::string> jobs = qvapp::splitPrintJobs(outcome.bytes);
            // Each connection may carry at most one print job; only the first is decoded.
            EXPECT_LE(jobs.size(), 1u) << "one connection carried several jobs";
            outcome.stream = decode(jobs.empty() ? std::string() : jobs[0]);
        } else {
            // Without a connection, the decoder is still run on empty input, so the outcome always
            // holds a decoder result.
            outcome.stream = decode(std::string());
        }
        return outcome;
    }

    // Builds a path inside the app's directory for a generated document.
    std::string file(const std::string& name) const { return app_.dir() + "/" + name; }

    // Members are built in declaration order and destroyed in reverse. fixedFiles_ is built first
    // and destroyed last, and the app is destroyed before the device it prints to.
    qvcups::FixedTmpFiles fixedFiles_;
    FakeNetworkPrinter device_;
    PrinterApp app_;
};

struct Document {
    std::string path;
    const char* format;
};

// Each helper fills an attribute as type, name and value text; numbers are written as decimal
// text.
IppAttribute keyword(const char* name, const char* value) {
    return {"keyword", name, value};
}
IppAttribute integer(const char* name, int value) {
    return {"integer", name, std::to_string(value)};
}
IppAttribute enumValue(const char* name, int value) {
    return {"enum", name, std::to_string(value)};
}
// Always named page-ranges and written first-last: rangeOfPages(2, 3) gives 2-3.
IppAttribute rangeOfPages(int first, int last) {
    return {"rangeOfInteger", "page-ranges", std::to_string(first) + "-" + std::to_string(last)};
}
// printer-resolution written as, for example, 600dpi or 1200dpi.
IppAttribute resolution(int dpi) {
    return {"resolution", "printer-resolution", std::to_string(dpi) + "dpi"};
}
// A media-col collection with three keyword members: the size name, the source and the type.
IppAttribute mediaCol(const std::string& size, const std::string& source, const std::string& type) {
    return {"collection", "media-col",
            "{ MEMBER keyword media-size-name " + size + " MEMBER keyword media-source " + source +
                " MEMBER keyword media-type " + type + " }"};
}

// IPP's print-quality enum values.
constexpr int kDraft = 3, kNormal = 4, kHigh = 5;
// IPP's orientation-requested enum values.
constexpr int kPortrait = 3, kLandscape = 4, kReverseLandscape = 5, kReversePortrait = 6;

// One table for every attribute x document format. `sides` 0: the job
// completes with a warning and nothing reaches the printer.
TEST_F(PrinterAppAttributesTest, EveryAttributeShowsInThePrintedStream) {
    std::string error;
    // Every row and reference names its document by key. The row loop uses at(), so an unknown key
    // throws and fails the test.
    std::map<std::string, Document> documents = {
        {"pdf", {file("four.pdf"), "application/pdf"}},
        {"pdf1", {file("one.pdf"), "application/pdf"}},
        {"pdf234", {file("pages-2-4.pdf"), "application/pdf"}},
        {"pdf23", {file("pages-2-3.pdf"), "application/pdf"}},
        {"ps", {file("four.ps"), "application/postscript"}},
        {"ps1", {file("one.ps"), "application/postscript"}},
        {"pwg", {file("four.pwg"), "image/pwg-raster"}},
        {"urf", {file("four.urf"), "image/urf"}},
        {"jpeg", {file("a4.jpg"), "image/jpeg"}},
        {"png", {file("a4.png"), "image/png"}},
        {"letter-pdf", {file("letter.pdf"), "application/pdf"}},
        {"letter-ps", {file("letter.ps"), "application/postscript"}},
        {"letter-jpeg", {file("letter.jpg"), "image/jpeg"}},
        {"red-pdf", {file("red.pdf"), "application/pdf"}},
        {"red-jpeg", {file("red.jpg"), "image/jpeg"}},
    };
    // Four-page and one-page PDFs with a square on each page, from the shared helper.
    ASSERT_TRUE(qvcups::writePdf(documents["pdf"].path, 4, error)) << error;
    ASSERT_TRUE(qvcups::writePdf(documents["pdf1"].path, 1, error)) << error;
    // Ghostscript copies pages 2 to 4 of four.pdf into a three-page PDF, whose 2-up print is the
    // reference for selecting 2-4 from four.pdf.
    ASSERT_TRUE(ghostscript({"-sDEVICE=pdfwrite", "-dFirstPage=2", "-dLastPage=4",
                             "-sOutputFile=" + documents["pdf234"].path, documents["pdf"].path},
                            error))
        << error;
    // Likewise pages 2 and 3, the reference for a booklet of that range.
    ASSERT_TRUE(ghostscript({"-sDEVICE=pdfwrite", "-dFirstPage=2", "-dLastPage=3",
                             "-sOutputFile=" + documents["pdf23"].path, documents["pdf"].path},
                            error))
        << error;
    qvcups::writePostScript(documents["ps"].path, 4);
    qvcups::writePostScript(documents["ps1"].path, 1);
    // The same squares raster twice: once as PWG raster, once as Apple raster for the urf
    // document.
    ASSERT_TRUE(writeCupsSquaresRaster(documents["pwg"].path, 4, CUPS_RASTER_WRITE_PWG));
    ASSERT_TRUE(writeCupsSquaresRaster(documents["urf"].path, 4, CUPS_RASTER_WRITE_APPLE));
    ASSERT_TRUE(qvapp::writeSquaresImage("jpeggray", documents["jpeg"].path, error)) << error;
    ASSERT_TRUE(qvapp::writeSquaresImage("pnggray", documents["png"].path, error)) << error;
    // The Letter PostScript is written first, because the PDF and JPEG below are made from it.
    qvtest::writeFile(documents["letter-ps"].path, letterFramePostScript());
    ASSERT_TRUE(ghostscript({"-sDEVICE=pdfwrite", "-sOutputFile=" + documents["letter-pdf"].path,
                             documents["letter-ps"].path},
                            error))
        << error;
    // A gray JPEG of the Letter page at 150 dpi; FIXEDMEDIA keeps the Letter size whatever the
    // document asks for.
    ASSERT_TRUE(
        ghostscript({"-sDEVICE=jpeggray", "-r150", "-sPAPERSIZE=letter", "-dFIXEDMEDIA",
                     "-sOutputFile=" + documents["letter-jpeg"].path, documents["letter-ps"].path},
                    error))
        << error;
    // The red square's PostScript is written beside the PDF's path with .ps added; the colour JPEG
    // and the PDF are both made from it.
    qvtest::writeFile(documents["red-pdf"].path + ".ps", redSquarePostScript());
    // The jpeg device writes colour, so the red square stays red in the image.
    ASSERT_TRUE(ghostscript({"-sDEVICE=jpeg", "-r150", "-sOutputFile=" + documents["red-jpeg"].path,
                             documents["red-pdf"].path + ".ps"},
                            error))
        << error;
    ASSERT_TRUE(ghostscript({"-sDEVICE=pdfwrite", "-sOutputFile=" + documents["red-pdf"].path,
                             documents["red-pdf"].path + ".ps"},
                            error))
        << error;

    // Streams printed with the printer's own layout settings, which the IPP
    // standard ones must match.
    struct Reference {
        // A named print whose decoded stream later rows must match.
        const char* name;
        const char* document;
        std::vector<IppAttribute> attributes;
    } references[] = {
        {"pdf 2-up", "pdf", {integer("pages-per-side", 2)}},
        {"pdf 4-up", "pdf", {integer("pages-per-side", 4)}},
        {"pdf 9-up", "pdf", {integer("pages-per-side", 9)}},
        {"pdf 4-up right to left",
         "pdf",
         {integer("pages-per-side", 4), keyword("pages-per-side-order", "toleft-tobottom")}},
        {"pdf pages 2-4 2-up", "pdf234", {integer("pages-per-side", 2)}},
        {"pdf pages 2-3 booklet", "pdf23", {{"boolean", "booklet", "true"}}},
        {"ps 2-up", "ps", {integer("pages-per-side", 2)}},
        {"pwg 2-up", "pwg", {integer("pages-per-side", 2)}},
        {"urf 4-up", "urf", {integer("pages-per-side", 4)}},
        {"jpeg 2-up", "jpeg", {integer("pages-per-side", 2)}},
    };
    // Every reference is printed before any row and stored under its name, so sameAs can look it
    // up.
    std::map<std::string, qvpdl::DecodeResult> referenceStreams;
    for (const Reference& reference : references) {
        const Document& document = documents[reference.document];
        Outcome outcome = print(document.path, document.format, reference.attributes);
        // A reference that fails ends the whole test, since the rows comparing with it could not
        // be judged.
        ASSERT_EQ(outcome.job.state, kJobCompleted) << reference.name << outcome.job.describe();
        ASSERT_TRUE(outcome.stream.ok) << reference.name << outcome.stream.errorLine();
        referenceStreams[reference.name] = outcome.stream;
    }
    // The orders differ on paper, so the order rows below show which was used.
    EXPECT_NE(referenceStreams["pdf 4-up"].pages.at(0).bits,
              referenceStreams["pdf 4-up right to left"].pages.at(0).bits);
    // The same sides as a reference stream: the same ink, give or take a pixel.
    auto sameAs = [&referenceStreams](const char* name) -> Check {
        // Captures the map by reference; the checks run inside this test while the map is alive.
        // at() throws for a misspelt name.
        return [&referenceStreams, name](const Outcome& outcome) {
            const qvpdl::DecodeResult& reference = referenceStreams.at(name);
            ASSERT_EQ(outcome.stream.pages.size(), reference.pages.size()) << name;
            // Sides are compared pairwise by index with the reference's.
            for (std::size_t i = 0; i < reference.pages.size(); ++i) {
                qvpdl::Rect want, got;
                // A reference side with no ink fails the check instead of passing with nothing to
                // compare.
                ASSERT_TRUE(reference.pages[i].inkBounds(want)) << name;
                ASSERT_TRUE(outcome.stream.pages[i].inkBounds(got)) << "side " << i + 1;
                // Each side's ink bounds must match the reference within 2 pixels in every one of
                // position and size.
                EXPECT_TRUE(std::abs(want.x - got.x) <= 2 && std::abs(want.y - got.y) <= 2 &&
                            std::abs(want.width - got.width) <= 2 &&
                            std::abs(want.height - got.height) <= 2)
                    << "side " << i + 1 << ": ink at " << describeRect(got) << ", " << name
                    << " has it at " << describeRect(want);
                // The count of black dots must match within 1 % plus 16: a reference side of
                // 100000 dots allows 1016.
                const double dots = static_cast<double>(reference.pages[i].blackDots());
                EXPECT_NEAR(outcome.stream.pages[i].blackDots(), dots, dots / 100 + 16)
                    << "side " << i + 1;
            }
        };
    };

    // Red prints as a screened gray: neither white nor solid black.
    const Check redAsGray = [](const Outcome& outcome) {
        qvpdl::Rect ink;
        ASSERT_TRUE(outcome.stream.pages.at(0).inkBounds(ink));
        // A fraction between 0.1 and 0.9 of the ink's bounds: screened, neither empty nor solid.
        const double fraction = outcome.stream.pages[0].inkFraction(ink);
        EXPECT_TRUE(fraction > 0.1 && fraction < 0.9) << "red as gray covers " << fraction;
    };
    // One table entry: the document key, the IPP attributes sent, the side count expected, the PJL
    // settings expected, and an optional check of the sides.
    struct Row {
        const char* name;
        const char* document;
        std::vector<IppAttribute> attributes;
        // 0 marks a job that completes with a warning and sends nothing.
        std::size_t sides;
        // Only the keys listed are compared; any other setting in the stream is ignored.
        std::map<std::string, std::string> pjl;
        // Rows that omit it check only the side count and the PJL settings.
        Check check = nullptr;
    } rows[] = {
        // copies and collation
        {"pdf 2 copies collated",
         "pdf",
         {integer("copies", 2)},
         4,
         {{"COPIES", "1"}, {"QTY", "2"}},
         shows({1, 2, 3, 4})},
        {"pdf 2 copies, separate documents collated",
         "pdf",
         {integer("copies", 2),
          keyword("multiple-document-handling", "separate-documents-collated-copies")},
         4,
         {{"COPIES", "1"}, {"QTY", "2"}},
         shows({1, 2, 3, 4})},
        {"pdf 3 copies uncollated",
         "pdf",
         {integer("copies", 3),
          keyword("multiple-document-handling", "separate-documents-uncollated-copies")},
         4,
         {{"COPIES", "3"}, {"QTY", "1"}},
         shows({1, 2, 3, 4})},
        {"ps 2 copies collated",
         "ps",
         {integer("copies", 2)},
         4,
         {{"COPIES", "1"}, {"QTY", "2"}},
         shows({1, 2, 3, 4})},
        {"ps 2 copies uncollated",
         "ps",
         {integer("copies", 2),
          keyword("multiple-document-handling", "separate-documents-uncollated-copies")},
         4,
         {{"COPIES", "2"}, {"QTY", "1"}},
         nullptr},
        {"pwg 2 copies collated",
         "pwg",
         {integer("copies", 2)},
         4,
         {{"COPIES", "1"}, {"QTY", "2"}},
         shows({1, 2, 3, 4})},
        {"urf 2 copies uncollated",
         "urf",
         {integer("copies", 2),
          keyword("multiple-document-handling", "separate-documents-uncollated-copies")},
         4,
         {{"COPIES", "2"}, {"QTY", "1"}},
         shows({1, 2, 3, 4})},
        {"jpeg 3 copies", "jpeg", {integer("copies", 3)}, 3, {{"COPIES", "1"}, {"QTY", "1"}}},
        {"png 2 copies", "png", {integer("copies", 2)}, 2, {{"COPIES", "1"}, {"QTY", "1"}}},

        // page-ranges
        {"pdf pages 2-3", "pdf", {rangeOfPages(2, 3)}, 2, {}, shows({2, 3})},
        {"pdf pages 3-9 of 4", "pdf", {rangeOfPages(3, 9)}, 2, {}, shows({3, 4})},
        {"pdf pages 7-9 of 4", "pdf", {rangeOfPages(7, 9)}, 0, {}, nullptr},
        {"pdf pages 2-4 2-up",
         "pdf",
         {rangeOfPages(2, 4), integer("number-up", 2)},
         2,
         {{"NUP", "2"}},
         sameAs("pdf pages 2-4 2-up")},
        {"pdf pages 2-4 with pages-per-side 2",
         "pdf",
         {rangeOfPages(2, 4), integer("pages-per-side", 2)},
         2,
         {{"NUP", "2"}},
         sameAs("pdf pages 2-4 2-up")},
        {"pdf pages 2-3 as a booklet",
         "pdf",
         {rangeOfPages(2, 3), {"boolean", "booklet", "true"}},
         2,
         {},
         sameAs("pdf pages 2-3 booklet")},
        {"pdf pages 2-3 in 2 collated copies",
         "pdf",
         {rangeOfPages(2, 3), integer("copies", 2)},
         2,
         {{"COPIES", "1"}, {"QTY", "2"}},
         shows({2, 3})},
        {"ps pages 2-3", "ps", {rangeOfPages(2, 3)}, 2, {}, shows({2, 3})},
        {"ps pages 3-9 of 4", "ps", {rangeOfPages(3, 9)}, 2, {}, shows({3, 4})},
        {"ps pages 7-9 of 4", "ps", {rangeOfPages(7, 9)}, 0, {}, nullptr},
        {"pwg pages 2-3", "pwg", {rangeOfPages(2, 3)}, 2, {}, shows({2, 3})},
        {"pwg pages 3-9 of 4", "pwg", {rangeOfPages(3, 9)}, 2, {}, shows({3, 4})},
        {"pwg pages 7-9 of 4", "pwg", {rangeOfPages(7, 9)}, 0, {}, nullptr},
        {"urf pages 2-3", "urf", {rangeOfPages(2, 3)}, 2, {}, shows({2, 3})},
        {"urf pages 4-9 of 4", "urf", {rangeOfPages(4, 9)}, 1, {}, shows({4})},
        {"jpeg page 1-1", "jpeg", {rangeOfPages(1, 1)}, 1, {}, nullptr},
        {"jpeg page 2-2", "jpeg", {rangeOfPages(2, 2)}, 0, {}, nullptr},
        {"png page 1-1", "png", {rangeOfPages(1, 1)}, 1, {}, nullptr},
        {"png page 2-2", "png", {rangeOfPages(2, 2)}, 0, {}, nullptr},

        // number-up and its order
        {"pdf number-up 2",
         "pdf",
         {integer("number-up", 2)},
         2,
         {{"NUP", "2"}},
         sameAs("pdf 2-up")},
        {"pdf number-up 4",
         "pdf",
         {integer("number-up", 4)},
         1,
         {{"NUP", "4"}},
         sameAs("pdf 4-up")},
        {"pdf number-up 9",
         "pdf",
         {integer("number-up", 9)},
         1,
         {{"NUP", "9"}},
         sameAs("pdf 9-up")},
        {"pdf number-up 4 right to left",
         "pdf",
         {integer("number-up", 4), keyword("presentation-direction-number-up", "toleft-tobottom")},
         1,
         {{"NUP", "4"}},
         sameAs("pdf 4-up right to left")},
        {"pdf pages-per-side 4 wins over number-up 2",
         "pdf",
         {integer("pages-per-side", 4), integer("number-up", 2)},
         1,
         {{"NUP", "4"}},
         sameAs("pdf 4-up")},
        {"pdf pages-per-side-order wins over presentation-direction-number-up",
         "pdf",
         {integer("number-up", 4), keyword("pages-per-side-order", "toleft-tobottom"),
          keyword("presentation-direction-number-up", "toright-tobottom")},
         1,
         {{"NUP", "4"}},
         sameAs("pdf 4-up right to left")},
        {"ps number-up 2", "ps", {integer("number-up", 2)}, 2, {{"NUP", "2"}}, sameAs("ps 2-up")},
        {"pwg number-up 2",
         "pwg",
         {integer("number-up", 2)},
         2,
         {{"NUP", "2"}},
         sameAs("pwg 2-up")},
        {"urf number-up 4",
         "urf",
         {integer("number-up", 4)},
         1,
         {{"NUP", "4"}},
         sameAs("urf 4-up")},
        {"jpeg number-up 2",
         "jpeg",
         {integer("number-up", 2)},
         1,
         {{"NUP", "2"}},
         sameAs("jpeg 2-up")},

        // print-quality and printer-resolution
        {"pdf draft",
         "pdf1",
         {enumValue("print-quality", kDraft)},
         1,
         {{"RESOLUTION", "600"}, {"TONERSAVE", "STRONG"}},
         all({printedAt(600), inkAt(qvcups::printedSquare(1)), inkCoversAtMost(0.9)})},
        {"pdf draft with its own toner saving",
         "pdf1",
         {enumValue("print-quality", kDraft), keyword("toner-save", "weak")},
         1,
         {{"RESOLUTION", "600"}, {"TONERSAVE", "WEAK"}},
         printedAt(600)},
        {"pdf normal",
         "pdf1",
         {enumValue("print-quality", kNormal)},
         1,
         {{"RESOLUTION", "600"}, {"TONERSAVE", "OFF"}},
         all({printedAt(600), shows({1})})},
        {"pdf high",
         "pdf1",
         {enumValue("print-quality", kHigh)},
         1,
         {{"RESOLUTION", "1200"}, {"TONERSAVE", "OFF"}},
         all({printedAt(1200), inkAt(qvcups::printedSquare(1))})},
        {"pdf high at 600 dpi asked for",
         "pdf1",
         {enumValue("print-quality", kHigh), resolution(600)},
         1,
         {{"RESOLUTION", "600"}},
         all({printedAt(600), shows({1})})},
        {"pdf 1200 dpi", "pdf1", {resolution(1200)}, 1, {{"RESOLUTION", "1200"}}, printedAt(1200)},
        {"ps high",
         "ps1",
         {enumValue("print-quality", kHigh)},
         1,
         {{"RESOLUTION", "1200"}},
         printedAt(1200)},
        {"ps draft",
         "ps1",
         {enumValue("print-quality", kDraft)},
         1,
         {{"RESOLUTION", "600"}, {"TONERSAVE", "STRONG"}},
         all({printedAt(600), inkCoversAtMost(0.9)})},
        {"pwg high prints at the raster's 600 dpi",
         "pwg",
         {enumValue("print-quality", kHigh)},
         4,
         {{"RESOLUTION", "600"}},
         all({printedAt(600), shows({1, 2, 3, 4})})},
        {"urf draft prints at the raster's 600 dpi",
         "urf",
         {enumValue("print-quality", kDraft)},
         4,
         {{"RESOLUTION", "600"}},
         printedAt(600)},
        {"jpeg draft",
         "jpeg",
         {enumValue("print-quality", kDraft)},
         1,
         {{"RESOLUTION", "600"}, {"TONERSAVE", "STRONG"}},
         all({printedAt(600), inkCoversAtMost(0.9)})},
        {"jpeg normal",
         "jpeg",
         {enumValue("print-quality", kNormal)},
         1,
         {{"RESOLUTION", "600"}, {"TONERSAVE", "OFF"}},
         printedAt(600)},
        {"jpeg without a quality prints as normal",
         "jpeg",
         {},
         1,
         {{"RESOLUTION", "600"}, {"TONERSAVE", "OFF"}},
         printedAt(600)},
        {"png without a quality prints as normal",
         "png",
         {},
         1,
         {{"RESOLUTION", "600"}, {"TONERSAVE", "OFF"}},
         printedAt(600)},
        {"png draft",
         "png",
         {enumValue("print-quality", kDraft)},
         1,
         {{"RESOLUTION", "600"}, {"TONERSAVE", "STRONG"}},
         printedAt(600)},
        {"jpeg 1200 dpi", "jpeg", {resolution(1200)}, 1, {{"RESOLUTION", "1200"}}, printedAt(1200)},
        {"png high",
         "png",
         {enumValue("print-quality", kHigh)},
         1,
         {{"RESOLUTION", "1200"}},
         printedAt(1200)},

        // sides
        {"pdf one-sided", "pdf", {keyword("sides", "one-sided")}, 4, {{"DUPLEX", "OFF"}}},
        {"pdf long edge",
         "pdf",
         {keyword("sides", "two-sided-long-edge")},
         4,
         {{"DUPLEX", "LONGEDGEBIND"}},
         shows({1, -2, 3, -4})},
        {"ps short edge",
         "ps",
         {keyword("sides", "two-sided-short-edge")},
         4,
         {{"DUPLEX", "SHORTEDGEBIND"}}},
        {"pwg long edge",
         "pwg",
         {keyword("sides", "two-sided-long-edge")},
         4,
         {{"DUPLEX", "LONGEDGEBIND"}}},
        {"urf short edge",
         "urf",
         {keyword("sides", "two-sided-short-edge")},
         4,
         {{"DUPLEX", "SHORTEDGEBIND"}}},
        {"jpeg long edge",
         "jpeg",
         {keyword("sides", "two-sided-long-edge")},
         1,
         {{"DUPLEX", "LONGEDGEBIND"}}},
        {"png short edge",
         "png",
         {keyword("sides", "two-sided-short-edge")},
         1,
         {{"DUPLEX", "SHORTEDGEBIND"}}},

        // media size, source and type; output bin
        {"pdf without a source takes the default one",
         "pdf1",
         {},
         1,
         {{"MEDIASIZE", "A4"},
          {"MEDIASOURCE", "AUTO"},
          {"MEDIATYPE", "PLAIN"},
          {"OUTPUTBIN", "STANDARD"}},
         sized(210, 297)},
        {"pdf on A5 from tray 2, labels, to bin 1",
         "pdf1",
         {mediaCol("iso_a5_148x210mm", "tray-2", "labels"), keyword("output-bin", "tray-1")},
         1,
         {{"MEDIASIZE", "A5"},
          {"MEDIASOURCE", "TRAY2"},
          {"MEDIATYPE", "LABELS"},
          {"OUTPUTBIN", "DES1"}},
         sized(148, 210)},
        {"pdf on letter by media",
         "pdf1",
         {keyword("media", "na_letter_8.5x11in")},
         1,
         {{"MEDIASIZE", "LETTER"}},
         sized(216, 279)},
        {"ps on A5 from the manual feeder, card stock",
         "ps1",
         {mediaCol("iso_a5_148x210mm", "manual", "cardstock"), keyword("output-bin", "face-down")},
         1,
         {{"MEDIASIZE", "A5"},
          {"MEDIASOURCE", "MANUAL"},
          {"MEDIATYPE", "CARD"},
          {"OUTPUTBIN", "STANDARD"}},
         sized(148, 210)},
        {"pwg from tray 1, thin paper, to bin 2",
         "pwg",
         {mediaCol("iso_a4_210x297mm", "tray-1", "stationery-lightweight"),
          keyword("output-bin", "tray-2")},
         4,
         {{"MEDIASIZE", "A4"},
          {"MEDIASOURCE", "TRAY1"},
          {"MEDIATYPE", "THIN"},
          {"OUTPUTBIN", "DES2"}},
         sized(210, 297)},
        {"urf from tray 2, recycled paper",
         "urf",
         {mediaCol("iso_a4_210x297mm", "tray-2", "stationery-recycled")},
         4,
         {{"MEDIASIZE", "A4"}, {"MEDIASOURCE", "TRAY2"}, {"MEDIATYPE", "RECYCLED"}},
         sized(210, 297)},
        {"jpeg on A5 from tray 1, bond, to bin 3",
         "jpeg",
         {mediaCol("iso_a5_148x210mm", "tray-1", "bond"), keyword("output-bin", "tray-3")},
         1,
         {{"MEDIASIZE", "A5"},
          {"MEDIASOURCE", "TRAY1"},
          {"MEDIATYPE", "BOND"},
          {"OUTPUTBIN", "DES3"}},
         sized(148, 210)},
        {"png on letter, automatic source, envelope",
         "png",
         {mediaCol("na_letter_8.5x11in", "auto", "envelope")},
         1,
         {{"MEDIASIZE", "LETTER"}, {"MEDIASOURCE", "AUTO"}, {"MEDIATYPE", "ENVELOPE"}},
         sized(216, 279)},

        // orientation-requested: PDF and PostScript pages turned (a quarter
        // turned page shrunk to fit the upright sheet), rasters drawn by the
        // client not turned again, images turned by PAPPL (fitted into the
        // printable area).
        {"pdf portrait",
         "pdf1",
         {enumValue("orientation-requested", kPortrait)},
         1,
         {},
         shows({1})},
        {"pdf landscape",
         "pdf1",
         {enumValue("orientation-requested", kLandscape)},
         1,
         {},
         inkAt(squareTurned(1, kTurnedOnSheet))},
        {"pdf reverse landscape",
         "pdf1",
         {enumValue("orientation-requested", kReverseLandscape)},
         1,
         {},
         inkAt(squareTurned(3, kTurnedOnSheet))},
        {"pdf reverse portrait",
         "pdf1",
         {enumValue("orientation-requested", kReversePortrait)},
         1,
         {},
         inkAt(squareTurned(2, 1))},
        {"pdf landscape fitted",
         "pdf1",
         {enumValue("orientation-requested", kLandscape), keyword("print-scaling", "fit")},
         1,
         {},
         inkAt(squareTurned(1, 0), kTurnedSlack)},
        {"ps portrait", "ps1", {enumValue("orientation-requested", kPortrait)}, 1, {}, shows({1})},
        {"ps landscape",
         "ps1",
         {enumValue("orientation-requested", kLandscape)},
         1,
         {},
         inkAt(squareTurned(1, kTurnedOnSheet))},
        {"ps reverse landscape",
         "ps1",
         {enumValue("orientation-requested", kReverseLandscape)},
         1,
         {},
         inkAt(squareTurned(3, kTurnedOnSheet))},
        {"ps reverse portrait",
         "ps1",
         {enumValue("orientation-requested", kReversePortrait)},
         1,
         {},
         inkAt(squareTurned(2, 1))},
        {"pwg landscape is not turned again",
         "pwg",
         {enumValue("orientation-requested", kLandscape)},
         4,
         {},
         shows({1, 2, 3, 4})},
        {"urf reverse portrait is not turned again",
         "urf",
         {enumValue("orientation-requested", kReversePortrait)},
         4,
         {},
         shows({1, 2, 3, 4})},
        {"jpeg portrait",
         "jpeg",
         {enumValue("orientation-requested", kPortrait)},
         1,
         {},
         inkAt(squareTurned(0, kA4Fit), kJpegSlack)},
        {"jpeg landscape",
         "jpeg",
         {enumValue("orientation-requested", kLandscape)},
         1,
         {},
         inkAt(squareTurned(1, 0), kJpegSlack)},
        {"jpeg reverse landscape",
         "jpeg",
         {enumValue("orientation-requested", kReverseLandscape)},
         1,
         {},
         inkAt(squareTurned(3, 0), kJpegSlack)},
        {"jpeg reverse portrait",
         "jpeg",
         {enumValue("orientation-requested", kReversePortrait)},
         1,
         {},
         inkAt(squareTurned(2, kA4Fit), kJpegSlack)},
        {"png landscape",
         "png",
         {enumValue("orientation-requested", kLandscape)},
         1,
         {},
         inkAt(squareTurned(1, 0), kJpegSlack)},

        // print-scaling: a Letter page on A4
        {"letter pdf, scaling auto",
         "letter-pdf",
         {keyword("print-scaling", "auto")},
         1,
         {},
         inkAt(letterFrameOnA4(fitZoom(kLetterFit)))},
        {"letter pdf, scaling auto-fit",
         "letter-pdf",
         {keyword("print-scaling", "auto-fit")},
         1,
         {},
         inkAt(letterFrameOnA4(fitZoom(kLetterFit)))},
        {"letter pdf, scaling fit",
         "letter-pdf",
         {keyword("print-scaling", "fit")},
         1,
         {},
         inkAt(letterFrameOnA4(fitZoom(kLetterFit)))},
        {"letter pdf, scaling fill",
         "letter-pdf",
         {keyword("print-scaling", "fill")},
         1,
         {},
         inkAt(letterFrameOnA4(fillZoom(kLetterFill)))},
        {"letter pdf, scaling none",
         "letter-pdf",
         {keyword("print-scaling", "none")},
         1,
         {},
         inkAt(letterFrameOnA4(1))},
        {"letter pdf, default scaling",
         "letter-pdf",
         {},
         1,
         {},
         inkAt(letterFrameOnA4(fitZoom(kLetterFit)))},
        {"letter ps, scaling fit",
         "letter-ps",
         {keyword("print-scaling", "fit")},
         1,
         {},
         inkAt(letterFrameOnA4(fitZoom(kLetterFit)))},
        {"letter ps, scaling fill",
         "letter-ps",
         {keyword("print-scaling", "fill")},
         1,
         {},
         inkAt(letterFrameOnA4(fillZoom(kLetterFill)))},
        {"letter ps, scaling none",
         "letter-ps",
         {keyword("print-scaling", "none")},
         1,
         {},
         inkAt(letterFrameOnA4(1))},
        {"letter pdf, zoom wins over scaling",
         "letter-pdf",
         {keyword("print-scaling", "fill"), integer("zoom", 50)},
         1,
         {},
         inkAt(letterFrameOnA4(0.5))},
        {"letter pdf, fit-to-page wins over scaling",
         "letter-pdf",
         {keyword("print-scaling", "none"), {"boolean", "fit-to-page", "true"}},
         1,
         {},
         inkAt(letterFrameOnA4(kLetterOnSheet))},
        {"letter jpeg, scaling auto",
         "letter-jpeg",
         {keyword("print-scaling", "auto")},
         1,
         {},
         inkAt(letterFrameOnA4(kLetterFit), kJpegSlack)},
        {"letter jpeg, scaling auto-fit",
         "letter-jpeg",
         {keyword("print-scaling", "auto-fit")},
         1,
         {},
         inkAt(letterFrameOnA4(kLetterFit), kJpegSlack)},
        {"letter jpeg, scaling fit",
         "letter-jpeg",
         {keyword("print-scaling", "fit")},
         1,
         {},
         inkAt(letterFrameOnA4(kLetterFit), kJpegSlack)},
        {"letter jpeg, scaling fill",
         "letter-jpeg",
         {keyword("print-scaling", "fill")},
         1,
         {},
         inkAt(letterFrameOnA4(kLetterFill), kJpegSlack)},
        {"letter jpeg, scaling none",
         "letter-jpeg",
         {keyword("print-scaling", "none")},
         1,
         {},
         inkAt(letterFrameOnA4(1), kJpegSlack)},
        // An A4 page on A4: auto prints it as it is, auto-fit fits it into
        // the printable area, fill and none leave it as it is.
        {"a4 pdf, scaling auto", "pdf1", {keyword("print-scaling", "auto")}, 1, {}, shows({1})},
        {"a4 pdf, scaling auto-fit",
         "pdf1",
         {keyword("print-scaling", "auto-fit")},
         1,
         {},
         inkAt(squareTurned(0, fitZoom(kA4Fit)))},
        {"a4 pdf, scaling fill", "pdf1", {keyword("print-scaling", "fill")}, 1, {}, shows({1})},
        {"a4 ps, scaling fit",
         "ps1",
         {keyword("print-scaling", "fit")},
         1,
         {},
         inkAt(squareTurned(0, fitZoom(kA4Fit)))},
        {"a4 png, scaling none", "png", {keyword("print-scaling", "none")}, 1, {}, shows({1})},
        {"pwg, scaling fit does not apply",
         "pwg",
         {keyword("print-scaling", "fit")},
         4,
         {},
         shows({1, 2, 3, 4})},

        // print-color-mode
        {"pdf monochrome",
         "pdf1",
         {keyword("print-color-mode", "monochrome")},
         1,
         {{"RENDERMODE", "GRAY"}},
         shows({1})},
        {"colour pdf in auto colour prints in gray",
         "red-pdf",
         {keyword("print-color-mode", "auto")},
         1,
         {{"RENDERMODE", "GRAY"}},
         redAsGray},
        {"colour jpeg in monochrome prints in gray",
         "red-jpeg",
         {keyword("print-color-mode", "monochrome")},
         1,
         {{"RENDERMODE", "GRAY"}},
         redAsGray},
        {"ps monochrome",
         "ps1",
         {keyword("print-color-mode", "monochrome")},
         1,
         {{"RENDERMODE", "GRAY"}},
         nullptr},
        {"pwg auto colour",
         "pwg",
         {keyword("print-color-mode", "auto")},
         4,
         {{"RENDERMODE", "GRAY"}},
         nullptr},
        {"urf monochrome",
         "urf",
         {keyword("print-color-mode", "monochrome")},
         4,
         {{"RENDERMODE", "GRAY"}},
         nullptr},
        {"jpeg monochrome",
         "jpeg",
         {keyword("print-color-mode", "monochrome")},
         1,
         {{"RENDERMODE", "GRAY"}},
         nullptr},
        {"png auto colour",
         "png",
         {keyword("print-color-mode", "auto")},
         1,
         {{"RENDERMODE", "GRAY"}},
         nullptr},
    };
    // Each row prints one job and is judged on its own; a failing row goes on to the next.
    for (const Row& row : rows) {
        // Every failure in the row names the row.
        SCOPED_TRACE(row.name);
        const Document& document = documents.at(row.document);
        // A row expecting no sides waits only briefly for a device connection.
        const Outcome outcome =
            print(document.path, document.format, row.attributes, row.sides == 0);
        // Also attaches the job's description and every side to each failure below.
        SCOPED_TRACE(outcome.job.describe() + describeSides(outcome.stream));
        // What every row printed, for a look when the layout code changes.
        if (std::getenv("QV_SHOW_SIDES")) {
            std::cout << row.name << ": " << outcome.job.describe() << describeSides(outcome.stream)
                      << "\n";
        }
        if (row.sides == 0) {
            // The job must complete, flagged job-completed-with-warnings and with a message naming
            // page-ranges, and no bytes may reach the printer. Every such row asks only for pages
            // beyond the document.
            EXPECT_EQ(outcome.job.state, kJobCompleted);
            EXPECT_TRUE(hasReason(outcome.job, "job-completed-with-warnings"));
            EXPECT_NE(outcome.job.message.find("page-ranges"), std::string::npos);
            EXPECT_TRUE(outcome.bytes.empty())
                << outcome.bytes.size() << " bytes reached the printer";
            continue;
        }
        EXPECT_EQ(outcome.job.state, kJobCompleted);
        // An undecodable stream fails the row and skips its count, PJL and check.
        if (!outcome.stream.ok) {
            ADD_FAILURE() << outcome.stream.errorLine();
            continue;
        }
        // The number of sides the decoded stream holds after copies, ranges and layout.
        EXPECT_EQ(outcome.stream.pages.size(), row.sides);
        for (const auto& [key, value] : row.pjl) {
            // A key missing from the stream compares as (none).
            EXPECT_EQ(pjl(outcome.stream, key), value) << key;
        }
        // Checks index sides by position, so they run only when the count is right; a wrong count
        // has already failed above.
        if (row.check && outcome.stream.pages.size() == row.sides) row.check(outcome);
    }
}

// ---- the printer's attributes

// The values of an attribute as ipptool prints them: separated by commas
// outside collections' braces.
std::vector<std::string> values(const std::string& text) {
    // Starts with one empty value, so empty text gives one empty value. Only commas at depth 0
    // split: a,{b,c},d gives a, {b,c} and d.
    std::vector<std::string> parts(1);
    int depth = 0;
    for (char c : text) {
        // An opening brace adds one to the depth; a closing one takes one away.
        depth += c == '{' ? 1 : c == '}' ? -1 : 0;
        if (c == ',' && depth == 0) {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

// What the printer lists it lists once; number-up and the resolutions are
// what it honours.
TEST_F(PrinterAppAttributesTest, SupportedValuesAreListedOnceEach) {
    // A single ipptool test: Get-Printer-Attributes asking for all attributes, passing only on
    // successful-ok; $uri is filled from the printer URI given on ipptool's command line.
    const std::string test = file("attributes.test");
    qvtest::writeFile(test,
                      "{\n NAME \"Get-Printer-Attributes\"\n OPERATION Get-Printer-Attributes\n"
                      " GROUP operation-attributes-tag\n ATTR charset attributes-charset utf-8\n"
                      " ATTR naturalLanguage attributes-natural-language en\n"
                      " ATTR uri printer-uri $uri\n ATTR keyword requested-attributes all\n"
                      " STATUS successful-ok\n}\n");
    // -t runs the file as a test and -v prints the attributes received, which ippLines then
    // parses.
    ProcessResult run = app_.ipptool({"-tv", app_.printerUri(kPrinter), test});
    ASSERT_EQ(run.exitStatus, 0) << run.stdoutData << run.stderrData;
    // Each entry pairs an attribute name with its line, whose second part holds the value text.
    const auto attributes = qvapp::ippLines(run.stdoutData);
    int supported = 0;
    for (const auto& [name, line] : attributes) {
        // Only names ending in -supported, a suffix of ten characters, are checked.
        if (name.size() < 10 || name.compare(name.size() - 10, 10, "-supported") != 0) continue;
        ++supported;
        // Each supported attribute must appear once, and no value may repeat in its list; set
        // insertion fails on a repeat.
        EXPECT_EQ(attributes.count(name), 1u) << name << " is listed more than once";
        std::set<std::string> seen;
        for (const std::string& value : values(line.second)) {
            EXPECT_TRUE(seen.insert(value).second) << name << " lists " << value << " twice";
        }
    }
    // More than 40 supported attributes must be checked, so a short response cannot pass having
    // checked only a few.
    EXPECT_GT(supported, 40);
    // A missing attribute reads as (missing) and fails its comparison visibly.
    auto valueOf = [&attributes](const std::string& name) {
        auto it = attributes.find(name);
        return it == attributes.end() ? std::string("(missing)") : it->second.second;
    };
    // Exact lists in the order the printer gives them: number-up 1, 2, 4 and 9, and both
    // resolutions.
    EXPECT_EQ(valueOf("number-up-supported"), "1,2,4,9");
    EXPECT_EQ(valueOf("number-up-default"), "1");
    EXPECT_EQ(valueOf("presentation-direction-number-up-default"), "toright-tobottom");
    // Eight presentation directions, counted with the same comma split.
    EXPECT_EQ(values(valueOf("presentation-direction-number-up-supported")).size(), 8u);
    EXPECT_EQ(valueOf("printer-resolution-supported"), "600dpi,1200dpi");
    EXPECT_EQ(valueOf("print-scaling-supported"), "auto,auto-fit,fill,fit,none");
    EXPECT_EQ(valueOf("page-ranges-supported"), "true");
}

}  // namespace

#else

// Without the printer application the suite still reports one test, skipped.
TEST(PrinterAppAttributesTest, NotBuilt) {
    GTEST_SKIP() << "built without the printer application";
}

#endif  // QV_PRINTER_APP_PATH
