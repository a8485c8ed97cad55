/*
 * Checks how JobManager turns CUPS filter arguments and a PPD into a PrintJob. parseUserOptions
 * splits the option string into name/value pairs, and applyUserOptions writes those pairs over the
 * PPD's own options. createPrintJob reads the PPD named by the PPD environment variable, applies
 * the user options, and maps the resulting values onto job fields, logging bad values. Most tests
 * go through the JobCreation fixture, which writes a PPD into a temporary directory and points PPD
 * at it for a single call, with its own log capture and media tables.
 */
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "job/JobManager.h"
#include "job/MediaTables.h"
#include "tests/support/TestSupport.h"

using qvtest::LogCapture;
using qvtest::ScopedEnvironment;
using qvtest::ScopedMediaTables;
using qvtest::TempDir;

namespace {

// A PPD declaring every option job creation maps, with the defaults a fresh
// job has, so a test sees exactly what its user options change.
const char* const kFullPpd =
    "*PPD-Adobe: \"4.3\"\n"
    "*cupsFilter: \"application/vnd.cups-raster 0 qv_rastertogdi\"\n"
    "*HWMargins: 12 18 24 6\n"
    "*OpenUI *ColorModel/Color: PickOne\n*DefaultColorModel: Gray\n*CloseUI: *ColorModel\n"
    "*OpenUI *PageSize/Size: PickOne\n*DefaultPageSize: A4\n*CloseUI: *PageSize\n"
    "*OpenUI *InputSlot/Source: PickOne\n*DefaultInputSlot: Auto\n*CloseUI: *InputSlot\n"
    "*OpenUI *MediaType/Type: PickOne\n*DefaultMediaType: Plain\n*CloseUI: *MediaType\n"
    "*OpenUI *Resolution/Res: PickOne\n*DefaultResolution: 600dpi\n*CloseUI: *Resolution\n"
    "*OpenUI *Duplex/Duplex: PickOne\n*DefaultDuplex: None\n*CloseUI: *Duplex\n"
    "*OpenUI *DocOrientation/O: PickOne\n*DefaultDocOrientation: Portrait\n"
    "*CloseUI: *DocOrientation\n"
    "*OpenUI *TonerSave/T: PickOne\n*DefaultTonerSave: Off\n*CloseUI: *TonerSave\n"
    "*OpenUI *MediaDestination/D: PickOne\n*DefaultMediaDestination: Standard\n"
    "*CloseUI: *MediaDestination\n"
    "*OpenUI *Zoom/Zoom: PickOne\n*DefaultZoom: 100\n*CloseUI: *Zoom\n"
    "*OpenUI *SkipBlankPages/S: Boolean\n*DefaultSkipBlankPages: False\n"
    "*CloseUI: *SkipBlankPages\n"
    "*OpenUI *FlipHorizontal/F: Boolean\n*DefaultFlipHorizontal: False\n"
    "*CloseUI: *FlipHorizontal\n"
    "*OpenUI *NUpEnabled/N: Boolean\n*DefaultNUpEnabled: False\n*CloseUI: *NUpEnabled\n"
    "*OpenUI *PagesPerSide/P: PickOne\n*DefaultPagesPerSide: 1\n*CloseUI: *PagesPerSide\n"
    "*OpenUI *Layout/L: PickOne\n*DefaultLayout: LeftToRightTopToBottom\n*CloseUI: *Layout\n"
    "*OpenUI *PosterEnabled/P: Boolean\n*DefaultPosterEnabled: False\n"
    "*CloseUI: *PosterEnabled\n"
    "*OpenUI *PagesPerPoster/P: PickOne\n*DefaultPagesPerPoster: 1\n"
    "*CloseUI: *PagesPerPoster\n"
    "*OpenUI *BookletEnabled/B: Boolean\n*DefaultBookletEnabled: False\n"
    "*CloseUI: *BookletEnabled\n"
    "*OpenUI *BindingDirection/B: PickOne\n*DefaultBindingDirection: Left\n"
    "*CloseUI: *BindingDirection\n";

// Runs job creation against a PPD text, with its own log and media tables.
class JobCreation : public ::testing::Test {
  protected:
    // Writes ppdText to printer.ppd and sets PPD to that path only while createPrintJob runs. The
    // queue, job id, user, title and file arguments are fixed, so only the PPD, the options and
    // the copies vary between cases. The same file is rewritten on every call, so a loop of cases
    // never sees an earlier case's PPD.
    PrintJob create(const std::string& ppdText, const std::string& options,
                    const std::string& copies = "1") {
        const std::string path = dir_.file("printer.ppd");
        qvtest::writeFile(path, ppdText);
        ScopedEnvironment ppd("PPD", path);
        return JobManager().createPrintJob("queue", "42", "alice", "report.pdf", copies, options,
                                           "/var/spool/d00042-001");
    }

    TempDir dir_;
    // The custom limit tests read global tables that createPrintJob writes, and this member keeps
    // those writes out of other tests.
    ScopedMediaTables tables_;
    LogCapture log_;
};

}  // namespace

// The string is split at every single space, so a double space and any leading or trailing space
// each give an empty token. A token with '=' splits at its first '=' ("a=b=c" gives a and b=c),
// and a value cannot hold a space ("two words" becomes a second token). A token without '=' is a
// boolean: a leading "no" is stripped and gives False even inside a word ("normal" gives rmal).
// Any other token, the empty one included, is True.
TEST(UserOptions, TokensFollowTheSpaceSplitRules) {
    struct Case {
        std::string text;
        std::vector<std::pair<std::string, std::string>> expected;
    } cases[] = {
        {"", {{"", "True"}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"=x", {{"", "x"}}},
        {"noSkipBlankPages", {{"SkipBlankPages", "False"}}},
        {"SkipBlankPages", {{"SkipBlankPages", "True"}}},
        {"no", {{"", "False"}}},
        {"normal", {{"rmal", "False"}}},
        {"job-name=two words", {{"job-name", "two"}, {"words", "True"}}},
        {"a  b", {{"a", "True"}, {"", "True"}, {"b", "True"}}},
        {" Zoom=150 ", {{"", "True"}, {"Zoom", "150"}, {"", "True"}}},
        {"PageSize=A4 Duplex=None", {{"PageSize", "A4"}, {"Duplex", "None"}}},
        {"Zoom=", {{"Zoom", ""}}},
    };
    for (const auto& c : cases) {
        LogCapture log;
        OptionList parsed = JobManager().parseUserOptions(c.text);
        ASSERT_EQ(parsed.size(), c.expected.size()) << "'" << c.text << "'";
        for (size_t i = 0; i < parsed.size(); ++i) {
            EXPECT_EQ(parsed[i].name, c.expected[i].first) << "'" << c.text << "'";
            EXPECT_EQ(parsed[i].value, c.expected[i].second) << "'" << c.text << "'";
            EXPECT_TRUE(parsed[i].choices.empty());
        }
    }
    // The debug lines show the name after the "no" prefix has been removed.
    LogCapture log;
    JobManager().parseUserOptions("a=b noC");
    EXPECT_TRUE(log.contains("[Info] Start parse user options\n"));
    EXPECT_TRUE(log.contains("[Debug] Option parsed: {a} = {b}\n"));
    EXPECT_TRUE(log.contains("[Debug] Option parsed: {C} = {False}\n"));
}

// Each user option in turn overwrites every PPD option with exactly the same name, so both Zoom
// entries end at 50, the later of the two user values. Names compare case-sensitively ("pagesize"
// leaves A4 alone), and the list never grows. A user option with no PPD match is dropped without a
// log line. The debug line is written for every overwrite, 150 included, even though 50 replaces
// it later.
TEST(UserOptions, OverwriteEveryPpdOptionOfTheSameNameInOrder) {
    LogCapture log;
    OptionList ppd = {Option("Zoom", "100"), Option("PageSize", "A4"), Option("Zoom", "Auto")};
    OptionList user = {Option("Zoom", "150"), Option("Unknown", "1"), Option("Zoom", "50"),
                       Option("pagesize", "A5")};
    JobManager().applyUserOptions(ppd, user);
    ASSERT_EQ(ppd.size(), 3u);
    EXPECT_EQ(ppd[0].value, "50");
    EXPECT_EQ(ppd[1].value, "A4");
    EXPECT_EQ(ppd[2].value, "50");
    EXPECT_TRUE(log.contains("[Info] Start apply user option\n"));
    EXPECT_TRUE(log.contains("[Debug] Setting option Zoom to 150\n"));
    EXPECT_FALSE(log.contains("Unknown"));
}

// With no user options the job takes the arguments as given, the current date and time in the
// formats matched below, stdin as input, and raster input from the *cupsFilter line. Margins are
// the *HWMargins values scaled by 600/72: 12 gives 100 left, 18 gives 150 top, 24 gives 200 right
// and 6 gives 50 bottom.
TEST_F(JobCreation, ArgumentsDateAndTimeFillTheJob) {
    PrintJob job = create(kFullPpd, "");
    EXPECT_EQ(job.printerName, "queue");
    EXPECT_EQ(job.id, "42");
    EXPECT_EQ(job.userName, "alice");
    EXPECT_EQ(job.docName, "report.pdf");
    EXPECT_EQ(job.filePath, "/var/spool/d00042-001");
    EXPECT_TRUE(std::regex_match(job.date, std::regex(R"(\d{4}/\d{2}/\d{2})"))) << job.date;
    EXPECT_TRUE(std::regex_match(job.time, std::regex(R"(\d{2}:\d{2}:\d{2})"))) << job.time;
    EXPECT_EQ(job.inputStream, stdin);
    EXPECT_FALSE(job.inputIsPdf);
    EXPECT_EQ(job.margin.left, 100);
    EXPECT_EQ(job.margin.top, 150);
    EXPECT_EQ(job.margin.right, 200);
    EXPECT_EQ(job.margin.bottom, 50);
    EXPECT_TRUE(log_.contains("[Info] Start create print job\n"));
    EXPECT_TRUE(log_.contains("[Info] Start use options build print job\n"));
}

// The copies argument is read as a leading integer, with leading spaces and a plus sign accepted.
// Text after the number gives a warning and the number is kept; no digits, or a value too large to
// parse, gives an error and 1. The value is then clamped to 1..999. Collation moves the clamped
// count into qty and leaves copies at 1. It is on for a bare or True Collate in either case, and
// for the collated or single-document forms of multiple-document-handling. Repeated collate words
// move the count only once, and any other value, such as maybe, leaves it in copies.
TEST_F(JobCreation, CopiesAreClampedAndBadNumbersDoNotStopTheJob) {
    struct Case {
        std::string copies;
        std::string options;
        int32_t copiesExpected;
        int32_t qtyExpected;
        std::string logExpected;
    } cases[] = {
        {"3", "", 3, 1, ""},
        {"1000", "", 999, 1, "[Warning] Copies number 1000 is too large, set to 999\n"},
        {"0", "", 1, 1, "[Warning] Copies number 0 is too small, set to 1\n"},
        {"-5", "", 1, 1, "[Warning] Copies number -5 is too small, set to 1\n"},
        {" +7", "", 7, 1, ""},
        {"12abc", "", 12, 1, "[Warning] Copies argument '12abc'"},
        {"abc", "", 1, 1, "[Error] Copies argument 'abc' is not a number"},
        {"", "", 1, 1, "[Error] Copies argument '' is not a number"},
        {"99999999999", "", 1, 1, "[Error] Copies argument '99999999999' is out of range"},
        {"3", "Collate=True", 1, 3, ""},
        {"3", "Collate=False", 3, 1, ""},
        {"3", "noCollate", 3, 1, ""},
        {"1000", "Collate=True", 1, 999, "too large"},
        // The forms cupsd passes: a bare (true) boolean in the user's case, or
        // the job's multiple-document-handling.
        {"3", "Collate", 1, 3, ""},
        {"3", "collate", 1, 3, ""},
        {"3", "nocollate", 3, 1, ""},
        {"3", "multiple-document-handling=separate-documents-collated-copies", 1, 3, ""},
        {"3", "multiple-document-handling=separate-documents-uncollated-copies", 3, 1, ""},
        {"3", "multiple-document-handling=single-document", 1, 3, ""},
        // Asked for twice, the copies still move once; the last word wins.
        {"3", "Collate multiple-document-handling=separate-documents-collated-copies", 1, 3, ""},
        {"3", "Collate=True Collate=True", 1, 3, ""},
        {"3", "Collate=True noCollate", 3, 1, ""},
        {"3", "Collate=maybe", 3, 1, ""},
    };
    // Each create rewrites the PPD and uses a new JobManager, so cases do not affect each other.
    for (const Case& c : cases) {
        LogCapture log;
        PrintJob job = create(kFullPpd, c.options, c.copies);
        EXPECT_EQ(job.copies, c.copiesExpected) << "'" << c.copies << "' " << c.options;
        EXPECT_EQ(job.qty, c.qtyExpected) << "'" << c.copies << "' " << c.options;
        EXPECT_TRUE(log.contains(c.logExpected)) << log.contents();
    }
}

// Values are looked up by exact, case-sensitive keyword, and a value no table knows leaves the
// field at its PPD default (color stays Gray, Tabloid stays A4, Sideways stays Portrait). media is
// read as well as PageSize, but PageSize wins whichever comes first. Custom, with or without a
// size, gives 255, which is PageSize::Custom. Only a literal True or a bare name turns a boolean
// on, so yes leaves SkipBlankPages off. Zoom is a percentage divided by 100 in double and then
// narrowed to float, and Auto gives 0. The copies field comes only from the copies argument.
TEST_F(JobCreation, OptionsMapOntoJobFields) {
    using Check = std::function<void(const PrintJob&)>;
    struct Case {
        std::string options;
        Check check;
    } cases[] = {
        {"ColorModel=Color", [](auto& j) { EXPECT_EQ(j.renderMode, RenderMode::Color); }},
        {"ColorModel=color", [](auto& j) { EXPECT_EQ(j.renderMode, RenderMode::Gray); }},
        {"PageSize=B5", [](auto& j) { EXPECT_EQ(j.pageSize, PageSize::B5); }},
        {"PageSize=8K", [](auto& j) { EXPECT_EQ(j.pageSize, PageSize::Size8K); }},
        {"PageSize=Tabloid", [](auto& j) { EXPECT_EQ(j.pageSize, PageSize::A4); }},
        {"media=A5", [](auto& j) { EXPECT_EQ(toInt(j.pageSize), 3); }},
        {"media=A5 PageSize=B5", [](auto& j) { EXPECT_EQ(toInt(j.pageSize), 7); }},
        {"PageSize=B5 media=A5", [](auto& j) { EXPECT_EQ(toInt(j.pageSize), 7); }},
        {"PageSize=Custom.100x150mm", [](auto& j) { EXPECT_EQ(toInt(j.pageSize), 255); }},
        {"PageSize=Custom", [](auto& j) { EXPECT_EQ(toInt(j.pageSize), 255); }},
        {"InputSlot=Tray2", [](auto& j) { EXPECT_EQ(j.paperSource, PaperSource::Tray2); }},
        {"MediaType=Envelope", [](auto& j) { EXPECT_EQ(j.paperType, PaperType::Envelope); }},
        {"Resolution=Fineness",
         [](auto& j) {
             EXPECT_EQ(toInt(j.resolution), 2);
             EXPECT_EQ(toInt(j.quality), 1);
         }},
        {"Resolution=1200dpi",
         [](auto& j) {
             EXPECT_EQ(toInt(j.resolution), 1);
             EXPECT_EQ(toInt(j.quality), 0);
         }},
        {"Resolution=Fineness Resolution=300dpi",  // no such keyword: quality follows resolution
         [](auto& j) {
             // Both values reach the PPD option in turn, and the last one, 300dpi, is not a known
             // keyword, so resolution and quality keep their Dpi600 and Normal defaults.
             EXPECT_EQ(j.resolution, Resolution::Dpi600);
             EXPECT_EQ(j.quality, Quality::Normal);
         }},
        {"Duplex=DuplexTumble", [](auto& j) { EXPECT_EQ(j.duplex, Duplex::DuplexTumble); }},
        {"Duplex=Booklet", [](auto& j) { EXPECT_EQ(j.duplex, Duplex::Booklet); }},
        {"DocOrientation=ReverseLandscape",
         [](auto& j) { EXPECT_EQ(j.orientation, Orientation::ReverseLandscape); }},
        {"DocOrientation=Sideways",
         [](auto& j) { EXPECT_EQ(j.orientation, Orientation::Portrait); }},
        {"TonerSave=Strong", [](auto& j) { EXPECT_EQ(j.tonerSaveMode, TonerSaveMode::Strong); }},
        {"MediaDestination=Des3",
         [](auto& j) { EXPECT_EQ(j.mediaDestination, MediaDestination::Des3); }},
        {"Zoom=Auto", [](auto& j) { EXPECT_EQ(j.scalefactor, 0.0f); }},
        {"Zoom=150", [](auto& j) { EXPECT_FLOAT_EQ(j.scalefactor, 1.5f); }},
        {"Zoom=50", [](auto& j) { EXPECT_FLOAT_EQ(j.scalefactor, 0.5f); }},
        {"Zoom=33", [](auto& j) { EXPECT_EQ(j.scalefactor, static_cast<float>(33 / 100.0)); }},
        {"SkipBlankPages", [](auto& j) { EXPECT_TRUE(j.skipBlankPages); }},
        {"SkipBlankPages=yes", [](auto& j) { EXPECT_FALSE(j.skipBlankPages); }},
        {"FlipHorizontal=True", [](auto& j) { EXPECT_TRUE(j.flipHorizontal); }},
        {"NUpEnabled=True PagesPerSide=4 Layout=BottomToTopRightToLeft",
         [](auto& j) {
             EXPECT_TRUE(j.nUpEnabled);
             EXPECT_EQ(j.pagesPerSide, 4);
             EXPECT_EQ(j.nUpLayout, NUpLayout::BottomToTopRightToLeft);
         }},
        {"PosterEnabled=True PagesPerPoster=16",
         [](auto& j) {
             EXPECT_TRUE(j.posterEnabled);
             EXPECT_EQ(j.pagesPerPoster, 16);
         }},
        {"BookletEnabled=True BindingDirection=Right",
         [](auto& j) {
             EXPECT_TRUE(j.bookletEnabled);
             EXPECT_FALSE(j.leftBinding);
         }},
        // The last user value of a name wins, and a value no rule knows changes nothing.
        {"BindingDirection=Right BindingDirection=Top",
         [](auto& j) { EXPECT_TRUE(j.leftBinding); }},
        {"noBookletEnabled", [](auto& j) { EXPECT_FALSE(j.bookletEnabled); }},
        {"copies=5 Unknown=1", [](auto& j) { EXPECT_EQ(j.copies, 1); }},
    };
    for (const Case& c : cases) {
        // Tags any check that fails inside the lambda with the options that caused it.
        SCOPED_TRACE(c.options);
        c.check(create(kFullPpd, c.options));
    }
}

// Zoom and the two page counts are parsed like copies: no number, or an overflowing one, is an
// error. A number outside the accepted range is also an error, as with Zoom 0, 100000 and -150, or
// PagesPerPoster 17. In every error case the field keeps its default of 1.0 or 1 and is not
// clamped.
TEST_F(JobCreation, BadOrOutOfRangeNumbersKeepTheFieldAndAreReported) {
    struct Case {
        std::string options;
        std::string logExpected;
    } cases[] = {
        {"Zoom=abc", "[Error] Option Zoom: value 'abc' is not a number"},
        {"Zoom=", "[Error] Option Zoom: value '' is not a number"},
        {"Zoom=0", "[Error] Option Zoom: value '0' is out of range"},
        {"Zoom=100000", "[Error] Option Zoom: value '100000' is out of range"},
        {"Zoom=-150", "[Error] Option Zoom: value '-150' is out of range"},
        {"PagesPerSide=x", "[Error] Option PagesPerSide: value 'x' is not a number"},
        {"PagesPerSide=99999999999", "[Error] Option PagesPerSide: value '99999999999' is out"},
        {"PagesPerSide=0", "[Error] Option PagesPerSide: value '0' is out of range"},
        {"PagesPerPoster=17", "[Error] Option PagesPerPoster: value '17' is out of range"},
        {"PagesPerPoster=", "[Error] Option PagesPerPoster: value '' is not a number"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        PrintJob job = create(kFullPpd, c.options);
        EXPECT_FLOAT_EQ(job.scalefactor, 1.0f) << c.options;
        EXPECT_EQ(job.pagesPerSide, 1) << c.options;
        EXPECT_EQ(job.pagesPerPoster, 1) << c.options;
        EXPECT_TRUE(log.contains(c.logExpected)) << c.options << "\n" << log.contents();
    }
    // A number with text after it is taken, with a warning.
    LogCapture log;
    // Trailing text is dropped with a warning, so 150% gives 1.5 and 2pages gives 2.
    PrintJob job = create(kFullPpd, "Zoom=150% PagesPerSide=2pages");
    EXPECT_FLOAT_EQ(job.scalefactor, 1.5f);
    EXPECT_EQ(job.pagesPerSide, 2);
    EXPECT_TRUE(log.contains("[Warning] Option Zoom: value '150%'")) << log.contents();
}

// Only options the PPD declares can be overwritten, so PageSize=A5 and FlipHorizontal=True have
// nothing to land on, and the job keeps its built-in A4 and false. A declared default such as
// DuplexNoTumble reaches the job without any user option.
TEST_F(JobCreation, ThePpdDecidesWhichOptionsExist) {
    const std::string ppd =
        "*OpenUI *Duplex/Duplex: PickOne\n*DefaultDuplex: DuplexNoTumble\n*CloseUI: *Duplex\n"
        "*OpenUI *Zoom/Zoom: PickOne\n*CloseUI: *Zoom\n";
    LogCapture log;
    PrintJob job = create(ppd, "PageSize=A5 FlipHorizontal=True");
    EXPECT_EQ(job.duplex, Duplex::DuplexNoTumble);
    EXPECT_EQ(job.pageSize, PageSize::A4);
    EXPECT_FALSE(job.flipHorizontal);
    // A declared option without a default line has an empty value.
    EXPECT_FLOAT_EQ(job.scalefactor, 1.0f);
    EXPECT_TRUE(log.contains("[Error] Option Zoom: value '' is not a number")) << log.contents();
}

// The last line starting with *cupsFilter decides, and a *cupsFilter2 line counts as well. A last
// line naming application/vnd.cups-raster gives false. The pdf and postscript lines here, and a
// PPD with no such line, leave inputIsPdf true.
TEST_F(JobCreation, TheLastCupsFilterLineDecidesWhetherInputIsPdf) {
    struct Case {
        std::string ppd;
        bool expected;
    } cases[] = {
        {"*cupsFilter: \"application/vnd.cups-raster 0 qv_rastertogdi\"\n", false},
        {"*cupsFilter: \"application/pdf 0 qv_rastertogdi\"\n", true},
        {"*cupsFilter: \"application/postscript 0 qv_rastertogdi\"\n", true},
        {"*cupsFilter: \"application/pdf 0 qv\"\n*cupsFilter: \"application/vnd.cups-raster 0 "
         "qv\"\n",
         false},
        {"*cupsFilter: \"application/vnd.cups-raster 0 qv\"\n*cupsFilter2: \"application/pdf "
         "application/vnd.qv 0 qv\"\n",
         true},
        {"*ModelName: \"no filter line\"\n", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(create(c.ppd, "").inputIsPdf, c.expected) << c.ppd;
    }
}

// With PPD unset there is no option list to overwrite, so Zoom=150 changes nothing, but
// Collate=True still moves the two copies into qty. inputIsPdf and the margins keep the PrintJob
// defaults, and the file argument is passed through unchanged.
TEST_F(JobCreation, WithoutAPpdOnlyTheArgumentsChangeTheJob) {
    ScopedEnvironment noPpd("PPD", std::nullopt);
    PrintJob job =
        JobManager().createPrintJob("q", "1", "u", "t", "2", "Zoom=150 Collate=True", "stdin");
    EXPECT_TRUE(job.inputIsPdf);
    EXPECT_FLOAT_EQ(job.scalefactor, 1.0f);
    EXPECT_EQ(job.copies, 1);
    EXPECT_EQ(job.qty, 2);
    EXPECT_EQ(job.filePath, "stdin");
    EXPECT_EQ(job.margin.left, 0);
    EXPECT_TRUE(log_.contains("[Warning] PPD environment variable not set\n"));
}

// Each tray's Min/MaxCustomPageSize pair is scaled by 600/25.4 and truncated (76 gives 1795, 127
// gives 3000, 216 gives 5102, 356 gives 8409). A pair feeds the Auto limits only when both values
// are smaller, for the minimum, or both larger, for the maximum. In the second run the added Tray
// 1 pairs, 50 100 and 300 400, beat the manual feeder on both values and give 1181 x 2362 and 7086
// x 9448.
TEST_F(JobCreation, AutoCustomLimitsTakeTheWidestRangeOfWholePairs) {
    const std::string limits =
        "*%Manual_Tray_MinCustomPageSize: 76 127\n*%Manual_Tray_MaxCustomPageSize: 216 356\n"
        "*%Tray_1_MinCustomPageSize: 100 100\n*%Tray_1_MaxCustomPageSize: 300 300\n"
        "*OpenUI *InputSlot/Source: PickOne\n*DefaultInputSlot: Auto\n*CloseUI: *InputSlot\n";
    create(limits, "");
    // Tray 1's pairs are never both smaller/larger, so the manual feeder's stay.
    EXPECT_EQ(gMinCustomPageAreaTable.at(PaperSource::Auto).width, 1795);
    EXPECT_EQ(gMinCustomPageAreaTable.at(PaperSource::Auto).height, 3000);
    EXPECT_EQ(gMaxCustomPageAreaTable.at(PaperSource::Auto).width, 5102);
    EXPECT_EQ(gMaxCustomPageAreaTable.at(PaperSource::Auto).height, 8409);
    EXPECT_TRUE(log_.contains(
        "[Debug] Calculated min custom page size for Auto paper source: 1795x3000 pixels\n"));
    EXPECT_TRUE(log_.contains(
        "[Debug] Calculated max custom page size for Auto paper source: 5102x8409 pixels\n"));

    create(limits + "*%Tray_1_MinCustomPageSize: 50 100\n*%Tray_1_MaxCustomPageSize: 300 400\n",
           "");
    EXPECT_EQ(gMinCustomPageAreaTable.at(PaperSource::Auto).width, 1181);
    EXPECT_EQ(gMinCustomPageAreaTable.at(PaperSource::Auto).height, 2362);
    EXPECT_EQ(gMaxCustomPageAreaTable.at(PaperSource::Auto).width, 7086);
    EXPECT_EQ(gMaxCustomPageAreaTable.at(PaperSource::Auto).height, 9448);
}

TEST_F(JobCreation, AutoCustomLimitsStayUnsetForAnotherPaperSource) {
    create(
        "*%Manual_Tray_MaxCustomPageSize: 216 356\n"
        "*OpenUI *InputSlot/Source: PickOne\n*DefaultInputSlot: Manual\n*CloseUI: *InputSlot\n",
        "");
    // With Manual as the default source, the Auto limits keep their starting values of 1000000 and
    // 0, while the manual feeder's own maximum is still filled in.
    EXPECT_EQ(gMinCustomPageAreaTable.at(PaperSource::Auto).width, 1000000);
    EXPECT_EQ(gMaxCustomPageAreaTable.at(PaperSource::Auto).width, 0);
    EXPECT_EQ(gMaxCustomPageAreaTable.at(PaperSource::Manual).width, 5102);
}
