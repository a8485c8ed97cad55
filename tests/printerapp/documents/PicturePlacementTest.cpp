// Pictures placed by the app's own line drawing print exactly what PAPPL
// 1.3.1's image placement (papplJobFilterImage) printed: both run on a real
// PAPPL job of a paused printer whose driver records every raster callback,
// and the recordings must be equal byte for byte, for a table of pictures,
// sheets, resolutions, turns and print-scaling modes.
#include <gtest/gtest.h>
#include <pappl/pappl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "printerapp/documents/PicturePlacement.h"

// Under LeakSanitizer: PAPPL 1.3.1 keeps the file name of a job that never
// ran (strdup in _papplJobSubmitFile) when the system is deleted with it.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer reads this list at start. Each line is a pattern matched against the frames of
    // a leak's allocation stack.
    return "leak:_papplJobSubmitFile\n";
}

namespace {

// The name under which recorderDriver is registered and the printer is created.
constexpr const char* kDriver = "recorder";

// What the driver was given, in order: events and every line's bytes.
struct Recording {
    // == compares events and line bytes only. linesWritten and lastRow are bookkeeping for the
    // checks and the events.
    std::vector<std::string> events;
    std::string lines;
    int linesWritten = 0;
    int lastRow = -1;
    bool operator==(const Recording& other) const {
        return events == other.events && lines == other.lines;
    }
};

// The raster callbacks receive no pointer of the test's own, so they write into whichever
// Recording this points to. placeBoth sets it before each placement and clears it after.
Recording* gRecording = nullptr;

bool recordStartJob(pappl_job_t*, pappl_pr_options_t* options, pappl_device_t*) {
    // Recording the orientation and scaling shows in the events any difference in the options the
    // two placements hand the driver.
    gRecording->events.push_back("start job, orientation " +
                                 std::to_string(options->orientation_requested) + ", scaling " +
                                 std::to_string(options->print_scaling));
    return true;
}

bool recordStartPage(pappl_job_t*, pappl_pr_options_t* options, pappl_device_t*, unsigned page) {
    gRecording->events.push_back("start page " + std::to_string(page) + ", " +
                                 std::to_string(options->header.cupsWidth) + " x " +
                                 std::to_string(options->header.cupsHeight));
    // Reset per page so that row 0 of each page counts as in order.
    gRecording->lastRow = -1;
    return true;
}

bool recordLine(pappl_job_t*, pappl_pr_options_t* options, pappl_device_t*, unsigned row,
                const unsigned char* line) {
    // A skipped or repeated row is recorded as an event instead of failing, so the comparison of
    // events reports it.
    if (int(row) != gRecording->lastRow + 1) {
        gRecording->events.push_back("row " + std::to_string(row) + " out of order");
    }
    gRecording->lastRow = int(row);
    ++gRecording->linesWritten;
    // Takes exactly cupsBytesPerLine bytes from the options of the call itself, so each placement
    // is recorded with the header it was given.
    gRecording->lines.append(reinterpret_cast<const char*>(line), options->header.cupsBytesPerLine);
    return true;
}

bool recordEndPage(pappl_job_t*, pappl_pr_options_t*, pappl_device_t*, unsigned page) {
    // The last row shows whether the page ended after all its rows.
    gRecording->events.push_back("end page " + std::to_string(page) + " after row " +
                                 std::to_string(gRecording->lastRow));
    return true;
}

bool recordEndJob(pappl_job_t*, pappl_pr_options_t*, pappl_device_t*) {
    gRecording->events.push_back("end job");
    return true;
}

// Describes one monochrome printer: 100 dpi, A4 with 423-hundredth-mm margins (4.23 mm).
// optionsFor replaces the sheet, resolution and margins per case.
bool recorderDriver(pappl_system_t*, const char*, const char*, const char*,
                    pappl_pr_driver_data_t* data, ipp_t**, void*) {
    data->rstartjob_cb = recordStartJob;
    data->rstartpage_cb = recordStartPage;
    data->rwriteline_cb = recordLine;
    data->rendpage_cb = recordEndPage;
    data->rendjob_cb = recordEndJob;
    data->format = "application/vnd.recorder";
    std::snprintf(data->make_and_model, sizeof(data->make_and_model), "Recorder");
    data->ppm = 1;
    data->num_resolution = 1;
    data->x_resolution[0] = data->y_resolution[0] = 100;
    data->x_default = data->y_default = 100;
    // Both 8-bit raster types are allowed, because the sheets ask for sgray_8 or black_8.
    data->raster_types =
        pappl_raster_type_t(PAPPL_PWG_RASTER_TYPE_BLACK_8 | PAPPL_PWG_RASTER_TYPE_SGRAY_8);
    data->color_supported = PAPPL_COLOR_MODE_MONOCHROME;
    data->color_default = PAPPL_COLOR_MODE_MONOCHROME;
    data->num_media = 1;
    data->media[0] = "iso_a4_210x297mm";
    data->num_source = 1;
    data->source[0] = "main";
    data->content_default = PAPPL_CONTENT_AUTO;
    data->quality_default = IPP_QUALITY_NORMAL;
    data->sides_supported = data->sides_default = PAPPL_SIDES_ONE_SIDED;
    data->scaling_default = PAPPL_SCALING_AUTO;
    data->orient_default = IPP_ORIENT_NONE;
    data->num_bin = 1;
    data->bin[0] = "face-down";
    data->left_right = data->bottom_top = 423;
    data->media_default.size_width = 21000;
    data->media_default.size_length = 29700;
    std::snprintf(data->media_default.size_name, sizeof(data->media_default.size_name),
                  "iso_a4_210x297mm");
    std::snprintf(data->media_default.source, sizeof(data->media_default.source), "main");
    data->num_type = 1;
    data->type[0] = "stationery";
    std::snprintf(data->media_default.type, sizeof(data->media_default.type), "stationery");
    data->media_default.left_margin = data->media_default.right_margin = 423;
    data->media_default.top_margin = data->media_default.bottom_margin = 423;
    data->media_ready[0] = data->media_default;
    return true;
}

// A picture with detail everywhere: gradients, a grid and noise, so that
// every step and blend shows in the lines.
GrayPicture makePicture(int width, int height, int ppi) {
    GrayPicture picture;
    picture.width = width;
    picture.height = height;
    picture.ppi = ppi;
    picture.pixels.resize(size_t(width) * height);
    uint32_t state = 2463534242u;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            state ^= state << 13, state ^= state >> 17, state ^= state << 5;
            // A left-to-right gradient plus half as much top-to-bottom, wrapped at 256. For width
            // 61 at x 30, y 0: 30 * 255 / 61 = 125. Every 7th column and 5th row is inverted, then
            // noise of -16 to 15 is added and clamped to 0–255.
            int value = (x * 255 / width + y * 128 / height) % 256;
            if (x % 7 == 0 || y % 5 == 0) value = 255 - value;
            value += int(state % 32) - 16;
            picture.pixels[size_t(y) * width + x] = uint8_t(value < 0     ? 0
                                                            : value > 255 ? 255
                                                                          : value);
        }
    }
    return picture;
}

struct Sheet {
    const char* name;  // PWG size name
    // Hundredths of a millimetre, the unit the options' media margins take. dpi is used for both
    // axes.
    int marginHmm;     // on every side
    int dpi;
    const char* type;  // raster type
};

class PicturePlacementTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Order matters: the printer needs the registered driver, and the job needs the printer.
        char pattern[] = "/tmp/qv-placement-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        directory_ = pattern;
        const std::string log = directory_ + "/log";
        system_ =
            papplSystemCreate(PAPPL_SOPTIONS_NONE, "placement", 0, nullptr, directory_.c_str(),
                              log.c_str(), PAPPL_LOGLEVEL_ERROR, nullptr, false);
        ASSERT_NE(system_, nullptr);
        // static, so the array outlives SetUp.
        static pappl_pr_driver_t drivers[] = {{kDriver, "Recorder", nullptr, nullptr}};
        papplSystemSetPrinterDrivers(system_, 1, drivers, nullptr, nullptr, recorderDriver,
                                     nullptr);
        printer_ = papplPrinterCreate(system_, 0, "recorder", kDriver, "MFG:Test;MDL:Recorder;",
                                      "file:///dev/null");
        ASSERT_NE(printer_, nullptr);
        // Jobs wait: the test runs the placement itself.
        papplPrinterPause(printer_);
        const std::string document = directory_ + "/picture.jpg";
        // papplJobCreateWithFile needs an existing file. The placements are given pixels directly,
        // so its contents are not decoded here.
        std::FILE* file = std::fopen(document.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("picture", file);
        std::fclose(file);
        job_ = papplJobCreateWithFile(printer_, "tester", "image/jpeg", "picture", 0, nullptr,
                                      document.c_str());
        ASSERT_NE(job_, nullptr);
    }

    void TearDown() override {
        // The printer and job are deleted with the system, so only the system is deleted.
        if (system_) papplSystemDelete(system_);
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }

    // The job's print options on `sheet`, as the app's image filter gets them.
    pappl_pr_options_t optionsFor(const Sheet& sheet, pappl_scaling_t scaling,
                                  ipp_orient_t orientation, int copies) {
        pappl_pr_options_t* made = papplJobCreatePrintOptions(job_, 1, false);
        // The struct is copied before PAPPL's own is deleted, and everything the sheet changes is
        // then set on the copy.
        pappl_pr_options_t options = *made;
        papplJobDeletePrintOptions(made);
        pwg_media_t* media = pwgMediaForPWG(sheet.name);
        EXPECT_NE(media, nullptr) << sheet.name;
        // Sets the page size, raster type and dpi on both axes. cupsWidth, cupsHeight and
        // cupsBytesPerLine, used throughout the checks, come from here.
        EXPECT_TRUE(cupsRasterInitPWGHeader(&options.header, media, sheet.type, sheet.dpi,
                                            sheet.dpi, "one-sided", nullptr));
        options.printer_resolution[0] = options.printer_resolution[1] = sheet.dpi;
        options.media.size_width = media->width;
        options.media.size_length = media->length;
        options.media.left_margin = options.media.right_margin = sheet.marginHmm;
        options.media.top_margin = options.media.bottom_margin = sheet.marginHmm;
        options.print_scaling = scaling;
        options.orientation_requested = orientation;
        options.copies = copies;
        return options;
    }

    // The two placements of `picture`, each recorded.
    void placeBoth(const pappl_pr_options_t& options, const GrayPicture& picture,
                   Recording& byPappl, Recording& byApp) {
        // Separate copies, so neither placement sees options changed by the other.
        pappl_pr_options_t papplOptions = options, appOptions = options;
        gRecording = &byPappl;
        // One byte per pixel (depth 1). The outcome becomes the last event, so success and failure
        // are compared too.
        byPappl.events.push_back(papplJobFilterImage(job_, nullptr, &papplOptions,
                                                     picture.pixels.data(), picture.width,
                                                     picture.height, 1, picture.ppi, true)
                                     ? "done"
                                     : "failed");
        gRecording = &byApp;
        byApp.events.push_back(placePicture(job_, nullptr, appOptions, picture) ? "done"
                                                                                : "failed");
        // Cleared so that no callback outside placeBoth writes into these recordings.
        gRecording = nullptr;
    }

    std::string directory_;
    pappl_system_t* system_ = nullptr;
    pappl_printer_t* printer_ = nullptr;
    pappl_job_t* job_ = nullptr;
};

// The first differing line, for a readable failure.
std::string firstDifference(const Recording& a, const Recording& b, size_t bytesPerLine) {
    // Events are checked first. Then lines are compared one by one over the shorter recording. If
    // all shared lines match, only the lengths can differ, since this is called when the
    // recordings differ.
    if (a.events != b.events) return "the callbacks differ";
    for (size_t at = 0; at < a.lines.size() && at < b.lines.size(); at += bytesPerLine) {
        if (a.lines.compare(at, bytesPerLine, b.lines, at, bytesPerLine) != 0) {
            return "line " + std::to_string(at / bytesPerLine) + " differs";
        }
    }
    return "the lengths differ";
}

// 9 pictures × 5 scalings × 5 orientations make 225 pairs of placements, each compared whole.
TEST_F(PicturePlacementTest, EveryPicturePrintsAsPapplPlacedIt) {
    struct Case {
        const char* name;
        int width, height, ppi;
        Sheet sheet;
    } cases[] = {
        // Enlarged: a small picture on a large sheet, with and without a resolution.
        {"small, no resolution", 61, 43, 0, {"iso_a4_210x297mm", 423, 100, "sgray_8"}},
        {"small upright, 72 ppi", 43, 61, 72, {"iso_a4_210x297mm", 423, 100, "sgray_8"}},
        // Made smaller: more pixels than the page has.
        {"large, 600 ppi", 1900, 1300, 600, {"iso_a5_148x210mm", 500, 100, "sgray_8"}},
        {"large upright, no resolution", 1100, 1700, 0, {"iso_a6_105x148mm", 300, 75, "sgray_8"}},
        // Nearly the page's own size, on a sheet without margins.
        {"sheet-sized, 150 ppi", 1275, 1650, 150, {"na_letter_8.5x11in", 0, 150, "sgray_8"}},
        {"square, 100 ppi", 500, 500, 100, {"na_letter_8.5x11in", 0, 100, "black_8"}},
        // Black raster (0 is white) and a single pixel.
        {"strip, 300 ppi", 900, 40, 300, {"iso_a4_210x297mm", 423, 100, "black_8"}},
        {"one pixel", 1, 1, 0, {"iso_a6_105x148mm", 423, 300, "black_8"}},
        {"two pixels, 1 ppi", 2, 1, 1, {"iso_a6_105x148mm", 0, 75, "sgray_8"}},
    };
    const pappl_scaling_t scalings[] = {PAPPL_SCALING_AUTO, PAPPL_SCALING_AUTO_FIT,
                                        PAPPL_SCALING_FILL, PAPPL_SCALING_FIT, PAPPL_SCALING_NONE};
    const ipp_orient_t orientations[] = {IPP_ORIENT_NONE, IPP_ORIENT_PORTRAIT, IPP_ORIENT_LANDSCAPE,
                                         IPP_ORIENT_REVERSE_LANDSCAPE, IPP_ORIENT_REVERSE_PORTRAIT};
    for (const Case& c : cases) {
        const GrayPicture picture = makePicture(c.width, c.height, c.ppi);
        for (pappl_scaling_t scaling : scalings) {
            for (ipp_orient_t orientation : orientations) {
                SCOPED_TRACE(std::string(c.name) + ", scaling " + std::to_string(scaling) +
                             ", orientation " + std::to_string(orientation));
                const pappl_pr_options_t options = optionsFor(c.sheet, scaling, orientation, 1);
                Recording byPappl, byApp;
                placeBoth(options, picture, byPappl, byApp);
                // Without a finished reference there is nothing to compare against.
                ASSERT_EQ(byPappl.events.back(), "done");
                // The reference must write every row of the page, blank ones included.
                EXPECT_EQ(byPappl.linesWritten, int(options.header.cupsHeight));
                // Events are compared on their own first, so a failure shows the differing
                // callbacks before the bytes.
                EXPECT_EQ(byApp.events, byPappl.events);
                EXPECT_TRUE(byApp == byPappl)
                    << firstDifference(byPappl, byApp, options.header.cupsBytesPerLine);
            }
        }
    }
}

TEST_F(PicturePlacementTest, EachCopyIsAPageOfItsOwn) {
    // With 3 copies, each copy is a page of its own, so the reference writes 3 × cupsHeight lines.
    const GrayPicture picture = makePicture(200, 150, 0);
    const Sheet sheet = {"iso_a5_148x210mm", 423, 100, "sgray_8"};
    const pappl_pr_options_t options = optionsFor(sheet, PAPPL_SCALING_AUTO, IPP_ORIENT_NONE, 3);
    Recording byPappl, byApp;
    placeBoth(options, picture, byPappl, byApp);
    EXPECT_EQ(byPappl.linesWritten, 3 * int(options.header.cupsHeight));
    EXPECT_EQ(byApp.events, byPappl.events);
    EXPECT_TRUE(byApp == byPappl);
}

// PAPPL divides by the picture's size on the page and dies on a picture
// drawn less than a pixel high: the app draws it a pixel high.
TEST_F(PicturePlacementTest, AHairThinPictureFittedToTheSheetPrintsAsALine) {
    // Fitted to an A4 page under 830 pixels wide at 100 dpi, 4000 pixels across leave the single
    // row less than 0.21 of a pixel high.
    GrayPicture picture;
    picture.width = 4000;
    picture.height = 1;
    // All black. In sgray_8, 0 is black and 255 white, so a line holding any 0 byte carries part
    // of the picture.
    picture.pixels.assign(4000, 0);
    const Sheet sheet = {"iso_a4_210x297mm", 423, 100, "sgray_8"};
    pappl_pr_options_t options = optionsFor(sheet, PAPPL_SCALING_FIT, IPP_ORIENT_PORTRAIT, 1);
    Recording recording;
    gRecording = &recording;
    ASSERT_TRUE(placePicture(job_, nullptr, options, picture));
    gRecording = nullptr;
    const size_t bytesPerLine = options.header.cupsBytesPerLine;
    ASSERT_EQ(recording.linesWritten, int(options.header.cupsHeight));
    int blackLines = 0;
    for (size_t at = 0; at < recording.lines.size(); at += bytesPerLine) {
        // find searches from the start of this line, and a hit before the next line's start lies
        // within it.
        if (recording.lines.find(char(0), at) < at + bytesPerLine) ++blackLines;
    }
    // The picture must occupy exactly one row of the page.
    EXPECT_EQ(blackLines, 1);
}

}  // namespace
