/*
 * Translates a printer's PPD file into IPP terms and back. PrinterCapabilities::load reads the PPD
 * through PPDReader and keeps each usable choice as a pair of IPP keyword and PPD keyword, along
 * with the sizes, margins and vendor options the filter understands. fillDriverData and
 * capabilityAttributes publish those capabilities to PAPPL. At job time, filterOptionString runs
 * the pairs the other way, turning the job's IPP options into the "Name=Value" string the filter
 * reads. load must succeed before the other calls, and the driver data keeps pointers into the
 * capabilities' strings, so those capabilities must outlive it unchanged.
 */
#include "printerapp/driver/IppMapping.h"

#include <cups/cups.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <utility>

#include "job/MediaTables.h"
#include "job/PPDReader.h"

namespace {

// The page and margin tables are read as pixels at this density; PWG sizes are in hundredths of a
// millimetre, 2540 to the inch.
constexpr double kPixelsPerInch = 600.0;
constexpr double kHmmPerInch = 2540.0;

// Rounds to the nearest hundredth of a millimetre: 4960 pixels is 4960 * 2540 / 600 = 20997.33,
// which becomes 20997.
int pixelsToHmm(int pixels) {
    return static_cast<int>(pixels * kHmmPerInch / kPixelsPerInch + 0.5);
}

// Rounds half up to a whole millimetre by integer division: 20997 gives 21047 / 100 * 100 = 21000,
// and 20949 gives 20900.
int roundToMm(int hmm) {
    return (hmm + 50) / 100 * 100;
}

// Each byte goes through unsigned char so that std::tolower stays defined for bytes above 127;
// only ASCII letters change.
std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// An IPP keyword for a PPD choice: a fixed name where IPP has one, else the
// lower-case PPD keyword.
std::string ippKeyword(const std::map<std::string, std::string>& known, const std::string& ppd) {
    // Lookup is by the exact, case-sensitive PPD keyword. For example "Tray2" becomes "tray-2",
    // while a keyword missing from the table, such as "Upper", becomes "upper".
    auto it = known.find(ppd);
    return it != known.end() ? it->second : lowercase(ppd);
}

const std::map<std::string, std::string> kSourceNames = {{"Auto", "auto"},
                                                         {"Manual", "manual"},
                                                         {"Tray1", "tray-1"},
                                                         {"Tray2", "tray-2"},
                                                         {"Tray3", "tray-3"}};

const std::map<std::string, std::string> kTypeNames = {{"Plain", "stationery"},
                                                       {"Thick", "stationery-heavyweight"},
                                                       {"Thin", "stationery-lightweight"},
                                                       {"Transparency", "transparency"},
                                                       {"Bond", "bond"},
                                                       {"Color", "stationery-colored"},
                                                       {"Card", "cardstock"},
                                                       {"Labels", "labels"},
                                                       {"Preprinted", "stationery-preprinted"},
                                                       {"Cotton", "stationery-cotton"},
                                                       {"Archive", "stationery-archival"},
                                                       {"Recycled", "stationery-recycled"},
                                                       {"Envelope", "envelope"}};

const std::map<std::string, std::string> kBinNames = {{"Standard", "face-down"},
                                                      {"Auto", "auto"},
                                                      {"Des1", "tray-1"},
                                                      {"Des2", "tray-2"},
                                                      {"Des3", "tray-3"}};

// Unlike the other tables, this one has no lower-case fallback: the Duplex translation in load
// returns an empty string for any other choice, so readChoices drops it.
const std::map<std::string, std::string> kSidesNames = {{"None", "one-sided"},
                                                        {"DuplexNoTumble", "two-sided-long-edge"},
                                                        {"DuplexTumble", "two-sided-short-edge"}};

// The N-up reading orders, named as IPP's presentation-direction-number-up names them.
const std::map<std::string, std::string> kLayoutNames = {
    {"LeftToRightTopToBottom", "toright-tobottom"}, {"LeftToRightBottomToTop", "toright-totop"},
    {"RightToLeftTopToBottom", "toleft-tobottom"},  {"RightToLeftBottomToTop", "toleft-totop"},
    {"TopToBottomLeftToRight", "tobottom-toright"}, {"TopToBottomRightToLeft", "tobottom-toleft"},
    {"BottomToTopLeftToRight", "totop-toright"},    {"BottomToTopRightToLeft", "totop-toleft"}};

const std::map<std::string, std::string> kBindingNames = {{"Left", "left"}, {"Right", "right"}};

// Linear search that returns the first option with that name, or null when the PPD has none.
const Option* findOption(const OptionList& options, const std::string& name) {
    for (const Option& option : options) {
        if (option.name == name) {
            return &option;
        }
    }
    return nullptr;
}

// Choices of a PPD option, translated with `translate`; the default goes to `defaultIpp`.
template <typename Translate>
bool readChoices(const OptionList& options, const std::string& name, Translate translate,
                 std::vector<PpdChoice>& choices, std::string& defaultIpp, std::string& error) {
    // The size limit counts the raw PPD choices, before untranslatable ones are dropped. `choices`
    // and `defaultIpp` are cleared only after both checks pass, so an early error leaves the
    // caller's values as they were.
    const Option* option = findOption(options, name);
    if (!option || option->choices.empty()) {
        error = "the PPD file has no choices for " + name;
        return false;
    }
    if (option->choices.size() > PrinterCapabilities::kMaxChoices) {
        error = "the PPD file has more than " + std::to_string(PrinterCapabilities::kMaxChoices) +
                " choices for " + name;
        return false;
    }
    choices.clear();
    defaultIpp.clear();
    for (const std::string& ppd : option->choices) {
        PpdChoice choice{translate(ppd), ppd};
        // An empty translation marks a choice the driver cannot express, such as a non-numeric
        // count for an integer option, and that choice is left out.
        if (choice.ipp.empty()) {
            continue;
        }
        // The default is matched on the PPD keyword, so it is found only when the PPD's own
        // default survived translation.
        if (ppd == option->value) {
            defaultIpp = choice.ipp;
        }
        choices.push_back(std::move(choice));
    }
    if (choices.empty()) {
        error = "the PPD file has no usable choices for " + name;
        return false;
    }
    // When the PPD default was dropped or missing, the first kept choice becomes the default.
    // Output is therefore never empty on success.
    if (defaultIpp.empty()) {
        defaultIpp = choices.front().ipp;
    }
    return true;
}

// Returns an empty string when the option is absent, so callers comparing against "True" or "Auto"
// read an absent option as off.
std::string ppdDefault(const OptionList& options, const std::string& name) {
    const Option* option = findOption(options, name);
    return option ? option->value : std::string();
}

// Accepts one to five ASCII digits, so the later atoi calls cannot overflow: "99999" passes, while
// "100000", "-1" and "Auto" do not.
bool isNumber(const std::string& text) {
    return !text.empty() && text.size() < 6 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Each PageSize keyword that the page tables know becomes one IPP media entry with a PWG name and
// PWG dimensions. The PPD keyword is kept so that pageSizeOption can map the size back.
bool readMedia(const OptionList& options, PrinterCapabilities& caps, std::string& error) {
    const Option* pageSize = findOption(options, "PageSize");
    if (!pageSize || pageSize->choices.empty()) {
        error = "the PPD file has no page sizes";
        return false;
    }
    for (const std::string& keyword : pageSize->choices) {
        PageSize size;
        if (!findByName(gPageSizeNameTable, keyword, size) || size == PageSize::Custom) {
            continue;  // a size the filter cannot print
        }
        const PageArea& area = gPageSizeAreaTable.at(size);
        MediaSize media;
        media.ppd = keyword;
        media.widthHmm = pixelsToHmm(area.width);
        media.lengthHmm = pixelsToHmm(area.height);
        // A standard PWG size that matches the computed dimensions supplies both its name and its
        // exact dimensions. "custom_" results are not taken as standard names.
        pwg_media_t* known = pwgMediaForSize(media.widthHmm, media.lengthHmm);
        if (known && known->pwg && std::string(known->pwg).rfind("custom_", 0) != 0) {
            media.pwg = known->pwg;
            media.widthHmm = known->width;
            media.lengthHmm = known->length;
        } else {
            // The PPD gives these sizes in whole millimetres; the pixel table rounds.
            media.widthHmm = roundToMm(media.widthHmm);
            media.lengthHmm = roundToMm(media.lengthHmm);
            // A size with no standard name gets a name of its own. For example, a keyword "Xyz"
            // measuring 9998 x 14997 becomes 10000 x 15000 under "om_xyz_100x150mm".
            char name[128];
            pwgFormatSizeName(name, sizeof(name), "om", lowercase(keyword).c_str(), media.widthHmm,
                              media.lengthHmm, "mm");
            media.pwg = name;
        }
        // The long-edge-feed variants are the same sheet: one IPP media name each.
        bool seen = std::any_of(caps.media.begin(), caps.media.end(),
                                [&](const MediaSize& m) { return m.pwg == media.pwg; });
        // The first keyword to produce a PWG name keeps it. If the PPD default is a later variant
        // with the same name, no default is set here, and the first size becomes the default
        // below.
        if (!seen) {
            if (keyword == pageSize->value) {
                caps.defaultMedia = media.pwg;
            }
            caps.media.push_back(std::move(media));
        }
    }
    // Every PageSize choice was either Custom or unknown to the page tables.
    if (caps.media.empty()) {
        error = "the PPD file has no page size the filter knows";
        return false;
    }
    if (caps.defaultMedia.empty()) {
        caps.defaultMedia = caps.media.front().pwg;
    }
    return true;
}

// The custom-size range: the smallest minimum and largest maximum of any
// paper source the PPD gives limits for.
void readCustomRange(PrinterCapabilities& caps) {
    // The minimum starts at a sentinel and ignores zero entries, since a source without limits
    // would otherwise pull it to zero. If no source gives a minimum, the sentinel exceeds every
    // maximum and no range is set. In that case the custom fields keep the values of the reset in
    // load, and fillDriverData offers custom sizes only when customMaxWidthHmm is positive.
    PageArea min{1000000, 1000000}, max{0, 0};
    for (const auto& [source, area] : gMinCustomPageAreaTable) {
        if (area.width > 0 && area.width < min.width) min.width = area.width;
        if (area.height > 0 && area.height < min.height) min.height = area.height;
    }
    for (const auto& [source, area] : gMaxCustomPageAreaTable) {
        if (area.width > max.width) max.width = area.width;
        if (area.height > max.height) max.height = area.height;
    }
    if (max.width > 0 && max.height > 0 && min.width <= max.width && min.height <= max.height) {
        caps.customMinWidthHmm = roundToMm(pixelsToHmm(min.width));
        caps.customMinLengthHmm = roundToMm(pixelsToHmm(min.height));
        caps.customMaxWidthHmm = roundToMm(pixelsToHmm(max.width));
        caps.customMaxLengthHmm = roundToMm(pixelsToHmm(max.height));
    }
}

VendorOption booleanOption(const OptionList& options, const std::string& name,
                           const std::string& ppdOption) {
    // IPP "false"/"true" map to the PPD's "False"/"True". The default is true only when the PPD
    // default is exactly "True", so an absent option defaults to false.
    VendorOption vendor;
    vendor.name = name;
    vendor.ppdOption = ppdOption;
    vendor.syntax = VendorOption::Syntax::Boolean;
    vendor.choices = {{"false", "False"}, {"true", "True"}};
    vendor.defaultValue = ppdDefault(options, ppdOption) == "True" ? "true" : "false";
    return vendor;
}

bool readVendorOptions(const OptionList& options, PrinterCapabilities& caps, std::string& error) {
    // Options are appended in a fixed order. filterOptionString writes them in this order, so
    // fit-to-page comes after zoom, and PAPPL_MAX_VENDOR cuts off the later ones. A failing
    // readChoices returns false and leaves the options appended so far in place.
    auto& out = caps.vendorOptions;

    VendorOption toner;
    toner.name = "toner-save";
    toner.ppdOption = "TonerSave";
    if (!readChoices(options, "TonerSave", lowercase, toner.choices, toner.defaultValue, error)) {
        return false;
    }
    out.push_back(toner);

    // 1 page per side is N-up switched off.
    VendorOption perSide;
    perSide.name = "pages-per-side";
    perSide.ppdOption = "PagesPerSide";
    perSide.syntax = VendorOption::Syntax::Integer;
    // Keeps numeric choices as they are and drops the rest, such as "Auto", which readChoices then
    // skips.
    auto number = [](const std::string& ppd) { return isNumber(ppd) ? ppd : std::string(); };
    if (!readChoices(options, "PagesPerSide", number, perSide.choices, perSide.defaultValue,
                     error)) {
        return false;
    }
    // The default becomes "1" unless N-up is switched on in the PPD, whatever PagesPerSide's own
    // default is.
    if (ppdDefault(options, "NUpEnabled") != "True") {
        perSide.defaultValue = "1";
    }
    out.push_back(perSide);

    VendorOption order;
    order.name = "pages-per-side-order";
    order.ppdOption = "Layout";
    auto layout = [](const std::string& ppd) { return ippKeyword(kLayoutNames, ppd); };
    if (!readChoices(options, "Layout", layout, order.choices, order.defaultValue, error)) {
        return false;
    }
    out.push_back(order);

    // The standard names of the same N-up, which IPP clients show as "pages
    // per sheet" and its direction.
    VendorOption numberUp = perSide;
    // The alias copies the choices, syntax and PPD option of pages-per-side. sameAs tells
    // filterOptionString to skip it and tells vendorValue to consult it.
    numberUp.name = "number-up";
    numberUp.sameAs = perSide.name;
    numberUp.defaultValue = "1";
    out.push_back(numberUp);
    VendorOption direction = order;
    direction.name = "presentation-direction-number-up";
    direction.sameAs = order.name;
    out.push_back(direction);

    out.push_back(booleanOption(options, "booklet", "BookletEnabled"));

    VendorOption binding;
    binding.name = "booklet-binding-edge";
    binding.ppdOption = "BindingDirection";
    auto edge = [](const std::string& ppd) { return ippKeyword(kBindingNames, ppd); };
    if (!readChoices(options, "BindingDirection", edge, binding.choices, binding.defaultValue,
                     error)) {
        return false;
    }
    out.push_back(binding);

    // 1 piece is a normal print; any other count is a poster of that many sheets.
    VendorOption poster;
    poster.name = "poster-pieces";
    poster.ppdOption = "PagesPerPoster";
    poster.syntax = VendorOption::Syntax::Integer;
    if (!readChoices(options, "PagesPerPoster", number, poster.choices, poster.defaultValue,
                     error)) {
        return false;
    }
    // "1" is put first so that the off state is a listed choice; addVendorOption writes
    // PosterEnabled=False for it. The default is "1" unless posters are on in the PPD.
    poster.choices.insert(poster.choices.begin(), PpdChoice{"1", "1"});
    if (ppdDefault(options, "PosterEnabled") != "True") {
        poster.defaultValue = "1";
    }
    out.push_back(poster);

    out.push_back(booleanOption(options, "flip-horizontal", "FlipHorizontal"));
    out.push_back(booleanOption(options, "skip-blank-pages", "SkipBlankPages"));

    // Zoom in percent; "Fit to Page" is its own switch.
    VendorOption zoom;
    zoom.name = "zoom";
    zoom.ppdOption = "Zoom";
    zoom.syntax = VendorOption::Syntax::Integer;
    // The readChoices default is kept apart because it is used only when the PPD's Zoom default is
    // a number. A default such as "Auto" belongs to fit-to-page, and zoom then defaults to 100.
    std::string zoomDefault;
    if (!readChoices(options, "Zoom", number, zoom.choices, zoomDefault, error)) {
        return false;
    }
    zoom.defaultValue = isNumber(ppdDefault(options, "Zoom")) ? zoomDefault : "100";
    out.push_back(zoom);

    VendorOption fit = booleanOption(options, "fit-to-page", "Zoom");
    // Both switches write the PPD option Zoom. "false" maps to an empty PPD choice, so nothing is
    // written for it; "true" writes Zoom=Auto.
    fit.choices = {{"false", ""}, {"true", "Auto"}};
    fit.defaultValue = ppdDefault(options, "Zoom") == "Auto" ? "true" : "false";
    out.push_back(fit);
    return true;
}

}  // namespace

// Returns an empty string when no choice has that IPP value. add() then writes nothing for that
// option.
std::string ppdChoiceFor(const std::vector<PpdChoice>& choices, const std::string& ipp) {
    for (const PpdChoice& choice : choices) {
        if (choice.ipp == ipp) {
            return choice.ppd;
        }
    }
    return {};
}

// Any value other than the two two-sided ones becomes "one-sided".
const char* sidesKeyword(pappl_sides_t sides) {
    switch (sides) {
        case PAPPL_SIDES_TWO_SIDED_LONG_EDGE:
            return "two-sided-long-edge";
        case PAPPL_SIDES_TWO_SIDED_SHORT_EDGE:
            return "two-sided-short-edge";
        default:
            return "one-sided";
    }
}

bool PrinterCapabilities::load(const std::string& ppdPath, std::string& error) {
    // The file is opened at its end so that tellg gives its size, which is checked before any
    // parsing. seekg(0) then returns to the start for the reader.
    std::ifstream file(ppdPath, std::ios::binary | std::ios::ate);
    if (!file) {
        error = "cannot open the PPD file " + ppdPath;
        return false;
    }
    if (static_cast<long long>(file.tellg()) > PPDReader::kMaxFileBytes) {
        error = "the PPD file " + ppdPath + " is larger than " +
                std::to_string(PPDReader::kMaxFileBytes) + " bytes";
        return false;
    }
    file.seekg(0);
    PPDReader reader;
    reader.read(file);
    const OptionList& options = reader.options;

    *this = PrinterCapabilities();
    // Each pair of opposite edges takes the wider margin, so both edges of a pair are reported
    // alike.
    marginLeftRightHmm = pixelsToHmm(std::max(reader.margin.left, reader.margin.right));
    marginBottomTopHmm = pixelsToHmm(std::max(reader.margin.top, reader.margin.bottom));
    if (!readMedia(options, *this, error)) {
        return false;
    }
    readCustomRange(*this);

    auto source = [](const std::string& ppd) { return ippKeyword(kSourceNames, ppd); };
    auto type = [](const std::string& ppd) { return ippKeyword(kTypeNames, ppd); };
    auto bin = [](const std::string& ppd) { return ippKeyword(kBinNames, ppd); };
    auto side = [](const std::string& ppd) {
        auto it = kSidesNames.find(ppd);
        return it != kSidesNames.end() ? it->second : std::string();
    };
    // Accepts only "600dpi" and "1200dpi". "600x600dpi" scans its unit as "x600dpi" and is
    // dropped, as is any other density.
    auto dpi = [](const std::string& ppd) {
        int value = 0;
        char unit[8] = "";
        if (std::sscanf(ppd.c_str(), "%d%7s", &value, unit) == 2 && std::string(unit) == "dpi" &&
            (value == 600 || value == 1200)) {
            return std::to_string(value);
        }
        return std::string();
    };
    // Short-circuits, so `error` holds the reason from the first list that fails.
    return readChoices(options, "InputSlot", source, sources, defaultSource, error) &&
           readChoices(options, "MediaType", type, types, defaultType, error) &&
           readChoices(options, "MediaDestination", bin, bins, defaultBin, error) &&
           readChoices(options, "Duplex", side, sides, defaultSides, error) &&
           readChoices(options, "Resolution", dpi, resolutions, defaultResolution, error) &&
           readVendorOptions(options, *this, error);
}

const MediaSize* PrinterCapabilities::findMedia(const std::string& pwg) const {
    for (const MediaSize& size : media) {
        if (size.pwg == pwg) {
            return &size;
        }
    }
    return nullptr;
}

const VendorOption* PrinterCapabilities::findVendorOption(const std::string& name) const {
    for (const VendorOption& option : vendorOptions) {
        if (option.name == name) {
            return &option;
        }
    }
    return nullptr;
}

// Normal, and any quality that is neither draft nor high, gets the normal density.
int QualityLadder::dpiFor(ipp_quality_t quality) const {
    switch (quality) {
        case IPP_QUALITY_DRAFT:
            return draftDpi;
        case IPP_QUALITY_HIGH:
            return highDpi;
        default:
            return normalDpi;
    }
}

// Draft is offered when it prints at a different density or saves toner, and high when its density
// differs. With resolutions 600 and 1200, a default of 600 and no toner saving, the result is
// "normal" and "high".
std::vector<std::string> QualityLadder::offered() const {
    std::vector<std::string> qualities;
    if (draftDpi != normalDpi || !draftTonerSave.empty()) qualities.emplace_back("draft");
    qualities.emplace_back("normal");
    if (highDpi != normalDpi) qualities.emplace_back("high");
    return qualities;
}

// With no resolutions, the ladder keeps the values QualityLadder gives it. The IPP values are the
// digit strings the dpi translation in load produced, so atoi reads them directly.
QualityLadder qualityLadder(const PrinterCapabilities& caps) {
    QualityLadder ladder;
    if (caps.resolutions.empty()) return ladder;
    std::vector<int> dpis;
    for (const PpdChoice& resolution : caps.resolutions) {
        dpis.push_back(std::atoi(resolution.ipp.c_str()));
    }
    ladder.draftDpi = *std::min_element(dpis.begin(), dpis.end());
    ladder.highDpi = *std::max_element(dpis.begin(), dpis.end());
    ladder.normalDpi = std::atoi(caps.defaultResolution.c_str());
    // A default that does not parse as a positive number falls back to the lowest density.
    if (ladder.normalDpi <= 0) ladder.normalDpi = ladder.draftDpi;
    // The PPD lists toner saving from off to strongest.
    if (const VendorOption* toner = caps.findVendorOption("toner-save")) {
        // Draft saves toner only when there is more than one setting and the strongest, the last
        // choice, is not already the default. For example, choices "off" and "on" with default
        // "off" give "on".
        if (toner->choices.size() > 1 && toner->choices.back().ipp != toner->defaultValue) {
            ladder.draftTonerSave = toner->choices.back().ipp;
        }
    }
    return ladder;
}

// ---- PPD capabilities to PAPPL driver data and attributes

namespace {

// snprintf cuts values longer than the field and always terminates them.
void copyName(char* destination, size_t size, const std::string& value) {
    std::snprintf(destination, size, "%s", value.c_str());
}

void fillMediaCol(pappl_media_col_t& col, const PrinterCapabilities& caps, const MediaSize& size,
                  const std::string& source) {
    // The collection is zeroed first, so fields not set here stay empty. The type is always the
    // PPD's default media type.
    col = pappl_media_col_t();
    col.bottom_margin = col.top_margin = caps.marginBottomTopHmm;
    col.left_margin = col.right_margin = caps.marginLeftRightHmm;
    col.size_width = size.widthHmm;
    col.size_length = size.lengthHmm;
    copyName(col.size_name, sizeof(col.size_name), size.pwg);
    copyName(col.source, sizeof(col.source), source);
    copyName(col.type, sizeof(col.type), caps.defaultType);
}

constexpr const char* kAutoSource = "auto";

// Returns 0 when the value is absent, so the first choice stands in as the default.
int indexOf(const std::vector<PpdChoice>& choices, const std::string& ipp) {
    for (size_t i = 0; i < choices.size(); ++i) {
        if (choices[i].ipp == ipp) return static_cast<int>(i);
    }
    return 0;
}

// Vendor attributes: "name-supported" and "name-default" in the driver's attributes.
void addVendorAttributes(ipp_t* attributes, const VendorOption& option) {
    // Integer values come from atoi on the IPP values, which isNumber limits to short digit
    // strings. The keyword pointers refer to option.choices, which live through these calls.
    const std::string supported = option.name + "-supported";
    const std::string defaults = option.name + "-default";
    std::vector<const char*> keywords;
    std::vector<int> integers;
    for (const PpdChoice& choice : option.choices) {
        keywords.push_back(choice.ipp.c_str());
        integers.push_back(std::atoi(choice.ipp.c_str()));
    }
    switch (option.syntax) {
        case VendorOption::Syntax::Boolean:
            // A boolean option is advertised with a single true value, and its default is true
            // only for the exact string "true".
            ippAddBoolean(attributes, IPP_TAG_PRINTER, supported.c_str(), 1);
            ippAddBoolean(attributes, IPP_TAG_PRINTER, defaults.c_str(),
                          option.defaultValue == "true");
            break;
        case VendorOption::Syntax::Integer:
            ippAddIntegers(attributes, IPP_TAG_PRINTER, IPP_TAG_INTEGER, supported.c_str(),
                           static_cast<int>(integers.size()), integers.data());
            ippAddInteger(attributes, IPP_TAG_PRINTER, IPP_TAG_INTEGER, defaults.c_str(),
                          std::atoi(option.defaultValue.c_str()));
            break;
        case VendorOption::Syntax::Keyword:
            ippAddStrings(attributes, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, supported.c_str(),
                          static_cast<int>(keywords.size()), nullptr, keywords.data());
            ippAddString(attributes, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, defaults.c_str(), nullptr,
                         option.defaultValue.c_str());
            break;
    }
}

// The filter's booklet as the finishing template "booklet-maker", which both
// PPD generators of CUPS offer (cupsFinishingTemplate) and CUPS sends as
// finishings-col; no CUPS filter imposes pages for it, unlike the option
// "Booklet" that finishings 13 would give. PAPPL 1.3.1 writes its own
// finishing templates under the misspelt "finishing-col-..." names and keeps
// finishings-supported to punch, staple and trim, so the standard names are
// the driver's to give.
void addBookletFinishing(ipp_t* attributes) {
    // The list offers "none" and "booklet-maker", and "none" is the default. applyBookletFinishing
    // turns a request for "booklet-maker" into the vendor option booklet.
    ipp_t* templates[2] = {ippNew(), ippNew()};
    ippAddString(templates[0], IPP_TAG_ZERO, IPP_TAG_KEYWORD, "finishing-template", nullptr,
                 "none");
    ippAddString(templates[1], IPP_TAG_ZERO, IPP_TAG_KEYWORD, "finishing-template", nullptr,
                 "booklet-maker");
    ippAddCollections(attributes, IPP_TAG_PRINTER, "finishings-col-database", 2,
                      const_cast<const ipp_t**>(templates));
    ippAddCollection(attributes, IPP_TAG_PRINTER, "finishings-col-default", templates[0]);
    ippAddString(attributes, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "finishings-col-supported", nullptr,
                 "finishing-template");
    // Each template is released with ippDelete once both attributes have been added from it.
    for (ipp_t* finishing : templates) ippDelete(finishing);
}

}  // namespace

ipp_t* capabilityAttributes(const PrinterCapabilities& caps) {
    // Returns a new attribute set. Only the first PAPPL_MAX_VENDOR options get attributes, the
    // same ones fillDriverData names, so each named vendor option has its supported and default
    // pair.
    ipp_t* attributes = ippNew();
    int vendorCount = 0;
    for (const VendorOption& option : caps.vendorOptions) {
        if (vendorCount++ < PAPPL_MAX_VENDOR) addVendorAttributes(attributes, option);
    }
    // No colour management: one rendering intent.
    ippAddString(attributes, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-default",
                 nullptr, "auto");
    ippAddString(attributes, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-supported",
                 nullptr, "auto");
    ippAddBoolean(attributes, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
    addBookletFinishing(attributes);
    // PDF jobs with a document password are not taken: say so, as IPP
    // Everywhere asks of a printer that prints PDF.
    ippAddInteger(attributes, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "document-password-supported", 0);
    return attributes;
}

void fillDriverData(const PrinterCapabilities& caps, pappl_pr_driver_data_t& data) {
    // The data keeps pointers into the strings of `caps` for media, sources, types, bins and
    // vendor names, so `caps` must stay alive and unchanged while PAPPL uses it. Printing is
    // monochrome only, and every raster is asked for as 8-bit black.
    pappl_pr_driver_data_t* d = &data;
    d->kind = PAPPL_KIND_DOCUMENT;
    d->orient_default = IPP_ORIENT_PORTRAIT;
    d->color_supported =
        static_cast<pappl_color_mode_t>(PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_MONOCHROME);
    d->color_default = PAPPL_COLOR_MODE_MONOCHROME;
    d->content_default = PAPPL_CONTENT_AUTO;
    d->quality_default = IPP_QUALITY_NORMAL;
    d->scaling_default = PAPPL_SCALING_AUTO;
    d->raster_types = static_cast<pappl_raster_type_t>(PAPPL_PWG_RASTER_TYPE_BLACK_8 |
                                                       PAPPL_PWG_RASTER_TYPE_SGRAY_8);
    d->force_raster_type = PAPPL_PWG_RASTER_TYPE_BLACK_8;
    d->identify_supported = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
    d->identify_default = PAPPL_IDENTIFY_ACTIONS_DISPLAY;

    // Sides
    d->sides_supported = PAPPL_SIDES_ONE_SIDED;
    // Starts with one-sided and adds each two-sided mode the PPD's Duplex choices name.
    for (const PpdChoice& side : caps.sides) {
        if (side.ipp == "two-sided-long-edge") {
            d->sides_supported =
                static_cast<pappl_sides_t>(d->sides_supported | PAPPL_SIDES_TWO_SIDED_LONG_EDGE);
        } else if (side.ipp == "two-sided-short-edge") {
            d->sides_supported =
                static_cast<pappl_sides_t>(d->sides_supported | PAPPL_SIDES_TWO_SIDED_SHORT_EDGE);
        }
    }
    // The filter turns back sides itself: PAPPL sends every side upright.
    d->duplex =
        d->sides_supported == PAPPL_SIDES_ONE_SIDED ? PAPPL_DUPLEX_NONE : PAPPL_DUPLEX_NORMAL;
    d->sides_default = caps.defaultSides == "two-sided-long-edge" ? PAPPL_SIDES_TWO_SIDED_LONG_EDGE
                       : caps.defaultSides == "two-sided-short-edge"
                           ? PAPPL_SIDES_TWO_SIDED_SHORT_EDGE
                           : PAPPL_SIDES_ONE_SIDED;

    // Each resolution once; the app picks the one of each quality itself.
    const QualityLadder quality = qualityLadder(caps);
    d->num_resolution = 0;
    // A density is skipped only when it equals the one listed just before it. Draft 600, normal
    // 600 and high 1200 give [600, 1200]; a single resolution gives one entry.
    for (int dpi : {quality.draftDpi, quality.normalDpi, quality.highDpi}) {
        if (d->num_resolution > 0 && d->x_resolution[d->num_resolution - 1] == dpi) continue;
        d->x_resolution[d->num_resolution] = d->y_resolution[d->num_resolution] = dpi;
        ++d->num_resolution;
    }
    d->x_default = d->y_default = quality.normalDpi;

    // Media
    d->borderless = false;
    d->left_right = caps.marginLeftRightHmm;
    d->bottom_top = caps.marginBottomTopHmm;
    d->num_media = 0;
    for (const MediaSize& size : caps.media) {
        // Two slots are kept free for the custom minimum and maximum added below; sizes beyond
        // that are not listed.
        if (d->num_media < PAPPL_MAX_MEDIA - 2) {
            d->media[d->num_media++] = size.pwg.c_str();
        }
    }
    // The names must outlive this call, since d->media keeps only pointers to them. Every call
    // shares these two strings.
    static std::string customMin, customMax;
    if (caps.customMaxWidthHmm > 0) {
        char name[128];
        pwgFormatSizeName(name, sizeof(name), "custom", "min", caps.customMinWidthHmm,
                          caps.customMinLengthHmm, nullptr);
        customMin = name;
        pwgFormatSizeName(name, sizeof(name), "custom", "max", caps.customMaxWidthHmm,
                          caps.customMaxLengthHmm, nullptr);
        customMax = name;
        d->media[d->num_media++] = customMin.c_str();
        d->media[d->num_media++] = customMax.c_str();
    }
    // After a successful load, readMedia has always set defaultMedia to a listed size, so this
    // lookup finds it.
    const MediaSize* defaultSize = caps.findMedia(caps.defaultMedia);
    fillMediaCol(d->media_default, caps, *defaultSize, caps.defaultSource);

    // PAPPL adds "auto" to the sources itself; a job that names no source
    // prints from the default one (see JobRequest::source).
    d->num_source = 0;
    // Every listed tray reports the default size as loaded, with each tray's own source name.
    for (const PpdChoice& source : caps.sources) {
        if (source.ipp == kAutoSource) continue;
        if (d->num_source < PAPPL_MAX_SOURCE) {
            fillMediaCol(d->media_ready[d->num_source], caps, *defaultSize, source.ipp);
            d->source[d->num_source++] = source.ipp.c_str();
        }
    }
    d->num_type = 0;
    for (const PpdChoice& type : caps.types) {
        if (d->num_type < PAPPL_MAX_TYPE) d->type[d->num_type++] = type.ipp.c_str();
    }
    d->num_bin = 0;
    for (const PpdChoice& bin : caps.bins) {
        if (d->num_bin < PAPPL_MAX_BIN) d->bin[d->num_bin++] = bin.ipp.c_str();
    }
    // A default bin that is not listed gives index 0, the first bin.
    d->bin_default = indexOf(caps.bins, caps.defaultBin);

    // Layout and toner settings
    d->num_vendor = 0;
    // Capped like capabilityAttributes, so the names listed here are the options that got
    // attributes.
    for (const VendorOption& option : caps.vendorOptions) {
        if (d->num_vendor < PAPPL_MAX_VENDOR) d->vendor[d->num_vendor++] = option.name.c_str();
    }
}

// ---- IPP job attributes to the filter's options

namespace {

// An empty value writes nothing, so options without a PPD match drop out. Pairs are joined by
// single spaces: "A=1", then "A=1 B=2".
void add(std::string& out, const std::string& name, const std::string& value) {
    if (value.empty()) {
        return;
    }
    if (!out.empty()) {
        out += ' ';
    }
    out += name + "=" + value;
}

// A listed PWG size maps back to its PPD keyword. Any other size is written in millimetres with
// two decimals, so 10000 x 15000 becomes "Custom.100.00x150.00mm".
std::string pageSizeOption(const PrinterCapabilities& caps, const pappl_media_col_t& media) {
    if (const MediaSize* size = caps.findMedia(media.size_name)) {
        return size->ppd;
    }
    // Any other size is a custom one; the filter checks it against its limits.
    char custom[64];
    std::snprintf(custom, sizeof(custom), "Custom.%.2fx%.2fmm", media.size_width / 100.0,
                  media.size_length / 100.0);
    return custom;
}

// Only the three turned orientations are named; everything else, including none, is portrait.
std::string orientationChoice(ipp_orient_t orientation) {
    switch (orientation) {
        case IPP_ORIENT_LANDSCAPE:
            return "Landscape";
        case IPP_ORIENT_REVERSE_LANDSCAPE:
            return "ReverseLandscape";
        case IPP_ORIENT_REVERSE_PORTRAIT:
            return "ReversePortrait";
        default:
            return "Portrait";
    }
}

// Returns null when the job has no vendor option of that name.
const char* jobValue(const pappl_pr_options_t& options, const std::string& name) {
    return cupsGetOption(name.c_str(), options.num_vendor, options.vendor);
}

// Gives the "-default" attribute as text, cut to 255 characters. It is empty when there is no
// attribute or no attribute set at all.
std::string printerDefault(ipp_t* printerDefaults, const std::string& name) {
    const std::string defaultName = name + "-default";
    ipp_attribute_t* attribute =
        printerDefaults ? ippFindAttribute(printerDefaults, defaultName.c_str(), IPP_TAG_ZERO)
                        : nullptr;
    if (!attribute) return {};
    char text[256];
    ippAttributeString(attribute, text, sizeof(text));
    return text;
}

// A vendor attribute's value: the job's own, else the same setting under its
// standard name, else the default an administrator set (the vendor name's
// first), else the PPD's.
std::string vendorValue(const PrinterCapabilities& caps, const pappl_pr_options_t& options,
                        ipp_t* printerDefaults, const VendorOption& option) {
    // The loop keeps the last option that names this one as its alias. For example, with no job
    // value, an administrator's number-up-default of 4 and pages-per-side-default unset or equal
    // to the PPD default, pages-per-side becomes "4". A pages-per-side-default that differs from
    // the PPD default wins over the alias.
    const VendorOption* standard = nullptr;
    for (const VendorOption& other : caps.vendorOptions) {
        if (other.sameAs == option.name) standard = &other;
    }
    if (const char* value = jobValue(options, option.name)) return value;
    if (standard) {
        if (const char* value = jobValue(options, standard->name)) return value;
    }
    const std::string set = printerDefault(printerDefaults, option.name);
    if (standard && (set.empty() || set == option.defaultValue)) {
        const std::string standardSet = printerDefault(printerDefaults, standard->name);
        if (!standardSet.empty()) return standardSet;
    }
    return set.empty() ? option.defaultValue : set;
}

// The PPD options of one vendor attribute. Pages per side and poster pieces
// also switch their layout on or off; 1 means off.
void addVendorOption(std::string& out, const VendorOption& option, const std::string& value) {
    // An unknown value falls back to the default's PPD choice, except for the two options on Zoom.
    // For those, fit-to-page "false" keeps its empty choice and writes nothing, and a zoom without
    // a listed choice writes no Zoom at all. For example, pages-per-side 4 gives "NUpEnabled=True
    // PagesPerSide=4", and 1 gives only "NUpEnabled=False".
    std::string ppd = ppdChoiceFor(option.choices, value);
    if (ppd.empty() && option.ppdOption != "Zoom") {
        ppd = ppdChoiceFor(option.choices, option.defaultValue);
    }
    if (option.name == "pages-per-side") {
        add(out, "NUpEnabled", ppd == "1" ? "False" : "True");
        if (ppd == "1") return;
    } else if (option.name == "poster-pieces") {
        add(out, "PosterEnabled", ppd == "1" ? "False" : "True");
        if (ppd == "1") return;
    }
    add(out, option.ppdOption, ppd);
}

}  // namespace

std::string filterOptionString(const PrinterCapabilities& caps, const pappl_pr_options_t& options,
                               const JobRequest& request, ipp_t* printerDefaults) {
    // The result starts with "ColorModel=Gray". Every later option whose value has no PPD choice
    // is left out, and the filter then uses its own setting.
    const QualityLadder quality = qualityLadder(caps);
    const bool raster = request.document == JobRequest::Document::Raster;
    std::string out;
    add(out, "ColorModel", "Gray");
    add(out, "PageSize", pageSizeOption(caps, options.media));
    // PAPPL 1.3.1 gives a job without a source the first tray loaded with its
    // size; the printer's default source is what such a job asks for.
    std::string source = request.source;
    // The source is the job's own, then the request's default, then the PPD default.
    if (source.empty()) source = request.defaultSource;
    if (source.empty()) source = caps.defaultSource;
    add(out, "InputSlot", ppdChoiceFor(caps.sources, source));
    add(out, "MediaType", ppdChoiceFor(caps.types, options.media.type));
    add(out, "Duplex", ppdChoiceFor(caps.sides, sidesKeyword(options.sides)));
    add(out, "MediaDestination", ppdChoiceFor(caps.bins, options.output_bin));
    // A raster's resolution is its own; pages are rendered at the quality's.
    const int dpi = raster || request.namesResolution ? options.printer_resolution[0]
                                                      : quality.dpiFor(options.print_quality);
    add(out, "Resolution", ppdChoiceFor(caps.resolutions, std::to_string(dpi)));
    // A raster page is drawn the way it is to be printed, and the app turned
    // the pages of a document it prepared.
    add(out, "DocOrientation",
        orientationChoice(raster || request.turnedByApp ? IPP_ORIENT_PORTRAIT
                                                        : options.orientation_requested));
    // The printer makes the copies; collated unless the job says otherwise.
    if (request.multipleDocumentHandling == "separate-documents-uncollated-copies") {
        add(out, "Collate", "False");
    } else {
        add(out, "Collate", "True");
    }
    // Fit to page comes after zoom so that it wins.
    for (const VendorOption& option : caps.vendorOptions) {
        // Aliases are not written on their own; vendorValue has already folded their values into
        // the option they name.
        if (!option.sameAs.empty()) continue;  // set under the vendor name
        std::string value = vendorValue(caps, options, printerDefaults, option);
        // A draft job saves toner unless it names toner-save itself, even when an administrator
        // set a toner default.
        if (option.name == "toner-save" && options.print_quality == IPP_QUALITY_DRAFT &&
            !quality.draftTonerSave.empty() && !jobValue(options, option.name)) {
            value = quality.draftTonerSave;
        }
        // A zoom from the request replaces the zoom vendor value and suppresses fit-to-page, so
        // only one Zoom is written.
        if (!request.scalingZoom.empty() && option.name == "zoom") {
            add(out, "Zoom", request.scalingZoom);
            continue;
        }
        if (!request.scalingZoom.empty() && option.name == "fit-to-page") continue;
        addVendorOption(out, option, value);
    }
    return out;
}

bool layoutSizesPages(const PrinterCapabilities& caps, const pappl_pr_options_t& options,
                      ipp_t* printerDefaults) {
    // Returns true when a vendor setting changes how pages are laid out: N-up or poster pieces
    // other than 1, booklet on, or a zoom or fit that the job names or that differs from the PPD
    // default. It uses the same value choice as filterOptionString.
    for (const VendorOption& option : caps.vendorOptions) {
        if (!option.sameAs.empty()) continue;
        const std::string value = vendorValue(caps, options, printerDefaults, option);
        const std::string ppd = ppdChoiceFor(option.choices, value);
        if ((option.name == "pages-per-side" || option.name == "poster-pieces") && !ppd.empty() &&
            ppd != "1") {
            return true;
        }
        if (option.name == "booklet" && value == "true") return true;
        // A zoom or fit the job names, or a default an administrator changed.
        if ((option.name == "zoom" || option.name == "fit-to-page") &&
            (jobValue(options, option.name) || value != option.defaultValue)) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> unsupportedVendorValues(const PrinterCapabilities& caps,
                                                 const pappl_pr_options_t& options) {
    // Only names the capabilities know are checked; other vendor names are ignored. A value must
    // equal a listed IPP value exactly, otherwise it is reported as "name=value", for example
    // "zoom=37".
    std::vector<std::string> unsupported;
    for (int i = 0; i < options.num_vendor; ++i) {
        const VendorOption* option = caps.findVendorOption(options.vendor[i].name);
        if (!option) continue;
        const std::string value = options.vendor[i].value;
        const bool known =
            std::any_of(option->choices.begin(), option->choices.end(),
                        [&](const PpdChoice& choice) { return choice.ipp == value; });
        if (!known) unsupported.push_back(option->name + "=" + value);
    }
    return unsupported;
}

bool finishingsAskForBooklet(ipp_attribute_t* finishings, ipp_attribute_t* finishingsCol) {
    // Either form of the request counts: the booklet-maker enum in finishings, or a finishings-col
    // member whose template is "booklet-maker".
    for (int i = 0; i < ippGetCount(finishings); ++i) {
        if (ippGetValueTag(finishings) == IPP_TAG_ENUM &&
            ippGetInteger(finishings, i) == IPP_FINISHINGS_BOOKLET_MAKER) {
            return true;
        }
    }
    for (int i = 0; i < ippGetCount(finishingsCol); ++i) {
        ipp_t* finishing = ippGetCollection(finishingsCol, i);
        const char* finishingTemplate = ippGetString(
            ippFindAttribute(finishing, "finishing-template", IPP_TAG_ZERO), 0, nullptr);
        if (finishingTemplate && std::strcmp(finishingTemplate, "booklet-maker") == 0) return true;
    }
    return false;
}

void applyBookletFinishing(pappl_pr_options_t& options, ipp_attribute_t* finishings,
                           ipp_attribute_t* finishingsCol) {
    // A booklet value the job gives itself, including "false", wins over its finishings.
    // cupsAddOption may reallocate options.vendor and returns the new count.
    if (!finishingsAskForBooklet(finishings, finishingsCol) || jobValue(options, "booklet")) return;
    options.num_vendor = cupsAddOption("booklet", "true", options.num_vendor, &options.vendor);
}
