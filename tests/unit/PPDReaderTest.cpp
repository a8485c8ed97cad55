/*
 * Feeds PPD text to PPDReader, either through read on a string stream or through init, which opens
 * the file named by the PPD environment variable. The tests check what the reader collects:
 * options from OpenUI/CloseUI blocks with their defaults and choices, and an option for each
 * cupsFilter line outside a block. They also check margins from HWMargins and custom page size
 * limits written into the global media tables. Sizes given in points or millimetres are stored as
 * 600ths of an inch. A rejected number keeps what an earlier line set and logs an Error naming the
 * keyword.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "job/MediaTables.h"
#include "job/PPDReader.h"
#include "tests/support/TestSupport.h"

using qvtest::LogCapture;
using qvtest::ScopedEnvironment;
using qvtest::ScopedMediaTables;
using qvtest::TempDir;

namespace {

// Reads a whole string, so each case gives its PPD text inline without a file or the PPD variable.
PPDReader readText(const std::string& text) {
    PPDReader reader;
    std::istringstream in(text);
    reader.read(in);
    return reader;
}

// Renders the options as "{name=value [choice,choice,]} " so that a failed size check prints
// everything the reader found. For the first block case this gives {PageSize=A4 [A4,Letter,]}.
std::string describeOptions(const OptionList& options) {
    std::string text;
    for (const Option& option : options) {
        text += "{" + option.name + "=" + option.value + " [";
        for (const std::string& choice : option.choices) {
            text += choice + ",";
        }
        text += "]} ";
    }
    return text;
}

}  // namespace

TEST(PPDReaderOptions, BlocksYieldNameDefaultAndChoices) {
    struct Case {
        const char* what;
        const char* text;
        std::vector<Option> expected;
    };
    auto option = [](std::string name, std::string value, std::vector<std::string> choices) {
        Option o(std::move(name), std::move(value));
        o.choices = std::move(choices);
        return o;
    };
    // Each case uses a new reader, so nothing carries over between them. The default comes only
    // from a Default line inside the block. A choice line must name exactly the block's keyword.
    // Commented *% lines and JCL blocks are ignored. A trailing CR is stripped. A block that the
    // end of the file cuts off is still kept.
    const Case cases[] = {
        {"a block with translations",
         "*OpenUI *PageSize/Media Size: PickOne\n"
         "*OrderDependency: 10 AnySetup *PageSize\n"
         "*DefaultPageSize: A4\n"
         "*PageSize A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n"
         "*PageSize Letter/US Letter: \"\"\n"
         "*CloseUI: *PageSize\n",
         {option("PageSize", "A4", {"A4", "Letter"})}},
        {"comments inside a block are skipped",
         "*OpenUI *Duplex/Duplex: PickOne\n*%DefaultDuplex: Booklet\n*DefaultDuplex: None\n"
         "*% *Duplex Hidden/Hidden: \"\"\n*Duplex None/Off: \"\"\n*CloseUI: *Duplex\n",
         {option("Duplex", "None", {"None"})}},
        {"a keyword without translation ends at its colon",
         "*OpenUI *Duplex: PickOne\n*DefaultDuplex: DuplexTumble\n*Duplex None: \"\"\n"
         "*Duplex DuplexTumble: \"<</Duplex true>>setpagedevice\"\n*CloseUI: *Duplex\n",
         {option("Duplex", "DuplexTumble", {"None", "DuplexTumble"})}},
        {"CR LF line ends do not stick to the values",
         "*OpenUI *PageSize/Media Size: PickOne\r\n*DefaultPageSize: A4\r\n"
         "*PageSize A4/A4: \"\"\r\n*CloseUI: *PageSize\r\n",
         {option("PageSize", "A4", {"A4"})}},
        {"a default line outside a block is skipped",
         "*DefaultPageSize: Letter\n*OpenUI *PageSize/Size: PickOne\n*PageSize A4/A4: \"\"\n"
         "*CloseUI: *PageSize\n",
         {option("PageSize", "", {"A4"})}},
        {"two blocks of one keyword give two options",
         "*OpenUI *Zoom/Zoom: PickOne\n*DefaultZoom: 100\n*CloseUI: *Zoom\n"
         "*OpenUI *Zoom/Zoom again: PickOne\n*DefaultZoom: Auto\n*CloseUI: *Zoom\n",
         {option("Zoom", "100", {}), option("Zoom", "Auto", {})}},
        {"a block cut off by the end of the file is kept",
         "*OpenUI *TonerSave/Toner Save: PickOne\n*DefaultTonerSave: Weak\n*TonerSave Weak/W: \"\"",
         {option("TonerSave", "Weak", {"Weak"})}},
        {"choice lines of longer keywords are not choices",
         "*OpenUI *Layout/Layout: PickOne\n*DefaultLayout: LeftToRightTopToBottom\n"
         "*LayoutExtra Foo/Foo: \"\"\n*Layout LeftToRightTopToBottom/LR: \"\"\n*CloseUI: *Layout\n",
         {option("Layout", "LeftToRightTopToBottom", {"LeftToRightTopToBottom"})}},
        {"JCL blocks and unknown lines are skipped",
         "*JCLOpenUI *JCLToner/Toner: PickOne\n*DefaultJCLToner: On\n*JCLCloseUI: *JCLToner\n"
         "*ModelName: \"x\"\n\n*OpenUI\n*CloseUI\n",
         {}},
        {"a block without a keyword is consumed but not kept",
         "*OpenUI : PickOne\n*Default: x\n*CloseUI: *\n*OpenUI *A/A: Boolean\n*DefaultA: True\n"
         "*CloseUI: *A\n",
         {option("A", "True", {})}},
    };
    for (const Case& c : cases) {
        LogCapture log;
        PPDReader reader = readText(c.text);
        // Sizes are asserted first, so the loop over i never indexes past the options found.
        ASSERT_EQ(reader.options.size(), c.expected.size())
            << c.what << ": " << describeOptions(reader.options);
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(reader.options[i].name, c.expected[i].name) << c.what;
            EXPECT_EQ(reader.options[i].value, c.expected[i].value) << c.what;
            EXPECT_EQ(reader.options[i].choices, c.expected[i].choices) << c.what;
        }
    }
}

// Each option logs its name, its default and each choice at Debug level, one newline-terminated
// line per item.
TEST(PPDReaderOptions, LogsWhatItFinds) {
    LogCapture log;
    readText(
        "*OpenUI *PageSize/Media Size: PickOne\n*DefaultPageSize: A4\n*PageSize A5/A5: \"\"\n"
        "*CloseUI: *PageSize\n");
    EXPECT_TRUE(log.contains("[Debug] Found option: PageSize\n")) << log.contents();
    EXPECT_TRUE(log.contains("[Debug] Default PageSize: A4\n")) << log.contents();
    EXPECT_TRUE(log.contains("[Debug] Found option for PageSize: A5\n")) << log.contents();
}

// cupsFilter and cupsFilter2 lines both give an option named cupsFilter, whose value is the whole
// line with keyword and quotes. The copy inside the X block and the commented copy add nothing, so
// three options remain, in file order.
TEST(PPDReaderFilters, EveryCupsFilterLineAddsAnOptionWithTheWholeLine) {
    LogCapture log;
    PPDReader reader = readText(
        "*cupsFilter: \"application/vnd.cups-raster 0 qv_rastertogdi\"\n"
        "*cupsFilter2: \"application/pdf application/vnd.qv 0 qv_rastertogdi\"\n"
        "*OpenUI *X/X: PickOne\n*cupsFilter: \"inside a block\"\n*CloseUI: *X\n"
        "*% *cupsFilter: \"a comment\"\n");
    ASSERT_EQ(reader.options.size(), 3u);
    EXPECT_EQ(reader.options[0].name, "cupsFilter");
    EXPECT_EQ(reader.options[0].value,
              "*cupsFilter: \"application/vnd.cups-raster 0 qv_rastertogdi\"");
    EXPECT_TRUE(reader.options[0].choices.empty());
    EXPECT_EQ(reader.options[1].name, "cupsFilter");
    EXPECT_EQ(reader.options[1].value.rfind("*cupsFilter2:", 0), 0u);
    EXPECT_EQ(reader.options[2].name, "X");
}

// The four numbers are taken as left, top, right and bottom in points, converted at 600/72. For
// example, 12 18 24 6 gives left 100, top 150, right 200 and bottom 50. A fraction is accepted:
// 12.5 yields 100, the same as 12. A second HWMargins line replaces the first entirely, so 72 0
// 144 36 gives left 600, top 0, right 1200 and bottom 300.
TEST(PPDReaderMargins, ReadsLeftTopRightBottomInPoints) {
    struct Case {
        const char* text;
        Margin expected;
    } cases[] = {
        {"*HWMargins: 12 18 24 6\n", {100, 200, 150, 50}},
        {"*HWMargins: 12.5 0 0 0\n", {100, 0, 0, 0}},
        {"*HWMargins: 12 18 24 6\r\n", {100, 200, 150, 50}},
        {"*HWMargins: 1 1 1 1\n*HWMargins: 72 0 144 36\n", {600, 1200, 0, 300}},
        {"*HWMargins:  12  18 24 6\n", {100, 200, 150, 50}},
    };
    for (const auto& c : cases) {
        LogCapture log;
        PPDReader reader = readText(c.text);
        EXPECT_EQ(reader.margin.left, c.expected.left) << c.text;
        EXPECT_EQ(reader.margin.right, c.expected.right) << c.text;
        EXPECT_EQ(reader.margin.top, c.expected.top) << c.text;
        EXPECT_EQ(reader.margin.bottom, c.expected.bottom) << c.text;
    }
    LogCapture log;
    readText("*HWMargins: 12 18 24 6\n");
    EXPECT_TRUE(
        log.contains("[Debug] Parsed margins from PPD: left=100, right=200, top=150, bottom=50\n"))
        << log.contents();
}

// Each bad line follows a valid 6 6 6 6 line, which gives 50 per side. So the 50 checks show that
// the earlier margin survives wrong counts, words, negatives, out-of-range values, units, hex, nan
// and an empty list.
TEST(PPDReaderMargins, BadNumbersKeepTheMarginAndAreReported) {
    const char* badLines[] = {
        "*HWMargins: 12 18 24\n",
        "*HWMargins: 12 18 24 6 7\n",
        "*HWMargins: a 18 24 6\n",
        "*HWMargins: 12 18 24 -6\n",
        "*HWMargins: 12 18 1e9 6\n",
        "*HWMargins: 12 18 24 6pt\n",
        "*HWMargins:\n",
        "*HWMargins: 12 18 99999999999999999999 6\n",
        "*HWMargins: 0x10 18 24 6\n",
        "*HWMargins: nan 18 24 6\n",
    };
    for (const char* line : badLines) {
        LogCapture log;
        PPDReader reader = readText(std::string("*HWMargins: 6 6 6 6\n") + line);
        EXPECT_EQ(reader.margin.left, 50) << line;
        EXPECT_EQ(reader.margin.bottom, 50) << line;
        EXPECT_TRUE(log.contains("[Error] PPD line *HWMargins")) << line << log.contents();
    }
}

// The PPD format treats *% lines as comments, yet these are read for their keyword. Each gives
// width and height in millimetres, stored at 600/25.4 per millimetre. So 216 356 becomes 5102 by
// 8409, 100 148 becomes 2362 by 3496, and 215.9 355.6 becomes 5100 by 8400. Only the rows that a
// line names change.
TEST(PPDReaderCustomSizes, CommentLinesSetTheManualAndTray1Limits) {
    ScopedMediaTables tables;
    LogCapture log;
    readText(
        "*%Manual_Tray_MaxCustomPageSize: 216 356\n"
        "*%Tray_1_MinCustomPageSize: 100 148\r\n"
        "*%Manual_Tray_MinCustomPageSize: 76 127\n"
        "*%Tray_1_MaxCustomPageSize: 215.9 355.6\n");
    EXPECT_EQ(gMaxCustomPageAreaTable.at(PaperSource::Manual).width, 5102);
    EXPECT_EQ(gMaxCustomPageAreaTable.at(PaperSource::Manual).height, 8409);
    EXPECT_EQ(gMinCustomPageAreaTable.at(PaperSource::Tray1).width, 2362);
    EXPECT_EQ(gMinCustomPageAreaTable.at(PaperSource::Tray1).height, 3496);
    EXPECT_EQ(gMinCustomPageAreaTable.at(PaperSource::Manual).width, 1795);
    EXPECT_EQ(gMinCustomPageAreaTable.at(PaperSource::Manual).height, 3000);
    EXPECT_EQ(gMaxCustomPageAreaTable.at(PaperSource::Tray1).width, 5100);
    EXPECT_EQ(gMaxCustomPageAreaTable.at(PaperSource::Tray1).height, 8400);
    // Nobody else's rows change.
    EXPECT_EQ(gMinCustomPageAreaTable.at(PaperSource::Auto).width, 1000000);
    EXPECT_EQ(gMaxCustomPageAreaTable.at(PaperSource::Tray2).width, 0);
    EXPECT_TRUE(log.contains("[Debug] Parsed Manual_Tray_MaxCustomPageSize: 5102, 8409\n"));
    EXPECT_TRUE(log.contains("[Debug] Parsed Tray_1_MinCustomPageSize: 2362, 3496\n"));
}

// A later line replaces both numbers of the row, not just the larger or the smaller: 100 500 after
// 300 400 gives 2362 by 11811.
TEST(PPDReaderCustomSizes, ALaterLineReplacesTheWholeRow) {
    ScopedMediaTables tables;
    LogCapture log;
    readText(
        "*%Manual_Tray_MaxCustomPageSize: 300 400\n*%Manual_Tray_MaxCustomPageSize: 100 500\n");
    EXPECT_EQ(gMaxCustomPageAreaTable.at(PaperSource::Manual).width, 2362);
    EXPECT_EQ(gMaxCustomPageAreaTable.at(PaperSource::Manual).height, 11811);
}

// Each bad line follows a valid 100 100 line, so the Tray1 maximum stays 2362 by 2362. Zero, 5000
// mm, 1e40, negatives, units, wrong counts and an empty list are each refused. Each iteration
// holds its own ScopedMediaTables.
TEST(PPDReaderCustomSizes, BadNumbersKeepTheRowAndNameTheKeyword) {
    const char* badLines[] = {
        "*%Tray_1_MaxCustomPageSize: 216\n",         "*%Tray_1_MaxCustomPageSize: 216 356 1\n",
        "*%Tray_1_MaxCustomPageSize: wide 356\n",    "*%Tray_1_MaxCustomPageSize: 216 -356\n",
        "*%Tray_1_MaxCustomPageSize: 216 1e40\n",    "*%Tray_1_MaxCustomPageSize: 0 356\n",
        "*%Tray_1_MaxCustomPageSize: 216mm 356mm\n", "*%Tray_1_MaxCustomPageSize:\n",
        "*%Tray_1_MaxCustomPageSize: 5000 356\n",
    };
    for (const char* line : badLines) {
        ScopedMediaTables tables;
        LogCapture log;
        readText(std::string("*%Tray_1_MaxCustomPageSize: 100 100\n") + line);
        EXPECT_EQ(gMaxCustomPageAreaTable.at(PaperSource::Tray1).width, 2362) << line;
        EXPECT_EQ(gMaxCustomPageAreaTable.at(PaperSource::Tray1).height, 2362) << line;
        EXPECT_TRUE(log.contains("[Error] PPD line *%Tray_1_MaxCustomPageSize"))
            << line << log.contents();
    }
}

// init takes its path from the PPD variable. When the variable is unset or empty, names a missing
// file, names a directory or names a file over kMaxFileBytes, the reader stays empty, logs a
// Warning and never logs Reading.
TEST(PPDReaderFile, MissingOrUnusablePpdLeavesTheReaderEmpty) {
    TempDir dir;
    const std::string oversized = dir.file("huge.ppd");
    qvtest::writeFile(oversized, "*HWMargins: 12 12 12 12\n");
    // truncate makes the file one byte over the limit without writing more content. Its first line
    // alone would give a left margin of 100, so the zero checked below proves that nothing was
    // read.
    ASSERT_EQ(::truncate(oversized.c_str(), PPDReader::kMaxFileBytes + 1), 0);
    struct Case {
        std::optional<std::string> ppd;
        std::string expectedLog;
    } cases[] = {
        {std::nullopt, "[Warning] PPD environment variable not set\n"},
        {std::string(), "[Warning] PPD environment variable not set\n"},
        {dir.file("missing.ppd"), "[Warning] Failed to open PPD file: " + dir.file("missing.ppd")},
        {dir.path(), "[Warning] Failed to open PPD file: " + dir.path()},
        {oversized, "[Warning] Failed to open PPD file: " + oversized},
    };
    for (const Case& c : cases) {
        ScopedEnvironment ppd("PPD", c.ppd);
        LogCapture log;
        PPDReader reader;
        reader.init();
        EXPECT_TRUE(reader.options.empty());
        EXPECT_EQ(reader.margin.left, 0);
        EXPECT_TRUE(log.contains("[Info] Start read PPD file\n"));
        EXPECT_TRUE(log.contains(c.expectedLog)) << log.contents();
        EXPECT_FALSE(log.contains("Reading PPD file"));
    }
}

// The cupsFilter line becomes the first option and PageSize the second, so options[1] holds
// Letter. HWMargins 12 18 24 6 gives right 200.
TEST(PPDReaderFile, ReadsTheFileNamedByThePpdVariable) {
    ScopedMediaTables tables;
    TempDir dir;
    const std::string path = dir.file("printer.ppd");
    qvtest::writeFile(
        path,
        "*PPD-Adobe: \"4.3\"\n*cupsFilter: \"application/pdf 0 x\"\n"
        "*HWMargins: 12 18 24 6\n*OpenUI *PageSize/Size: PickOne\n"
        "*DefaultPageSize: Letter\n*PageSize Letter/Letter: \"\"\n*CloseUI: *PageSize\n");
    ScopedEnvironment ppd("PPD", path);
    LogCapture log;
    PPDReader reader;
    reader.init();
    ASSERT_EQ(reader.options.size(), 2u);
    EXPECT_EQ(reader.options[1].value, "Letter");
    EXPECT_EQ(reader.margin.right, 200);
    EXPECT_TRUE(log.contains("[Info] Reading PPD file: " + path + "\n")) << log.contents();
}
