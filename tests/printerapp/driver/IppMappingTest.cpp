// The printer application's mapping, without a server: the shipped PPD in,
// PAPPL driver data and vendor attributes out; a job's IPP settings in, the
// filter's option string out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "printerapp/driver/IppMapping.h"

namespace {

// The PPD that SetUpTestSuite loads once into caps_ for every test here.
const std::string kShippedPpd = QV_SOURCE_DIR "/ppd/qv_rastertogdi.ppd";

using NamesAndValues = std::vector<std::pair<const char*, const char*>>;

// A job's vendor attributes as PAPPL hands them over, owned for one case.
class VendorValues {
  public:
    // cupsAddOption returns the new count and may move the array, so both are kept and then handed
    // to options. options only borrows the array and must not be used after this object is
    // destroyed.
    VendorValues(const NamesAndValues& values, pappl_pr_options_t& options) {
        for (const auto& [name, value] : values) {
            count_ = cupsAddOption(name, value, count_, &options_);
        }
        options.num_vendor = count_;
        options.vendor = options_;
    }
    // Frees the array; options.vendor then points at freed memory, so each loop declares this
    // object after options and uses both only within the same iteration.
    ~VendorValues() { cupsFreeOptions(count_, options_); }
    // Copying is refused so two objects never free the same array.
    VendorValues(const VendorValues&) = delete;
    VendorValues& operator=(const VendorValues&) = delete;

  private:
    // Starts empty and zero, as cupsAddOption expects for a new array.
    cups_option_t* options_ = nullptr;
    int count_ = 0;
};

// caps_ is loaded once and shared read-only by every test, so a test must not change it.
class IppMappingTest : public ::testing::Test {
  protected:
    // Runs once before the first test; a load failure is reported with the reason from the PPD
    // reader.
    static void SetUpTestSuite() {
        std::string error;
        ASSERT_TRUE(caps_.load(kShippedPpd, error)) << error;
    }

    // A job as PAPPL resolves it against the printer's defaults.
    static pappl_pr_options_t defaultJob() {
        // Value-initialized, so what is not set here (print_quality, num_vendor, vendor) starts at
        // zero or null.
        pappl_pr_options_t options{};
        options.copies = 1;
        // Hundredths of a millimetre: 21000 x 29700 is 210 x 297 mm, A4.
        options.media.size_width = 21000;
        options.media.size_length = 29700;
        // The "%s" with the array's size copies the name, truncated to fit rather than overrunning
        // the fixed field.
        std::snprintf(options.media.size_name, sizeof(options.media.size_name), "%s",
                      "iso_a4_210x297mm");
        std::snprintf(options.media.source, sizeof(options.media.source), "%s", "auto");
        std::snprintf(options.media.type, sizeof(options.media.type), "%s", "stationery");
        std::snprintf(options.output_bin, sizeof(options.output_bin), "%s", "face-down");
        options.sides = PAPPL_SIDES_ONE_SIDED;
        // Both axes are set, since one resolution is expected to apply to both.
        options.printer_resolution[0] = options.printer_resolution[1] = 600;
        options.orientation_requested = IPP_ORIENT_PORTRAIT;
        return options;
    }

    // Static so one PPD load serves the whole suite; defined just below.
    static PrinterCapabilities caps_;
};

PrinterCapabilities IppMappingTest::caps_;

// Space-separated NAME=Value pairs in the order the mapping writes them. Several cases expect this
// string with one pair replaced, so its order is part of what is tested.
const char* const kDefaultOptions =
    "ColorModel=Gray PageSize=A4 InputSlot=Auto MediaType=Plain Duplex=None "
    "MediaDestination=Standard Resolution=600dpi DocOrientation=Portrait Collate=True "
    "TonerSave=Off NUpEnabled=False Layout=LeftToRightTopToBottom BookletEnabled=False "
    "BindingDirection=Left "
    "PosterEnabled=False FlipHorizontal=False SkipBlankPages=False Zoom=100";

// Each row changes the default job and names the options that differ.
TEST_F(IppMappingTest, JobSettingsBecomeTheFiltersOptions) {
    // change is a captureless lambda, turned into a plain function pointer, that edits the default
    // job for one case.
    struct Case {
        const char* name;
        void (*change)(pappl_pr_options_t&);
        NamesAndValues vendor;
        const char* multipleDocumentHandling;
        std::string expected;
    } cases[] = {
        {"the printer's defaults", [](pappl_pr_options_t&) {}, {}, "", kDefaultOptions},
        {"letter from tray 2 on card stock, long-edge duplex, at 1200 dpi, landscape",
         [](pappl_pr_options_t& o) {
             std::snprintf(o.media.size_name, sizeof(o.media.size_name), "na_letter_8.5x11in");
             std::snprintf(o.media.source, sizeof(o.media.source), "tray-2");
             std::snprintf(o.media.type, sizeof(o.media.type), "cardstock");
             // Long-edge two-sided printing is expected as DuplexNoTumble.
             o.sides = PAPPL_SIDES_TWO_SIDED_LONG_EDGE;
             o.printer_resolution[0] = o.printer_resolution[1] = 1200;
             o.orientation_requested = IPP_ORIENT_LANDSCAPE;
         },
         {},
         "",
         "ColorModel=Gray PageSize=Letter InputSlot=Tray2 MediaType=Card "
         "Duplex=DuplexNoTumble MediaDestination=Standard Resolution=1200dpi "
         "DocOrientation=Landscape Collate=True TonerSave=Off NUpEnabled=False "
         "Layout=LeftToRightTopToBottom BookletEnabled=False BindingDirection=Left "
         "PosterEnabled=False FlipHorizontal=False "
         "SkipBlankPages=False Zoom=100"},
        {"a size the PPD does not name is custom",
         [](pappl_pr_options_t& o) {
             // A size name absent from the PPD is sent as Custom with two decimals. Here 10000 x
             // 15000 hundredths gives 100.00x150.00mm.
             std::snprintf(o.media.size_name, sizeof(o.media.size_name), "custom_x_100x150mm");
             o.media.size_width = 10000;
             o.media.size_length = 15000;
         },
         {},
         "",
         std::string(kDefaultOptions)
             .replace(std::string(kDefaultOptions).find("PageSize=A4"), 11,
                      "PageSize=Custom.100.00x150.00mm")},
        {"uncollated copies",
         [](pappl_pr_options_t&) {},
         {},
         "separate-documents-uncollated-copies",
         std::string(kDefaultOptions)
             .replace(std::string(kDefaultOptions).find("Collate=True"), 12, "Collate=False")},
        {"every vendor attribute",
         [](pappl_pr_options_t&) {},
         {{"toner-save", "strong"},
          {"pages-per-side", "4"},
          {"pages-per-side-order", "tobottom-toleft"},
          {"booklet", "true"},
          {"booklet-binding-edge", "right"},
          {"poster-pieces", "9"},
          {"flip-horizontal", "true"},
          {"skip-blank-pages", "true"},
          {"zoom", "150"},
          {"fit-to-page", "true"}},
         "",
         "ColorModel=Gray PageSize=A4 InputSlot=Auto MediaType=Plain Duplex=None "
         "MediaDestination=Standard Resolution=600dpi DocOrientation=Portrait Collate=True "
         "TonerSave=Strong NUpEnabled=True PagesPerSide=4 Layout=TopToBottomRightToLeft "
         "BookletEnabled=True BindingDirection=Right PosterEnabled=True PagesPerPoster=9 "
         "FlipHorizontal=True SkipBlankPages=True Zoom=150 Zoom=Auto"},
        {"values the printer does not have fall back to its defaults",
         [](pappl_pr_options_t&) {},
         {{"toner-save", "nonsense"}, {"pages-per-side", "3"}, {"zoom", "100000"}},
         "",
         "ColorModel=Gray PageSize=A4 InputSlot=Auto MediaType=Plain Duplex=None "
         "MediaDestination=Standard Resolution=600dpi DocOrientation=Portrait Collate=True "
         "TonerSave=Off NUpEnabled=False Layout=LeftToRightTopToBottom BookletEnabled=False "
         "BindingDirection=Left "
         "PosterEnabled=False FlipHorizontal=False SkipBlankPages=False"},
    };
    // The change runs before VendorValues attaches the vendor array, so no case's change can
    // overwrite num_vendor or vendor.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pappl_pr_options_t options = defaultJob();
        c.change(options);
        VendorValues vendor(c.vendor, options);
        // The job names its source and resolution; see the next test for jobs that do not.
        JobRequest request;
        // Empty in most rows; "separate-documents-uncollated-copies" is the value expected to turn
        // Collate to False.
        request.multipleDocumentHandling = c.multipleDocumentHandling;
        // Copying PAPPL's source makes the job count as naming it. The next test shows that an
        // unnamed "manual" becomes InputSlot=Auto.
        request.source = options.media.source;
        request.namesResolution = true;
        // No printer defaults are passed, so only the job and the PPD decide the options.
        EXPECT_EQ(filterOptionString(caps_, options, request, nullptr), c.expected);
    }
}

// What depends on what the job named itself, on the kind of document, and on
// the defaults an administrator set: each row names the options it expects.
TEST_F(IppMappingTest, RequestsAndDefaultsDecideWhatPapplLeavesOpen) {
    // Each change edits both the job and the request. expected and absent are matched as whole
    // options, so each row names only the options it is about.
    struct Case {
        const char* name;
        void (*change)(pappl_pr_options_t&, JobRequest&);
        NamesAndValues vendor;
        NamesAndValues printerDefaults;  // "name-default" values an administrator set
        std::vector<std::string> expected;
        std::vector<std::string> absent;
    } cases[] = {
        // PAPPL hands over the first tray loaded with the size; the job named none.
        {"no source named prints from the default source",
         [](pappl_pr_options_t& o, JobRequest&) {
             // PAPPL gives "manual" but the request names no source, so the mapping prints from
             // Auto instead.
             std::snprintf(o.media.source, sizeof(o.media.source), "manual");
         },
         {},
         {},
         {"InputSlot=Auto"},
         {}},
        {"a named source is kept",
         [](pappl_pr_options_t& o, JobRequest& r) {
             std::snprintf(o.media.source, sizeof(o.media.source), "tray-2");
             // The same tray in both places counts as a named source and is kept as Tray2.
             r.source = "tray-2";
         },
         {},
         {},
         {"InputSlot=Tray2"},
         {}},
        {"an administrator's default source",
         [](pappl_pr_options_t&, JobRequest& r) { r.defaultSource = "tray-3"; },
         {},
         {},
         {"InputSlot=Tray3"},
         {}},
        {"normal quality renders at the default resolution",
         [](pappl_pr_options_t& o, JobRequest&) {
             // With normal quality and no named resolution, the ladder's normal dpi (600) replaces
             // PAPPL's 1200.
             o.print_quality = IPP_QUALITY_NORMAL;
             o.printer_resolution[0] = 1200;  // PAPPL's middle entry
         },
         {},
         {},
         {"Resolution=600dpi", "TonerSave=Off"},
         {}},
        {"high quality renders at the highest",
         [](pappl_pr_options_t& o, JobRequest&) { o.print_quality = IPP_QUALITY_HIGH; },
         {},
         {},
         {"Resolution=1200dpi"},
         {}},
        {"draft saves toner",
         [](pappl_pr_options_t& o, JobRequest&) { o.print_quality = IPP_QUALITY_DRAFT; },
         {},
         {},
         {"Resolution=600dpi", "TonerSave=Strong"},
         {}},
        {"draft keeps the toner saving the job names",
         [](pappl_pr_options_t& o, JobRequest&) { o.print_quality = IPP_QUALITY_DRAFT; },
         {{"toner-save", "weak"}},
         {},
         {"TonerSave=Weak"},
         {}},
        {"a named resolution wins over the quality",
         [](pappl_pr_options_t& o, JobRequest& r) {
             // Same job as the normal-quality row, but namesResolution makes the job's own 1200
             // dpi win over the ladder.
             o.print_quality = IPP_QUALITY_NORMAL;
             o.printer_resolution[0] = 1200;
             r.namesResolution = true;
         },
         {},
         {},
         {"Resolution=1200dpi"},
         {}},
        {"a raster prints at its own resolution, upright as drawn",
         [](pappl_pr_options_t& o, JobRequest& r) {
             // A raster document keeps the 1200 dpi it was given and is sent as Portrait even
             // though landscape was requested.
             o.print_quality = IPP_QUALITY_NORMAL;
             o.printer_resolution[0] = 1200;
             o.orientation_requested = IPP_ORIENT_LANDSCAPE;
             r.document = JobRequest::Document::Raster;
         },
         {},
         {},
         {"Resolution=1200dpi", "DocOrientation=Portrait"},
         {}},
        {"pages the app turned reach the filter upright",
         [](pappl_pr_options_t& o, JobRequest& r) {
             // Reverse landscape turned by the app itself is sent as Portrait, so the filter does
             // not turn the page again.
             o.orientation_requested = IPP_ORIENT_REVERSE_LANDSCAPE;
             r.turnedByApp = true;
         },
         {},
         {},
         {"DocOrientation=Portrait"},
         {}},
        {"number-up is the filter's N-up",
         [](pappl_pr_options_t&, JobRequest&) {},
         {{"number-up", "4"}, {"presentation-direction-number-up", "totop-toleft"}},
         {},
         {"NUpEnabled=True", "PagesPerSide=4", "Layout=BottomToTopRightToLeft"},
         {"PagesPerSide=1"}},
        {"pages-per-side wins over number-up",
         [](pappl_pr_options_t&, JobRequest&) {},
         {{"number-up", "4"},
          {"pages-per-side", "2"},
          {"presentation-direction-number-up", "totop-toleft"},
          {"pages-per-side-order", "tobottom-toright"}},
         {},
         {"PagesPerSide=2", "Layout=TopToBottomLeftToRight"},
         {"PagesPerSide=4"}},
        {"an administrator's number-up default, pages-per-side left alone",
         [](pappl_pr_options_t&, JobRequest&) {},
         {},
         {{"number-up", "9"}, {"pages-per-side", "1"}},
         {"NUpEnabled=True", "PagesPerSide=9"},
         {}},
        {"an administrator's pages-per-side default wins over number-up's",
         [](pappl_pr_options_t&, JobRequest&) {},
         {},
         {{"number-up", "9"}, {"pages-per-side", "2"}},
         {"PagesPerSide=2"},
         {}},
        {"print-scaling's zoom replaces the vendor zoom and fit",
         [](pappl_pr_options_t&, JobRequest& r) { r.scalingZoom = "93"; },
         {},
         {},
         {"Zoom=93"},
         {"Zoom=100", "Zoom=Auto"}},
    };
    // Each case starts from a fresh default job and request, so changes never leak between rows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pappl_pr_options_t options = defaultJob();
        JobRequest request;
        c.change(options, request);
        VendorValues vendor(c.vendor, options);
        // The deleter frees the defaults at the end of each iteration, even when an expectation
        // fails.
        std::unique_ptr<ipp_t, void (*)(ipp_t*)> defaults(ippNew(), ippDelete);
        for (const auto& [name, value] : c.printerDefaults) {
            // Each administrator value becomes an integer "<name>-default" attribute; "number-up",
            // "9" becomes number-up-default = 9.
            ippAddInteger(defaults.get(), IPP_TAG_PRINTER, IPP_TAG_INTEGER,
                          (std::string(name) + "-default").c_str(), std::atoi(value));
        }
        // Padding both ends with spaces lets every search use " NAME=Value ". That way " Zoom=100
        // " never matches inside Zoom=1000, and the first and last options are found too.
        const std::string out =
            " " + filterOptionString(caps_, options, request, defaults.get()) + " ";
        for (const std::string& option : c.expected) {
            EXPECT_NE(out.find(" " + option + " "), std::string::npos) << option << " in" << out;
        }
        for (const std::string& option : c.absent) {
            EXPECT_EQ(out.find(" " + option + " "), std::string::npos) << option << " in" << out;
        }
    }
}

// print-scaling sizes the page by the filter's layout only in a plain print.
TEST_F(IppMappingTest, LayoutsThatSizePagesThemselvesTakePrecedence) {
    // sizesPages is whether the filter's own layout settings take over sizing the page from
    // print-scaling.
    struct Case {
        NamesAndValues vendor;
        bool sizesPages;
    } cases[] = {
        {{}, false},
        {{{"toner-save", "weak"}, {"pages-per-side", "1"}}, false},
        {{{"number-up", "2"}}, true},
        {{{"pages-per-side", "4"}}, true},
        {{{"booklet", "true"}}, true},
        {{{"poster-pieces", "4"}}, true},
        {{{"zoom", "100"}}, true},
        {{{"fit-to-page", "true"}}, true},
    };
    // Zoom at 100 and fit-to-page count even at values that change nothing. Pages-per-side 1 with
    // a toner setting does not.
    for (const Case& c : cases) {
        pappl_pr_options_t options = defaultJob();
        VendorValues vendor(c.vendor, options);
        EXPECT_EQ(layoutSizesPages(caps_, options, nullptr), c.sizesPages)
            << (c.vendor.empty() ? "(none)" : c.vendor.front().first);
    }
}

// CUPS's "Booklet" (finishings 13, or finishings-col with the booklet-maker
// template) prints the filter's own booklet; a booklet value the job names
// itself wins, and other finishings change nothing.
TEST_F(IppMappingTest, BookletMakerFinishingPrintsTheFiltersBooklet) {
    // A row can give the finishings enums, finishings-col templates, or both, plus vendor values
    // that may override them.
    struct Case {
        const char* name;
        std::vector<int> finishings;
        std::vector<const char*> templates;  // finishings-col's finishing-template values
        NamesAndValues vendor;
        const char* expected;  // BookletEnabled=...
    } cases[] = {
        {"none", {IPP_FINISHINGS_NONE}, {}, {}, "BookletEnabled=False"},
        {"booklet-maker", {IPP_FINISHINGS_BOOKLET_MAKER}, {}, {}, "BookletEnabled=True"},
        {"among others",
         {IPP_FINISHINGS_NONE, IPP_FINISHINGS_BOOKLET_MAKER},
         {},
         {},
         "BookletEnabled=True"},
        {"staple", {IPP_FINISHINGS_STAPLE}, {}, {}, "BookletEnabled=False"},
        {"finishings-col", {}, {"booklet-maker"}, {}, "BookletEnabled=True"},
        {"finishings-col punch", {}, {"punch"}, {}, "BookletEnabled=False"},
        {"job says no",
         {IPP_FINISHINGS_BOOKLET_MAKER},
         {},
         {{"booklet", "false"}},
         "BookletEnabled=False"},
        {"with pages per side",
         {IPP_FINISHINGS_BOOKLET_MAKER},
         {},
         {{"pages-per-side", "2"}},
         "BookletEnabled=True"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A throwaway job request holding only the attributes under test; it is deleted at the end
        // of each iteration.
        ipp_t* job = ippNew();
        if (!c.finishings.empty()) {
            // All enums of a row go into one multi-valued attribute, as in the "among others" row.
            ippAddIntegers(job, IPP_TAG_JOB, IPP_TAG_ENUM, "finishings",
                           static_cast<int>(c.finishings.size()), c.finishings.data());
        }
        for (const char* finishingTemplate : c.templates) {
            // Each template gets its own collection holding only finishing-template.
            ipp_t* col = ippNew();
            ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "finishing-template", nullptr,
                         finishingTemplate);
            ippAddCollection(job, IPP_TAG_JOB, "finishings-col", col);
            ippDelete(col);
        }
        pappl_pr_options_t options = defaultJob();
        // Added straight into options rather than through VendorValues, so the array freed at the
        // end is the one options holds after applyBookletFinishing has run.
        for (const auto& [name, value] : c.vendor) {
            options.num_vendor = cupsAddOption(name, value, options.num_vendor, &options.vendor);
        }
        // ippFindAttribute gives null for an attribute the row left out, so each half is exercised
        // alone.
        applyBookletFinishing(options, ippFindAttribute(job, "finishings", IPP_TAG_ZERO),
                              ippFindAttribute(job, "finishings-col", IPP_TAG_ZERO));
        // A default JobRequest, since only the booklet choice is checked here.
        const std::string out =
            " " + filterOptionString(caps_, options, JobRequest{}, nullptr) + " ";
        EXPECT_NE(out.find(std::string(" ") + c.expected + " "), std::string::npos) << out;
        // Pages are sized by the layout when the booklet ends up on, or when a pages-per-side
        // value is present. The "job says no" row gives false.
        EXPECT_EQ(layoutSizesPages(caps_, options, nullptr),
                  std::string(c.expected) == "BookletEnabled=True" ||
                      cupsGetOption("pages-per-side", options.num_vendor, options.vendor));
        // Frees the vendor array built above; nothing else owns it.
        cupsFreeOptions(options.num_vendor, options.vendor);
        ippDelete(job);
    }
    // With neither attribute present, no booklet is asked for.
    EXPECT_FALSE(finishingsAskForBooklet(nullptr, nullptr));
}

// The values a job gives that the printer does not have, and nothing else.
TEST_F(IppMappingTest, UnsupportedVendorValuesAreNamed) {
    // unsupported lists NAME=value for each value the PPD does not offer.
    struct Case {
        NamesAndValues vendor;
        std::vector<std::string> unsupported;
    } cases[] = {
        {{}, {}},
        {{{"toner-save", "weak"}, {"zoom", "25"}, {"fit-to-page", "false"}}, {}},
        {{{"toner-save", "nonsense"}}, {"toner-save=nonsense"}},
        {{{"pages-per-side", "3"}, {"poster-pieces", "3"}},
         {"pages-per-side=3", "poster-pieces=3"}},
        {{{"zoom", "100000"}, {"booklet", "maybe"}}, {"booklet=maybe", "zoom=100000"}},
        // Not a vendor attribute of this printer: not its to judge.
        {{{"print-quality", "7"}}, {}},
    };
    // The result's order need not follow the input: zoom is given before booklet, yet booklet is
    // listed first.
    for (const Case& c : cases) {
        pappl_pr_options_t options = defaultJob();
        VendorValues vendor(c.vendor, options);
        EXPECT_EQ(unsupportedVendorValues(caps_, options), c.unsupported);
    }
}

// What PAPPL is told the printer can do comes from the PPD.
TEST_F(IppMappingTest, TheShippedPpdBecomesDriverData) {
    // Zeroed so every count and pointer the fill does not set reads as empty.
    pappl_pr_driver_data_t data{};
    fillDriverData(caps_, data);
    // The PPD offers both duplex bindings, so all three sides values are expected.
    EXPECT_EQ(data.sides_supported, PAPPL_SIDES_ONE_SIDED | PAPPL_SIDES_TWO_SIDED_LONG_EDGE |
                                        PAPPL_SIDES_TWO_SIDED_SHORT_EDGE);
    EXPECT_EQ(data.sides_default, PAPPL_SIDES_ONE_SIDED);
    EXPECT_EQ(data.duplex, PAPPL_DUPLEX_NORMAL);
    // Each resolution once; normal quality's is the default.
    ASSERT_EQ(data.num_resolution, 2);
    EXPECT_EQ(data.x_resolution[0], 600);
    EXPECT_EQ(data.x_resolution[1], 1200);
    EXPECT_EQ(data.x_default, 600);
    // These values match the ones IppMappingTest relies on: normal at 600, high at 1200, draft at
    // 600 with strong toner saving.
    const QualityLadder ladder = qualityLadder(caps_);
    EXPECT_EQ(ladder.dpiFor(IPP_QUALITY_DRAFT), 600);
    EXPECT_EQ(ladder.dpiFor(IPP_QUALITY_NORMAL), 600);
    EXPECT_EQ(ladder.dpiFor(IPP_QUALITY_HIGH), 1200);
    EXPECT_EQ(ladder.draftTonerSave, "strong");
    EXPECT_EQ(ladder.offered(), (std::vector<std::string>{"draft", "normal", "high"}));

    // Copied so the media list can be searched and indexed from the end.
    std::vector<std::string> media(data.media, data.media + data.num_media);
    for (const char* size : {"iso_a4_210x297mm", "iso_a5_148x210mm", "na_letter_8.5x11in"}) {
        EXPECT_NE(std::find(media.begin(), media.end(), size), media.end()) << size;
    }
    // rfind(prefix, 0) == 0 tests for a prefix. The custom minimum and maximum must be the last
    // two entries, after every named size.
    EXPECT_EQ(media[media.size() - 2].rfind("custom_min_", 0), 0u) << media[media.size() - 2];
    EXPECT_EQ(media.back().rfind("custom_max_", 0), 0u) << media.back();
    EXPECT_STREQ(data.media_default.size_name, "iso_a4_210x297mm");
    // The default media's side margin is the one read from the PPD.
    EXPECT_EQ(data.media_default.left_margin, caps_.marginLeftRightHmm);

    // PAPPL adds "auto" itself.
    EXPECT_EQ(std::vector<std::string>(data.source, data.source + data.num_source),
              (std::vector<std::string>{"manual", "tray-1", "tray-2", "tray-3"}));
    // Index 1 of the ready media is expected to match the second source listed.
    EXPECT_STREQ(data.media_ready[1].source, "tray-1");
    EXPECT_STREQ(data.media_default.source, "auto");
    // One media type per PPD type, with stationery first as the default job's type.
    const std::vector<std::string> types(data.type, data.type + data.num_type);
    EXPECT_EQ(types.size(), caps_.types.size());
    EXPECT_EQ(types[0], "stationery");
    EXPECT_NE(std::find(types.begin(), types.end(), "cardstock"), types.end());
    EXPECT_EQ(std::vector<std::string>(data.bin, data.bin + data.num_bin),
              (std::vector<std::string>{"face-down", "auto", "tray-1", "tray-2", "tray-3"}));
    // Index 0 of the bin list, which is face-down.
    EXPECT_EQ(data.bin_default, 0);
    // The same twelve vendor attributes, in this order, that the next test checks one by one.
    EXPECT_EQ(std::vector<std::string>(data.vendor, data.vendor + data.num_vendor),
              (std::vector<std::string>{"toner-save", "pages-per-side", "pages-per-side-order",
                                        "number-up", "presentation-direction-number-up", "booklet",
                                        "booklet-binding-edge", "poster-pieces", "flip-horizontal",
                                        "skip-blank-pages", "zoom", "fit-to-page"}));
}

// Every vendor attribute is offered with the PPD's values and default.
TEST_F(IppMappingTest, VendorAttributesOfferThePpdsChoices) {
    // capabilityAttributes returns a new ipp_t; the unique_ptr deletes it when the test ends.
    std::unique_ptr<ipp_t, void (*)(ipp_t*)> attributes(capabilityAttributes(caps_), ippDelete);
    // Returns an attribute's values as text, with several values joined by commas ("1,2,4,9"), or
    // "(none)" when the attribute is absent.
    const auto text = [&](const std::string& name) {
        ipp_attribute_t* attribute = ippFindAttribute(attributes.get(), name.c_str(), IPP_TAG_ZERO);
        // 1024 bytes holds the longest list checked, the eight presentation directions.
        char value[1024] = "(none)";
        if (attribute) ippAttributeString(attribute, value, sizeof(value));
        return std::string(value);
    };
    struct Case {
        const char* name;
        const char* supported;
        const char* defaultValue;
    } cases[] = {
        {"toner-save", "off,weak,middle,strong", "off"},
        {"pages-per-side", "1,2,4,9", "1"},
        {"pages-per-side-order",
         "toright-tobottom,toright-totop,toleft-tobottom,toleft-totop,tobottom-toright,"
         "tobottom-toleft,totop-toright,totop-toleft",
         "toright-tobottom"},
        {"number-up", "1,2,4,9", "1"},
        {"presentation-direction-number-up",
         "toright-tobottom,toright-totop,toleft-tobottom,toleft-totop,tobottom-toright,"
         "tobottom-toleft,totop-toright,totop-toleft",
         "toright-tobottom"},
        {"booklet", "true", "false"},
        {"booklet-binding-edge", "left,right", "left"},
        {"poster-pieces", "1,2,4,9,16", "1"},
        {"flip-horizontal", "true", "false"},
        {"skip-blank-pages", "true", "false"},
        {"zoom", "25,50,75,100,125,150,200,300,400", "100"},
        {"fit-to-page", "true", "false"},
    };
    // Each vendor attribute must have both a -supported list and a -default value matching the
    // PPD.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text(std::string(c.name) + "-supported"), c.supported);
        EXPECT_EQ(text(std::string(c.name) + "-default"), c.defaultValue);
    }
    // A password length of 0 is expected here.
    EXPECT_EQ(text("document-password-supported"), "0");
    EXPECT_EQ(text("print-rendering-intent-supported"), "auto");
}

// A PPD without what the printer needs is refused with the reason.
TEST_F(IppMappingTest, AMissingPpdIsRefusedWithTheReason) {
    // An unloaded PrinterCapabilities, separate from the shared caps_.
    PrinterCapabilities caps;
    std::string error;
    // A path that cannot be opened must fail the load and leave a non-empty reason.
    EXPECT_FALSE(caps.load("/nonexistent/qv.ppd", error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
