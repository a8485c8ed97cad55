// The print stream of a table of jobs, byte for byte: each job's stream is
// hashed (SHA-256) and compared with the digest recorded when the case was
// added. Work on how pages are held, fitted, turned or screened must not
// change a single printed bit; a mismatch names the job and its new digest.
//
// The PJL header carries the job's date and time; those two values are
// replaced by fixed text before hashing, everything else is hashed as sent.
// Pages are small where the case allows (A6 paper, small rasters), so the
// whole table runs in a few seconds.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/FilterHarness.h"

namespace {

using qve2e::FilterOutcome;
using qve2e::FilterRequest;

// A6 at 600 dpi as Ghostscript renders it; its printable area is 2280 x 3296.
constexpr unsigned kA6Width = 2480;
constexpr unsigned kA6Height = 3496;

// A page with something in every region a fit, turn or mirror moves: text,
// a gray ramp, stripes, and a block whose place depends on the page number,
// so that pages in the wrong order or the wrong turn change the stream.
RasterPage contentPage(unsigned width, unsigned height, int number, unsigned dpi = 600,
                       unsigned colorSpace = CUPS_CSPACE_K) {
    // The page starts with no marks; its size, resolution and colour space come from the
    // arguments. Every mark below is placed as a fraction of width and height, so the same layout
    // fits each size in the table.
    RasterPage page;
    page.width = width;
    page.height = height;
    page.resolutionX = page.resolutionY = dpi;
    page.colorSpace = colorSpace;
    // A CMYK page needs four-component inks, so each named ink is built both ways; any other
    // colour space takes one value for every component.
    const bool cmyk = colorSpace == CUPS_CSPACE_CMYK;
    const RasterInk black = cmyk ? RasterInk::cmyk(0, 0, 0, 255) : RasterInk::all(255);
    const RasterInk gray = cmyk ? RasterInk::cmyk(40, 160, 0, 30) : RasterInk::all(150);
    const RasterInk white = cmyk ? RasterInk::cmyk(0, 0, 0, 0) : RasterInk::all(0);
    // Signed copies keep differences such as w - block and h - 2 * block below from wrapping round
    // as unsigned numbers.
    const int w = int(width);
    const int h = int(height);
    // The last two arguments grow with the page height but have floors. For A6 (3496 rows) they
    // are 58 and 34, and for a 420-row page 7 and 4. Below 360 rows the floor of 6 takes over for
    // the first.
    page.marks.push_back(RasterMark::text(w / 12, h / 14, w * 2 / 3, h / 3, black,
                                          std::max(h / 60, 6), std::max(h / 100, 3)));
    page.marks.push_back(
        RasterMark::horizontalGradient(w / 10, h / 2, w * 3 / 4, h / 8, white, black));
    page.marks.push_back(
        RasterMark::verticalGradient(w * 7 / 8, h / 10, w / 16, h * 3 / 4, gray, white));
    page.marks.push_back(RasterMark::horizontalStripes(0, h * 2 / 3, w / 3, h / 5, gray, 9, 3));
    page.marks.push_back(RasterMark::verticalStripes(w / 2, h * 3 / 4, w / 2, h / 4, black, 11, 2));
    // The block is a twelfth of the width, never under 4 pixels, and its place follows the page
    // number. On A6 (block 206), page 1 puts it at x 206, y 3077 and page 2 at x 412, y 3070, so
    // swapped or repeated pages print differently; the modulo by w - block keeps it inside the
    // width.
    const int block = std::max(w / 12, 4);
    page.marks.push_back(RasterMark::rectangle(
        (number * block) % (w - block), h - 2 * block - (number * 7) % block, block, block, black));
    // Marks at the very edges: a crop or pad off by one pixel moves them.
    page.marks.push_back(RasterMark::rectangle(0, 0, w, 1, black));
    // A one-pixel gray column on the page's last column, the counterpart of the black top row.
    page.marks.push_back(RasterMark::rectangle(w - 1, 0, 1, h, gray));
    return page;
}

// Numbers run from 1, so each page's block sits in a different place and the pages of a job can be
// told apart in the stream.
std::vector<RasterPage> contentPages(int count, unsigned width, unsigned height,
                                     unsigned dpi = 600) {
    std::vector<RasterPage> pages;
    for (int number = 1; number <= count; ++number) {
        pages.push_back(contentPage(width, height, number, dpi));
    }
    return pages;
}

// No marks are added, so the page prints nothing. Unlike contentPage, resolution and colour space
// keep RasterPage's defaults.
RasterPage blankPage(unsigned width, unsigned height) {
    RasterPage page;
    page.width = width;
    page.height = height;
    return page;
}

// Takes the page by value and swaps only its size, so shared pages such as a6 stay portrait where
// other cases reuse them.
RasterPage landscape(RasterPage page) {
    std::swap(page.width, page.height);
    // The marks were placed for the portrait shape; clipping keeps them valid.
    return page;
}

// The stream with the values of the date and time job attributes replaced.
std::string withoutClock(std::string stream) {
    // Each key is looked for once, so only its first occurrence is rewritten. The value between
    // the colon and the next double quote becomes clock, whatever its length.
    for (const std::string key : {"@PJL SET JOBATTR=\"DATE:", "@PJL SET JOBATTR=\"TIME:"}) {
        const size_t at = stream.find(key);
        // A stream without the attribute is hashed unchanged.
        if (at == std::string::npos) {
            continue;
        }
        const size_t valueStart = at + key.size();
        const size_t end = stream.find('"', valueStart);
        // With no closing quote the value has no end, and the stream is left as it is.
        if (end != std::string::npos) {
            stream.replace(valueStart, end - valueStart, "clock");
        }
    }
    return stream;
}

// Hashes by piping the data through the sha256sum tool, whose output begins with the 64 hex digits
// of the digest.
std::string sha256(const std::string& data) {
    qvtest::ProcessOptions options;
    options.stdinData = data;
    const qvtest::ProcessResult result = qvtest::runProcess("sha256sum", {"sha256sum"}, options);
    // On failure the returned text starts with words, not hex digits. It can never equal a
    // recorded digest, so the comparison fails and shows the tool's error output.
    if (result.exitStatus != 0 || result.stdoutData.size() < 64) {
        return "sha256sum failed: " + result.stderrData;
    }
    return result.stdoutData.substr(0, 64);
}

// One job of the table. printedPages is the number of sides the decoded stream must hold after
// layout; digest is the SHA-256 of the stream with its clock values replaced.
struct DigestCase {
    const char* name;
    std::vector<RasterPage> pages;
    std::string options;
    size_t printedPages;
    const char* digest;
    bool parksPages = false;  // the booklet must have parked pages on disk
};

// Lets googletest name a failing parameter by its case name instead of dumping the structure's
// bytes.
void PrintTo(const DigestCase& c, std::ostream* out) {
    *out << c.name;
}

// The shared pages are made once and copied into each case that uses them; they get different page
// numbers, so their blocks differ too.
std::vector<DigestCase> digestCases() {
    const RasterPage a6 = contentPage(kA6Width, kA6Height, 1);
    const RasterPage small = contentPage(1001, 1403, 2);  // odd sizes: the extra pixel's side
    const RasterPage a4 = contentPage(qve2e::kA4Width, qve2e::kA4Height, 3);
    const RasterPage wideShort = contentPage(2600, 3000, 4);  // cropped across, padded down
    const RasterPage a5Portrait = contentPage(1200, 1700, 5);
    // Page counts and printed sides differ where layout joins or splits pages: NUp2 turns 3 pages
    // into 2 sides, NUp9 turns 9 into 1, Booklet 5 into 4, and Poster4 1 into 4.
    std::vector<DigestCase> cases = {
        {"NormalA6Cropped", contentPages(2, kA6Width, kA6Height), "PageSize=A6", 2,
         "1f280c509602707e13264af564ef6f3687af065092bcda2fe5e358d8d6e5cf92"},
        {"NormalA4",
         {a4},
         "",
         1,
         "a0e2f4107c444ac47725774392f740570c5e40bb54a1a3a0ec0d4873e729f768"},
        {"PagesOfChangingSize",
         {a6, small, small, wideShort, landscape(a6), contentPage(kA6Width, kA6Height, 6),
          contentPage(700, 500, 7)},
         "PageSize=A6",
         7,
         "33a3e518eaeeb9d23ad576e1946adf25a7ae963a87587f59fdf2751c8e4cd5e7"},
        {"DuplexNoTumble", contentPages(2, kA6Width, kA6Height),
         "PageSize=A6 Duplex=DuplexNoTumble", 2,
         "23e62a907550b1b185e9e34b7752ed874049dfd324e367145a2601c59b6c951b"},
        {"DuplexTumble",
         {small, contentPage(1001, 1403, 3)},
         "PageSize=A6 Duplex=DuplexTumble",
         2,
         "bc221e33f3263c408aa6e1b9b860f2346ae8c7f1c0bddaa81bd81bf3cd11a24f"},
        {"LongEdgeTumble", contentPages(3, 1200, 1700), "PageSize=A5L Duplex=DuplexTumble", 3,
         "50f5ef8d2daddf50ecdddda920e3c7d5281c2ef776012890fd90316a6aaf030e"},
        {"LongEdgeNoTumble", contentPages(2, 1200, 1700), "PageSize=A5L Duplex=DuplexNoTumble", 2,
         "a47fd97eb71fb31e16a0c30796cbf1739365e83852e8d35244feb17b36569048"},
        {"LongEdgeLandscapePage",
         {landscape(a5Portrait)},
         "PageSize=A5L",
         1,
         "edf1135b1f82f5f620c09edec7ecc263bf10e151f724772762a3da09b9784029"},
        {"LandscapePageOnPortraitPaper",
         {landscape(a6)},
         "PageSize=A6",
         1,
         "0377efc1c6adc665346adbfea1e4a2bf5aecdd286cd543984c4e98d42b97c7ff"},
        {"StatementLongEdge",
         {a5Portrait},
         "PageSize=StatementL",
         1,
         "13e20bef4da82529bea6e5c878385063acde59941a544df428e1c0331f4d7a3a"},
        {"Zoom50",
         {a6},
         "PageSize=A6 Zoom=50",
         1,
         "791af2bd658d50f46097f11fb8fd6d48474869aa297e207bd03ce753db5c40e4"},
        {"Zoom150",
         {a5Portrait},
         "PageSize=A6 Zoom=150",
         1,
         "0ea9c5a21691a74fdbabef01472a620c9269e34306cc454c57dc032d1832139e"},
        {"FitToPage",
         {a5Portrait, landscape(a6)},
         "PageSize=A6 Zoom=Auto",
         2,
         "bef7bcdbc4cc2545eb27fc153ad25455e2d202d2a29b3e0dd6f0196e0fc43581"},
        {"Flip",
         {a6, small},
         "PageSize=A6 FlipHorizontal=True",
         2,
         "6612940d240583b58c7b524e68484938a3614a38e07860f65f0a8e9f9ab8e2d9"},
        {"LandscapeOrientation",
         {a6},
         "PageSize=A6 DocOrientation=Landscape",
         1,
         "be4f14e68a74b702b595be4f9e6bb055d67e5885f52b95546db538979aa29507"},
        {"NUp2", contentPages(3, 400, 560), "PageSize=A6 NUpEnabled=True PagesPerSide=2", 2,
         "757269c667ce2857485350caa82ba6130a066df151ede65c39b7037160880682"},
        {"NUp4RightToLeftBottomToTop", contentPages(5, 400, 560),
         "PageSize=A6 NUpEnabled=True PagesPerSide=4 Layout=RightToLeftBottomToTop", 2,
         "008ba2694a5685f2106e825a45878170a6e7e6841685543b0db52d79578ebbc3"},
        {"NUp9TopToBottomRightToLeft", contentPages(9, 400, 560),
         "PageSize=A6 NUpEnabled=True PagesPerSide=9 Layout=TopToBottomRightToLeft", 1,
         "cc33551d2d96a2224247dd58d33f8860b3513f2bb04abaa0296474936db9f822"},
        {"NUp4BottomToTopLeftToRightFlipped", contentPages(4, 560, 400),
         "PageSize=A6 NUpEnabled=True PagesPerSide=4 Layout=BottomToTopLeftToRight "
         "FlipHorizontal=True",
         1, "ab2e72943099118d37a7246ff647505bb3cc9d2adee47353cfadbf0283055c00"},
        {"Booklet", contentPages(5, 400, 560), "PageSize=A6 BookletEnabled=True", 4,
         "6c591255777e670acc60780e1f1771e7d7214640fd245696894b315236315ab9"},
        {"BookletRightBinding", contentPages(6, 400, 560),
         "PageSize=A6 BookletEnabled=True BindingDirection=Right", 4,
         "01f26845f86a7dbb0425acc7cf21a56d7f35cde636949c11ec2ae8a72ffbda0f"},
        // More pages than the booklet holds in memory: the rest are parked.
        {"BookletParked", contentPages(31, 300, 420), "PageSize=A6 BookletEnabled=True", 16,
         "065293610857f22709010f15c77eea455f43c33c7ea3540549e6170c5806b550", true},
        {"NUpBooklet", contentPages(7, 400, 560),
         "PageSize=A6 NUpEnabled=True PagesPerSide=2 BookletEnabled=True", 2,
         "1cf3b7a2cefe0c259d43212c4d9bee578fc1b570982e3419872ce97d67cd0638"},
        {"Poster2",
         {small},
         "PageSize=A6 PosterEnabled=True PagesPerPoster=2",
         2,
         "d3e5d25dc971e746a15b64414fc1ca1fbef782f06a6f7e227bf47e50c3bb517c"},
        {"Poster4",
         {contentPage(600, 840, 8)},
         "PageSize=A6 PosterEnabled=True PagesPerPoster=4",
         4,
         "f7304139ade7963afb602b6c7c82d021d59fa2e4df2ef44f81d46bcbfa5f08fc"},
        {"TonerSaveWeak",
         {a6},
         "PageSize=A6 TonerSave=Weak",
         1,
         "7cb037002872aecbcfbd91e4c1ea4bb27535c568ccd194f5f897b891693aabbf"},
        {"TonerSaveMiddle",
         {a6},
         "PageSize=A6 TonerSave=Middle",
         1,
         "df9cf67f780459c47cdc367ea8c0552a8f492bd4b9574247105a9251deea35e1"},
        {"TonerSaveStrong",
         {a6},
         "PageSize=A6 TonerSave=Strong",
         1,
         "d5e2e2190a0a74db561097ec382e3772a1dd137d618bc1ae4ae592461082c4ab"},
        {"Fineness",
         {contentPage(2 * kA6Width, 2 * kA6Height, 10, 1200), contentPage(1601, 2203, 11, 1200)},
         "PageSize=A6 Resolution=Fineness",
         2,
         "b88b379b77a407ffe9d58e73dabeffde189c04af7e08a92c8579f87158392dea"},
        {"Dpi1200",
         {contentPage(2000, 3000, 12, 1200)},
         "PageSize=A6 Resolution=1200dpi",
         1,
         "e98f384067e8c17563c1778ae68e7a207ecdc3da9858faf8c8d2edbe7f6851a5"},
        {"CmykThenGray",
         {contentPage(kA6Width, kA6Height, 13, 600, CUPS_CSPACE_CMYK), a6},
         "PageSize=A6",
         2,
         "f7fe7b7452d1606f1a2a9a34a01f70d43c0ab173a7fdc784f80ba6e633780188"},
        {"SkipBlankDuplex",
         {a6, blankPage(kA6Width, kA6Height), contentPage(kA6Width, kA6Height, 14)},
         "PageSize=A6 SkipBlankPages=True Duplex=DuplexNoTumble",
         2,
         "c71e1fdd604d292e8df31328cc52a0eeb07c5838eafe9974e85b25e19d5b5c5a"},
        {"BlankPagePrinted",
         {blankPage(kA6Width, kA6Height), a6},
         "PageSize=A6",
         2,
         "0fad7d513783fe25ea588b20913f1d5e4055e3cf82b43db2dc72269e8a65029b"},
        {"CustomSize",
         {contentPage(1500, 2000, 15)},
         "PageSize=Custom.200x300",
         1,
         "1c99bf461218c4bdb567e53067fdd5beaf3e9e57ad6c9ae2e21a49c3593bbb02"},
    };
    return cases;
}

// Parameterised over DigestCase; each case becomes its own named test.
class OutputDigest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(OutputDigest, PrintStreamIsUnchanged) {
    const DigestCase& c = GetParam();
    RasterDocument document;
    document.pages = c.pages;
    // Every case hands the filter a compressed raster, so the compressed reading path is part of
    // every digest.
    document.compressed = true;
    FilterRequest request;
    request.options = c.options;
    // The filter reads the raster on standard input and takes the case's option string as its
    // options.
    request.stdinData = qve2e::rasterStream(document);
    // TMPDIR is set to /tmp for every run, whatever the caller's environment holds.
    request.environment.emplace("TMPDIR", std::string("/tmp"));
    const FilterOutcome run = qve2e::runFilter(request);

    // A failed run or an undecodable stream stops the case before hashing, so a digest mismatch is
    // never reported for a stream that did not finish.
    ASSERT_EQ(run.process.exitStatus, 0) << run.describe();
    ASSERT_TRUE(run.stream.ok) << run.describe();
    // The side count is checked apart from the digest, so a wrong count names itself instead of
    // showing only a new hash.
    EXPECT_EQ(run.stream.pages.size(), c.printedPages) << run.describe();
    // The clock values are replaced before hashing, so the same job hashes alike on every run; on
    // a mismatch the new digest appears as the actual value.
    EXPECT_EQ(sha256(withoutClock(run.process.stdoutData)), c.digest)
        << c.name << ": the print stream changed";
    if (c.parksPages) {
        // Every image saved to disk must be loaded back: there must be at least one save, and as
        // many loads as saves.
        const size_t parked = run.loggedWith("[Debug] Image saved to disk at: ").size();
        EXPECT_GT(parked, 0u) << run.describe();
        EXPECT_EQ(run.loggedWith("[Debug] Image loaded from disk at: ").size(), parked);
    }
}

// Test names come from the case names, which googletest requires to be unique and made only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Jobs, OutputDigest, ::testing::ValuesIn(digestCases()),
                         [](const ::testing::TestParamInfo<DigestCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
