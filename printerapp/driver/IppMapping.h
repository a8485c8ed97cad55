#pragma once

#include <pappl/pappl.h>

#include <string>
#include <vector>

// The printer application's mapping between the printer's PPD and IPP, in
// one place: what the PPD offers becomes PAPPL driver data and vendor
// attributes, and a job's IPP attributes become the filter's option string.

// What the printer can do, read from the filter's PPD file with the filter's
// own PPD reader, so the printer application never offers a setting the
// filter does not know. Each IPP value keeps the PPD choice keyword it stands for.
struct PpdChoice {
    std::string ipp;  // IPP keyword or value text ("tray-1", "true", "4")
    std::string ppd;  // PPD choice keyword ("Tray1", "True", "4")
};

struct MediaSize {
    std::string ppd;   // "A4"
    std::string pwg;   // "iso_a4_210x297mm"
    int widthHmm = 0;  // hundredths of millimetres
    int lengthHmm = 0;
};

// A printer setting offered as a vendor job attribute: one IPP name, its
// syntax and values, and the PPD option the filter reads.
struct VendorOption {
    enum class Syntax { Keyword, Integer, Boolean };
    std::string name;       // IPP attribute name, e.g. "toner-save"
    std::string ppdOption;  // e.g. "TonerSave"
    Syntax syntax = Syntax::Keyword;
    std::vector<PpdChoice> choices;
    std::string defaultValue;  // IPP value text
    // A standard attribute that sets what a vendor one sets ("number-up" for
    // "pages-per-side") names that vendor attribute here.
    std::string sameAs;
};

struct PrinterCapabilities {
    // Hard limits of what the PPD may declare, far above any real printer.
    static constexpr size_t kMaxChoices = 16;

    std::vector<MediaSize> media;
    std::string defaultMedia;  // PWG name
    // Custom sizes the filter accepts, hundredths of millimetres; zero when none.
    int customMinWidthHmm = 0, customMinLengthHmm = 0;
    int customMaxWidthHmm = 0, customMaxLengthHmm = 0;
    // Unprintable border, hundredths of millimetres.
    int marginLeftRightHmm = 0, marginBottomTopHmm = 0;

    std::vector<PpdChoice> sources;  // media-source ↔ InputSlot
    std::string defaultSource;
    std::vector<PpdChoice> types;  // media-type ↔ MediaType
    std::string defaultType;
    std::vector<PpdChoice> bins;  // output-bin ↔ MediaDestination
    std::string defaultBin;
    std::vector<PpdChoice> sides;  // sides ↔ Duplex
    std::string defaultSides;
    std::vector<PpdChoice> resolutions;  // dots per inch ("600") ↔ Resolution
    std::string defaultResolution;

    // Layout and toner settings offered as vendor job attributes.
    std::vector<VendorOption> vendorOptions;

    // Reads the PPD file at `ppdPath`; false with the reason in `error` when
    // the file is missing or lacks an option the printer needs.
    bool load(const std::string& ppdPath, std::string& error);

    const MediaSize* findMedia(const std::string& pwg) const;
    const VendorOption* findVendorOption(const std::string& name) const;
};

// The PPD keyword of an IPP value in `choices`, or empty when there is none.
std::string ppdChoiceFor(const std::vector<PpdChoice>& choices, const std::string& ipp);

// The IPP "sides" keyword of PAPPL's value.
const char* sidesKeyword(pappl_sides_t sides);

// What each print-quality prints with: draft at the lowest resolution with
// the strongest toner saving, normal at the PPD's default resolution, high
// at the highest. The app chooses the resolution itself (PAPPL 1.3.1 would
// print normal at the middle entry of the driver's list, which for two
// resolutions is the highest).
struct QualityLadder {
    int draftDpi = 0;
    int normalDpi = 0;
    int highDpi = 0;
    std::string draftTonerSave;  // toner-save value of draft, empty when there is none

    int dpiFor(ipp_quality_t quality) const;
    // The qualities worth offering: normal always, draft and high only when
    // they print differently from normal ("draft", "normal", "high").
    std::vector<std::string> offered() const;
};

QualityLadder qualityLadder(const PrinterCapabilities& caps);

// What the job itself asked for, beside the options PAPPL resolved against
// the printer's defaults: some settings depend on whether the job named them.
struct JobRequest {
    enum class Document {
        Pages,   // PDF or PostScript: the filter renders and places each page
        Raster,  // PWG or Apple raster, JPEG or PNG: drawn at the sheet's size already
    };
    Document document = Document::Pages;
    std::string multipleDocumentHandling;  // the job's value, or empty
    std::string source;                    // the media-source the job names, or empty
    std::string defaultSource;             // the printer's default media-source
    bool namesResolution = false;          // printer-resolution is given
    bool turnedByApp = false;              // the app turned the pages for the orientation
    // The Zoom value print-scaling asks for (PDF and PostScript), empty when
    // the page size is unknown or the layout sizes the pages itself.
    std::string scalingZoom;
};

// The PAPPL driver data for what the printer can do: sides, resolutions by
// print quality, sizes with their margins and custom limits, sources, types,
// bins and the names of the vendor attributes. `caps` must outlive `data`,
// whose strings point into it.
void fillDriverData(const PrinterCapabilities& caps, pappl_pr_driver_data_t& data);

// The attributes the driver adds to PAPPL's own: "name-supported" and
// "name-default" of every vendor attribute, and what PAPPL leaves to drivers
// (rendering intent, preferred attributes, document passwords). The caller
// owns the result.
ipp_t* capabilityAttributes(const PrinterCapabilities& caps);

// The filter's option string for one job: the job's IPP settings, as PAPPL
// resolved them against the printer's defaults, in the PPD's own words
// ("PageSize=A4 InputSlot=Tray1 Duplex=DuplexNoTumble TonerSave=Weak ...").
// `printerDefaults` are the printer's "name-default" attributes: a vendor
// attribute the job does not give takes the default an administrator set in
// the web interface (PAPPL passes only the job's own values). number-up and
// presentation-direction-number-up set the same N-up as pages-per-side and
// pages-per-side-order, which win when a job gives both.
std::string filterOptionString(const PrinterCapabilities& caps, const pappl_pr_options_t& options,
                               const JobRequest& request, ipp_t* printerDefaults);

// The layout settings that size each page themselves (N-up, booklet,
// poster, zoom or fit to page, from the job or the printer's defaults):
// print-scaling then leaves the pages to them.
bool layoutSizesPages(const PrinterCapabilities& caps, const pappl_pr_options_t& options,
                      ipp_t* printerDefaults);

// The job's vendor attributes whose values the printer does not have, as
// "name=value"; the job prints with the printer's default for each instead.
std::vector<std::string> unsupportedVendorValues(const PrinterCapabilities& caps,
                                                 const pappl_pr_options_t& options);

// CUPS offers the printer's own booklet as the standard finishing
// "booklet-maker" (finishings 13, or a finishings-col whose
// finishing-template is "booklet-maker"): its PPDs show it as "Booklet".
// True when `finishings` or `finishingsCol` (either may be null) asks for it.
bool finishingsAskForBooklet(ipp_attribute_t* finishings, ipp_attribute_t* finishingsCol);

// A job whose finishings ask for a booklet and that does not name the
// "booklet" vendor attribute itself prints the filter's booklet (folded,
// two-sided): "booklet=true" joins the job's vendor values.
void applyBookletFinishing(pappl_pr_options_t& options, ipp_attribute_t* finishings,
                           ipp_attribute_t* finishingsCol);
