#pragma once

#include <string>
#include <vector>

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
