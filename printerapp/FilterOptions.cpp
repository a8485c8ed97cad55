/*
 * Turns a job's PAPPL print options into the space-separated name=value string the filter reads.
 * Each IPP value is translated to its PPD choice keyword through the PrinterCapabilities tables.
 * Standard settings come first in a fixed order, then each vendor option in the order
 * caps.vendorOptions holds them. A value with no PPD keyword becomes empty, and add then leaves it
 * out. A separate pass lists the job's vendor values that the capabilities do not offer.
 */
#include "printerapp/FilterOptions.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// An empty value drops the whole pair, so an unmatched IPP value never reaches the filter as
// "Name=". Pairs after the first are separated by one space.
void add(std::string& out, const std::string& name, const std::string& value) {
    if (value.empty()) {
        return;
    }
    if (!out.empty()) {
        out += ' ';
    }
    out += name + "=" + value;
}

// A PWG name found in caps gives its PPD keyword. Otherwise PAPPL's hundredths of a millimetre
// become millimetres with two decimals: 21000 x 29700 gives Custom.210.00x297.00mm.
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

// Any sides value other than the two duplex ones is sent as one-sided.
std::string sidesKeyword(pappl_sides_t sides) {
    switch (sides) {
        case PAPPL_SIDES_TWO_SIDED_LONG_EDGE:
            return "two-sided-long-edge";
        case PAPPL_SIDES_TWO_SIDED_SHORT_EDGE:
            return "two-sided-short-edge";
        default:
            return "one-sided";
    }
}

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

// The job's own vendor value comes first. Next is the printer's "name-default" attribute, as text.
// Last is the default read from the PPD.
std::string vendorValue(const pappl_pr_options_t& options, ipp_t* printerDefaults,
                        const VendorOption& option) {
    if (const char* value =
            cupsGetOption(option.name.c_str(), options.num_vendor, options.vendor)) {
        return value;
    }
    const std::string defaultName = option.name + "-default";
    if (ipp_attribute_t* attribute =
            printerDefaults ? ippFindAttribute(printerDefaults, defaultName.c_str(), IPP_TAG_ZERO)
                            : nullptr) {
        char text[256];
        ippAttributeString(attribute, text, sizeof(text));
        return text;
    }
    return option.defaultValue;
}

// The PPD options of one vendor attribute. Pages per side and poster pieces
// also switch their layout on or off; 1 means off.
void addVendorOption(std::string& out, const VendorOption& option, const std::string& value) {
    // Options whose PPD option is Zoom (zoom and fit-to-page) skip the fallback to the default.
    // Fit-to-page false maps to an empty keyword and must stay empty, so that add omits it instead
    // of overriding the zoom.
    std::string ppd = ppdChoiceFor(option.choices, value);
    if (ppd.empty() && option.ppdOption != "Zoom") {
        ppd = ppdChoiceFor(option.choices, option.defaultValue);
    }
    // For example, pages-per-side 4 gives NUpEnabled=True PagesPerSide=4, while 1 sends only
    // NUpEnabled=False.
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
                               const std::string& multipleDocumentHandling,
                               ipp_t* printerDefaults) {
    std::string out;
    // The key order is fixed, and ColorModel is always Gray.
    add(out, "ColorModel", "Gray");
    add(out, "PageSize", pageSizeOption(caps, options.media));
    add(out, "InputSlot", ppdChoiceFor(caps.sources, options.media.source));
    add(out, "MediaType", ppdChoiceFor(caps.types, options.media.type));
    add(out, "Duplex", ppdChoiceFor(caps.sides, sidesKeyword(options.sides)));
    add(out, "MediaDestination", ppdChoiceFor(caps.bins, options.output_bin));
    // Only the horizontal resolution picks the Resolution choice, matched as its decimal text,
    // such as "600".
    add(out, "Resolution",
        ppdChoiceFor(caps.resolutions, std::to_string(options.printer_resolution[0])));
    add(out, "DocOrientation", orientationChoice(options.orientation_requested));
    // The printer makes the copies; collated unless the job says otherwise.
    if (multipleDocumentHandling == "separate-documents-uncollated-copies") {
        add(out, "Collate", "False");
    } else {
        add(out, "Collate", "True");
    }
    // Fit to page comes after zoom so that it wins.
    for (const VendorOption& option : caps.vendorOptions) {
        addVendorOption(out, option, vendorValue(options, printerDefaults, option));
    }
    return out;
}

std::vector<std::string> unsupportedVendorValues(const PrinterCapabilities& caps,
                                                 const pappl_pr_options_t& options) {
    std::vector<std::string> unsupported;
    // Vendor attributes the capabilities do not define are skipped. Only a known option whose
    // value is none of its IPP choices is reported.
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
