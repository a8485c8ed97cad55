/*
 * Builds PrinterCapabilities from the filter's PPD file. The file is size-checked, parsed by
 * PPDReader, and its options become tables pairing each IPP value with the PPD choice it stands
 * for. Page sizes come from the job media tables in 600-dpi pixels, are converted to hundredths of
 * a millimetre and are matched to PWG names. Every other table is filled by readChoices, with a
 * translation that returns empty for choices not offered. load stops at the first option that
 * fails and leaves the reason in error; the lookup functions then search the tables linearly.
 */
#include "printerapp/PrinterCapabilities.h"

#include <cups/cups.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <utility>

#include "job/MediaTables.h"
#include "job/PPDReader.h"

namespace {

// The media tables give sizes in pixels at this resolution; an inch is 2540 hundredths of a
// millimetre.
constexpr double kPixelsPerInch = 600.0;
constexpr double kHmmPerInch = 2540.0;

// Rounds to the nearest unit: 4960 pixels is 4960 * 2540 / 600 = 20997.3, giving 20997.
int pixelsToHmm(int pixels) {
    return static_cast<int>(pixels * kHmmPerInch / kPixelsPerInch + 0.5);
}

// Rounds half up to whole millimetres: 20997 becomes (20997 + 50) / 100 * 100 = 21000.
int roundToMm(int hmm) {
    return (hmm + 50) / 100 * 100;
}

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// An IPP keyword for a PPD choice: a fixed name where IPP has one, else the
// lower-case PPD keyword.
std::string ippKeyword(const std::map<std::string, std::string>& known, const std::string& ppd) {
    auto it = known.find(ppd);
    // Keywords missing from the map are lower-cased, so Tray4 becomes tray4.
    return it != known.end() ? it->second : lowercase(ppd);
}

// Only these InputSlot keywords get fixed media-source names; others go through lowercase.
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

// Unlike the other maps, a Duplex choice missing here is dropped by the side translation in load
// rather than lower-cased.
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

// Returns the first option with that name, or null when there is none.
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
    // Fails when the option is absent, has no choices, or has more than kMaxChoices. choices and
    // defaultIpp are cleared only after these checks, so on such a failure they keep their earlier
    // contents.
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
        // A translation that returns empty drops this PPD choice from the IPP side.
        if (choice.ipp.empty()) {
            continue;
        }
        // The PPD default becomes the IPP default only if it survived translation. Otherwise the
        // first kept choice is used.
        if (ppd == option->value) {
            defaultIpp = choice.ipp;
        }
        choices.push_back(std::move(choice));
    }
    if (choices.empty()) {
        error = "the PPD file has no usable choices for " + name;
        return false;
    }
    if (defaultIpp.empty()) {
        defaultIpp = choices.front().ipp;
    }
    return true;
}

// Returns empty when the PPD lacks the option.
std::string ppdDefault(const OptionList& options, const std::string& name) {
    const Option* option = findOption(options, name);
    return option ? option->value : std::string();
}

// Accepts digits only, at most five of them, so the value fits an int. Rejects text such as "Auto"
// and signed numbers.
bool isNumber(const std::string& text) {
    return !text.empty() && text.size() < 6 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool readMedia(const OptionList& options, PrinterCapabilities& caps, std::string& error) {
    const Option* pageSize = findOption(options, "PageSize");
    if (!pageSize || pageSize->choices.empty()) {
        error = "the PPD file has no page sizes";
        return false;
    }
    // Each PageSize choice the media tables know becomes one MediaSize; Custom and unknown
    // keywords are skipped.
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
        // A standard size matching these dimensions gives its PWG name and exact dimensions. A
        // name starting with custom_ from pwgMediaForSize is not used.
        pwg_media_t* known = pwgMediaForSize(media.widthHmm, media.lengthHmm);
        if (known && known->pwg && std::string(known->pwg).rfind("custom_", 0) != 0) {
            media.pwg = known->pwg;
            media.widthHmm = known->width;
            media.lengthHmm = known->length;
        } else {
            // The PPD gives these sizes in whole millimetres; the pixel table rounds.
            media.widthHmm = roundToMm(media.widthHmm);
            media.lengthHmm = roundToMm(media.lengthHmm);
            char name[128];
            // Builds a PWG name from the lower-cased keyword with the "om" prefix and the rounded
            // millimetre size.
            pwgFormatSizeName(name, sizeof(name), "om", lowercase(keyword).c_str(), media.widthHmm,
                              media.lengthHmm, "mm");
            media.pwg = name;
        }
        // The long-edge-feed variants are the same sheet: one IPP media name each.
        bool seen = std::any_of(caps.media.begin(), caps.media.end(),
                                [&](const MediaSize& m) { return m.pwg == media.pwg; });
        if (!seen) {
            // The default is recorded only for the first entry with a PWG name. If the PPD default
            // is a later duplicate, defaultMedia may stay empty and falls back to the first size.
            if (keyword == pageSize->value) {
                caps.defaultMedia = media.pwg;
            }
            caps.media.push_back(std::move(media));
        }
    }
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
    // The minima start far above any table size. A zero minimum width or height is ignored.
    PageArea min{1000000, 1000000}, max{0, 0};
    for (const auto& [source, area] : gMinCustomPageAreaTable) {
        if (area.width > 0 && area.width < min.width) min.width = area.width;
        if (area.height > 0 && area.height < min.height) min.height = area.height;
    }
    for (const auto& [source, area] : gMaxCustomPageAreaTable) {
        if (area.width > max.width) max.width = area.width;
        if (area.height > max.height) max.height = area.height;
    }
    // With no positive maximum, or minima above maxima, the custom fields stay zero, meaning no
    // custom sizes.
    if (max.width > 0 && max.height > 0 && min.width <= max.width && min.height <= max.height) {
        caps.customMinWidthHmm = roundToMm(pixelsToHmm(min.width));
        caps.customMinLengthHmm = roundToMm(pixelsToHmm(min.height));
        caps.customMaxWidthHmm = roundToMm(pixelsToHmm(max.width));
        caps.customMaxLengthHmm = roundToMm(pixelsToHmm(max.height));
    }
}

// Has the fixed choices false/true; the default is true only when the PPD default is exactly True.
VendorOption booleanOption(const OptionList& options, const std::string& name,
                           const std::string& ppdOption) {
    VendorOption vendor;
    vendor.name = name;
    vendor.ppdOption = ppdOption;
    vendor.syntax = VendorOption::Syntax::Boolean;
    vendor.choices = {{"false", "False"}, {"true", "True"}};
    vendor.defaultValue = ppdDefault(options, ppdOption) == "True" ? "true" : "false";
    return vendor;
}

bool readVendorOptions(const OptionList& options, PrinterCapabilities& caps, std::string& error) {
    auto& out = caps.vendorOptions;

    VendorOption toner;
    toner.name = "toner-save";
    toner.ppdOption = "TonerSave";
    // TonerSave choices are lower-cased as IPP keywords, so Weak becomes weak.
    if (!readChoices(options, "TonerSave", lowercase, toner.choices, toner.defaultValue, error)) {
        return false;
    }
    out.push_back(toner);

    // 1 page per side is N-up switched off.
    VendorOption perSide;
    perSide.name = "pages-per-side";
    perSide.ppdOption = "PagesPerSide";
    perSide.syntax = VendorOption::Syntax::Integer;
    // Keeps only plain-number choices, so non-numeric PagesPerSide choices are not offered.
    auto number = [](const std::string& ppd) { return isNumber(ppd) ? ppd : std::string(); };
    if (!readChoices(options, "PagesPerSide", number, perSide.choices, perSide.defaultValue,
                     error)) {
        return false;
    }
    // Unless NUpEnabled defaults to True, the IPP default is 1, which addVendorOption sends as
    // NUpEnabled=False.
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
    // Inserts 1 first as the poster-off value; addVendorOption sends only PosterEnabled=False for
    // it. PosterEnabled decides whether 1 is the default.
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
    std::string zoomDefault;
    // The default from readChoices is used only when the PPD's Zoom default is a number. A
    // non-numeric default such as Auto leaves zoom at 100.
    if (!readChoices(options, "Zoom", number, zoom.choices, zoomDefault, error)) {
        return false;
    }
    zoom.defaultValue = isNumber(ppdDefault(options, "Zoom")) ? zoomDefault : "100";
    out.push_back(zoom);

    VendorOption fit = booleanOption(options, "fit-to-page", "Zoom");
    // Fit-to-page also writes the Zoom option: true sends Zoom=Auto, while false maps to an empty
    // keyword, so nothing is sent and the zoom value stands. It comes after zoom in vendorOptions,
    // so Zoom=Auto is written later in the string.
    fit.choices = {{"false", ""}, {"true", "Auto"}};
    fit.defaultValue = ppdDefault(options, "Zoom") == "Auto" ? "true" : "false";
    out.push_back(fit);
    return true;
}

}  // namespace

// Linear search; the first match wins. Returns empty when the IPP value is not offered.
std::string ppdChoiceFor(const std::vector<PpdChoice>& choices, const std::string& ipp) {
    for (const PpdChoice& choice : choices) {
        if (choice.ipp == ipp) {
            return choice.ppd;
        }
    }
    return {};
}

bool PrinterCapabilities::load(const std::string& ppdPath, std::string& error) {
    // Opened at the end so that tellg gives the file size, and an oversized file is refused before
    // parsing.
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
    // The object was just reset, so nothing from an earlier load remains. The larger of each pair
    // of margins is used for both sides.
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
    // Keeps only "600dpi" and "1200dpi", as 600 and 1200. "300dpi" and "600x1200dpi" are dropped,
    // the latter because the unit then reads "x1200dp".
    auto dpi = [](const std::string& ppd) {
        int value = 0;
        char unit[8] = "";
        if (std::sscanf(ppd.c_str(), "%d%7s", &value, unit) == 2 && std::string(unit) == "dpi" &&
            (value == 600 || value == 1200)) {
            return std::to_string(value);
        }
        return std::string();
    };
    // Evaluated left to right and stops at the first failure, so error names the first failing
    // option and the tables after it stay empty.
    return readChoices(options, "InputSlot", source, sources, defaultSource, error) &&
           readChoices(options, "MediaType", type, types, defaultType, error) &&
           readChoices(options, "MediaDestination", bin, bins, defaultBin, error) &&
           readChoices(options, "Duplex", side, sides, defaultSides, error) &&
           readChoices(options, "Resolution", dpi, resolutions, defaultResolution, error) &&
           readVendorOptions(options, *this, error);
}

// Matches the PWG name only. Returns null for any name not listed, which filterOptionString then
// sends as a custom size.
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
