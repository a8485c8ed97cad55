/*
 * Loads the shipped PPD with PPDReader, found through the PPD environment variable, and checks it
 * against the job code's tables. Each mapped option must exist with a default and use only
 * keywords the name tables know. Numeric choices must make jobs without errors or warnings, and
 * the default job must get the expected media, resolution and margins. Each PaperDimension and
 * ImageableArea line must match the page area table.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>

#include "job/JobManager.h"
#include "job/MediaTables.h"
#include "job/PPDReader.h"
#include "tests/support/TestSupport.h"

using qvtest::LogCapture;
using qvtest::ScopedEnvironment;
using qvtest::ScopedMediaTables;

namespace {

const std::string kShippedPpd = std::string(QV_SOURCE_DIR) + "/ppd/qv_rastertogdi.ppd";

PPDReader readShippedPpd() {
    // PPD names the shipped file only while ppd is in scope; init reads the file within that time,
    // and the returned reader keeps what it read.
    ScopedEnvironment ppd("PPD", kShippedPpd);
    PPDReader reader;
    reader.init();
    return reader;
}

const Option* findOption(const OptionList& options, const std::string& name) {
    for (const Option& option : options) {
        if (option.name == name) {
            return &option;
        }
    }
    return nullptr;
}

template <typename Enum>
std::set<std::string> keywords(const std::map<Enum, std::string>& table) {
    std::set<std::string> names;
    for (const auto& [value, name] : table) {
        names.insert(name);
    }
    return names;
}

}  // namespace

TEST(ShippedPpd, DeclaresEveryMappedOptionWithTableKeywords) {
    ScopedMediaTables tables;
    LogCapture log;
    const PPDReader reader = readShippedPpd();
    struct Expected {
        const char* name;
        std::set<std::string> allowed;  // empty: any value
    } expected[] = {
        {"ColorModel", keywords(gRenderModeNameTable)},
        {"PageSize", keywords(gPageSizeNameTable)},
        {"InputSlot", keywords(gPaperSourceNameTable)},
        {"MediaType", keywords(gPaperTypeNameTable)},
        {"Resolution", keywords(gResolutionNameTable)},
        {"Duplex", keywords(gDuplexNameTable)},
        {"DocOrientation", {"Portrait", "Landscape", "ReversePortrait", "ReverseLandscape"}},
        {"TonerSave", keywords(gTonerSaveModeNameTable)},
        {"MediaDestination", keywords(gMediaDesNameTable)},
        {"Zoom", {}},
        {"SkipBlankPages", {"True", "False"}},
        {"FlipHorizontal", {"True", "False"}},
        {"NUpEnabled", {"True", "False"}},
        {"PagesPerSide", {"1", "2", "4", "9"}},
        {"Layout", keywords(gNUpLayoutNameTable)},
        {"PosterEnabled", {"True", "False"}},
        {"PagesPerPoster", {}},
        {"BookletEnabled", {"True", "False"}},
        {"BindingDirection", {"Left", "Right"}},
    };
    for (const Expected& e : expected) {
        const Option* option = findOption(reader.options, e.name);
        ASSERT_NE(option, nullptr) << e.name;
        EXPECT_FALSE(option->value.empty()) << e.name << " has no default";
        EXPECT_FALSE(option->choices.empty()) << e.name;
        if (!e.allowed.empty()) {
            // The default, and each choice below, must be one of the allowed keywords.
            EXPECT_EQ(e.allowed.count(option->value), 1u) << e.name << " default " << option->value;
            for (const std::string& choice : option->choices) {
                EXPECT_EQ(e.allowed.count(choice), 1u) << e.name << " choice " << choice;
            }
        }
    }
    // Every page size of the tables but Custom is offered.
    EXPECT_EQ(findOption(reader.options, "PageSize")->choices.size(),
              gPageSizeNameTable.size() - 1);
}

TEST(ShippedPpd, NumericChoicesAreWithinTheJobLimits) {
    ScopedMediaTables tables;
    LogCapture log;
    const PPDReader reader = readShippedPpd();
    for (const char* name : {"Zoom", "PagesPerSide", "PagesPerPoster"}) {
        const Option* option = findOption(reader.options, name);
        ASSERT_NE(option, nullptr);
        for (const std::string& choice : option->choices) {
            // A fresh capture per choice ties any error or warning to that one choice.
            LogCapture choiceLog;
            PrintJob job;
            // Each choice is passed alone, so it is checked against the job limits with no other
            // options in play.
            JobManager().buildPrintJob(job, {Option(name, choice)});
            EXPECT_FALSE(choiceLog.contains("[Error]")) << name << "=" << choice;
            EXPECT_FALSE(choiceLog.contains("[Warning]")) << name << "=" << choice;
        }
    }
}

TEST(ShippedPpd, MakesARasterJobWithMarginsAndCustomSizeLimits) {
    ScopedMediaTables tables;
    ScopedEnvironment ppd("PPD", kShippedPpd);
    LogCapture log;
    PrintJob job = JobManager().createPrintJob("q", "1", "u", "t", "1", "", "stdin");
    EXPECT_FALSE(job.inputIsPdf);
    EXPECT_EQ(job.pageSize, PageSize::A4);
    EXPECT_EQ(job.paperSource, PaperSource::Auto);
    EXPECT_EQ(job.resolution, Resolution::Dpi600);
    EXPECT_FLOAT_EQ(job.scalefactor, 1.0f);
    // 100 dots at 600 dpi is 12 points, the same margin the imageable-area check below uses.
    EXPECT_EQ(job.margin.left, 100);
    EXPECT_EQ(job.margin.right, 100);
    EXPECT_EQ(job.margin.top, 100);
    EXPECT_EQ(job.margin.bottom, 100);
    EXPECT_FALSE(log.contains("[Error]")) << log.contents();
    EXPECT_FALSE(log.contains("[Warning]")) << log.contents();
    EXPECT_EQ(gMinCustomPageAreaTable.at(PaperSource::Manual).width, 1795);
    EXPECT_EQ(gMaxCustomPageAreaTable.at(PaperSource::Manual).height, 8409);
    EXPECT_EQ(gMinCustomPageAreaTable.at(PaperSource::Tray1).width, 2362);
    EXPECT_EQ(gMaxCustomPageAreaTable.at(PaperSource::Tray1).width, 5102);
    EXPECT_EQ(gMinCustomPageAreaTable.at(PaperSource::Auto).width, 1795);
    EXPECT_EQ(gMaxCustomPageAreaTable.at(PaperSource::Auto).width, 5102);
}

// The sheet sizes the spooler sees must be the ones the filter prints on.
TEST(ShippedPpd, PaperDimensionsAndImageableAreasMatchTheAreaTable) {
    std::ifstream file(kShippedPpd);
    ASSERT_TRUE(file.is_open());
    std::map<std::string, std::pair<double, double>> dimensions;
    std::map<std::string, std::array<double, 4>> imageable;
    std::string line;
    char name[64];
    double a = 0, b = 0, c = 0, d = 0;
    while (std::getline(file, line)) {
        // The format reads the keyword up to '/', skips the translation up to ':', then reads the
        // quoted numbers. %63 keeps the keyword within name's 64 bytes, and only a full count of 3
        // or 5 records the line.
        if (std::sscanf(line.c_str(), "*PaperDimension %63[^/]/%*[^:]: \"%lf %lf\"", name, &a,
                        &b) == 3) {
            dimensions[name] = {a, b};
        } else if (std::sscanf(line.c_str(), "*ImageableArea %63[^/]/%*[^:]: \"%lf %lf %lf %lf\"",
                               name, &a, &b, &c, &d) == 5) {
            imageable[name] = {a, b, c, d};
        }
    }
    const double margin = 12.0;  // *HWMargins, points
    for (const auto& [size, keyword] : gPageSizeNameTable) {
        if (size == PageSize::Custom) {
            continue;
        }
        ASSERT_EQ(dimensions.count(keyword), 1u) << keyword;
        ASSERT_EQ(imageable.count(keyword), 1u) << keyword;
        const PageArea area = gPageSizeAreaTable.at(size);
        // Table areas are in 600-dpi dots, and times 72 / 600 gives points; for example 600 dots
        // become 72 pt.
        const double width = area.width * 72.0 / 600.0;
        const double height = area.height * 72.0 / 600.0;
        // The 0.005 tolerance admits PPD values written to two decimals.
        EXPECT_NEAR(dimensions[keyword].first, width, 0.005) << keyword;
        EXPECT_NEAR(dimensions[keyword].second, height, 0.005) << keyword;
        // The box is left, bottom, right and top, each inset from the sheet edge by the margin.
        const auto& box = imageable[keyword];
        EXPECT_NEAR(box[0], margin, 0.005) << keyword;
        EXPECT_NEAR(box[1], margin, 0.005) << keyword;
        EXPECT_NEAR(box[2], width - margin, 0.005) << keyword;
        EXPECT_NEAR(box[3], height - margin, 0.005) << keyword;
    }
    // The PPD declares no paper size beyond the table's sizes other than Custom.
    EXPECT_EQ(dimensions.size(), gPageSizeNameTable.size() - 1);
}
