/*
 * Removes a job request's attributes whose values the printer's matching "-supported" attribute
 * does not list, unless the client asks for ipp-attribute-fidelity, so the job prints with the
 * printer's defaults instead. relax walks the job group once, collects the misfits, and then
 * deletes them. For each one it records the given value and the printer's "-default" text, and it
 * can copy the attribute into an unsupported group of a response. Names in kLeftAlone are never
 * checked, and describe turns one record into log text.
 */
#include "printerapp/driver/LiberalAttributes.h"

#include <cstring>

namespace LiberalAttributes {
namespace {

// Longest value text kept for the log.
constexpr size_t kMaxValueText = 256;

std::string valueText(ipp_attribute_t* attribute) {
    // ippAttributeString truncates to the buffer, so longer values appear cut short in the log.
    char text[kMaxValueText];
    ippAttributeString(attribute, text, sizeof(text));
    return text;
}

bool isText(ipp_tag_t tag) {
    return tag == IPP_TAG_KEYWORD || tag == IPP_TAG_NAME || tag == IPP_TAG_NAMELANG ||
           tag == IPP_TAG_TEXT || tag == IPP_TAG_TEXTLANG || tag == IPP_TAG_MIMETYPE;
}

bool isNumber(ipp_tag_t tag) {
    // A rangeOfInteger supported value, such as copies 1-999, is checked by ippContainsInteger as
    // a range.
    return tag == IPP_TAG_ENUM || tag == IPP_TAG_INTEGER || tag == IPP_TAG_RANGE;
}

// Both dimensions and the units must match exactly, so 600x600 dpi does not match 600x600 dpcm.
bool containsResolution(ipp_attribute_t* supported, ipp_attribute_t* value, int index) {
    ipp_res_t units = IPP_RES_PER_INCH;
    int yres = 0;
    const int xres = ippGetResolution(value, index, &yres, &units);
    for (int i = 0; i < ippGetCount(supported); ++i) {
        ipp_res_t supportedUnits = IPP_RES_PER_INCH;
        int supportedY = 0;
        if (ippGetResolution(supported, i, &supportedY, &supportedUnits) == xres &&
            supportedY == yres && supportedUnits == units) {
            return true;
        }
    }
    return false;
}

// Every value of `value` is one of `supported`'s, in the same kind of syntax.
bool listed(ipp_attribute_t* value, ipp_attribute_t* supported) {
    const ipp_tag_t given = ippGetValueTag(value);
    const ipp_tag_t offered = ippGetValueTag(supported);
    for (int i = 0; i < ippGetCount(value); ++i) {
        // Only member names are checked here, not the members' values.
        if (given == IPP_TAG_BEGIN_COLLECTION && isText(offered)) {
            // A collection's "-supported" names its members (finishings-col).
            ipp_t* col = ippGetCollection(value, i);
            for (ipp_attribute_t* member = ippFirstAttribute(col); member;
                 member = ippNextAttribute(col)) {
                const char* memberName = ippGetName(member);
                if (!memberName || !ippContainsString(supported, memberName)) return false;
            }
        } else if (isText(offered)) {
            // A non-text value offered against a text list fails outright.
            if (!isText(given) || !ippContainsString(supported, ippGetString(value, i, nullptr))) {
                return false;
            }
        } else if (isNumber(offered)) {
            // An enum where an enum is offered, an integer where integers are.
            const bool sameKind =
                offered == IPP_TAG_ENUM ? given == IPP_TAG_ENUM : given == IPP_TAG_INTEGER;
            if (!sameKind || !ippContainsInteger(supported, ippGetInteger(value, i))) return false;
        } else if (offered == IPP_TAG_RESOLUTION) {
            if (given != IPP_TAG_RESOLUTION || !containsResolution(supported, value, i)) {
                return false;
            }
        }
        // Other syntaxes ("name-supported" a boolean, say) say nothing of values.
    }
    return true;
}

// Only the first x and y values are tested. Each offered dimension may be an integer or a range,
// so custom-size ranges accept any size inside them.
bool sizeListed(ipp_t* size, ipp_attribute_t* supported) {
    ipp_attribute_t* x = ippFindAttribute(size, "x-dimension", IPP_TAG_INTEGER);
    ipp_attribute_t* y = ippFindAttribute(size, "y-dimension", IPP_TAG_INTEGER);
    if (!x || !y) return false;
    for (int i = 0; i < ippGetCount(supported); ++i) {
        ipp_t* offered = ippGetCollection(supported, i);
        if (ippContainsInteger(ippFindAttribute(offered, "x-dimension", IPP_TAG_ZERO),
                               ippGetInteger(x, 0)) &&
            ippContainsInteger(ippFindAttribute(offered, "y-dimension", IPP_TAG_ZERO),
                               ippGetInteger(y, 0))) {
            return true;
        }
    }
    return false;
}

// media-col: its size, source and type each among the printer's.
bool mediaColListed(ipp_attribute_t* value, ipp_t* printer) {
    // Anything other than exactly one collection counts as unlisted.
    if (ippGetValueTag(value) != IPP_TAG_BEGIN_COLLECTION || ippGetCount(value) != 1) return false;
    ipp_t* col = ippGetCollection(value, 0);
    // media-size-name takes precedence over media-size. A printer without the matching
    // "-supported" list accepts either.
    if (ipp_attribute_t* name = ippFindAttribute(col, "media-size-name", IPP_TAG_ZERO)) {
        ipp_attribute_t* supported = ippFindAttribute(printer, "media-supported", IPP_TAG_ZERO);
        if (supported && !listed(name, supported)) return false;
    } else if (ipp_attribute_t* size = ippFindAttribute(col, "media-size", IPP_TAG_ZERO)) {
        ipp_attribute_t* supported =
            ippFindAttribute(printer, "media-size-supported", IPP_TAG_ZERO);
        // A media-size that is not a collection is rejected.
        if (ippGetValueTag(size) != IPP_TAG_BEGIN_COLLECTION) return false;
        if (supported && !sizeListed(ippGetCollection(size, 0), supported)) return false;
    }
    // Source and type are checked only when the job gives them and the printer lists them.
    for (const char* member : {"media-source", "media-type"}) {
        ipp_attribute_t* given = ippFindAttribute(col, member, IPP_TAG_ZERO);
        ipp_attribute_t* supported =
            ippFindAttribute(printer, (std::string(member) + "-supported").c_str(), IPP_TAG_ZERO);
        if (given && supported && !listed(given, supported)) return false;
    }
    return true;
}

bool leftAlone(const char* name) {
    for (const char* kept : kLeftAlone) {
        if (std::strcmp(kept, name) == 0) return true;
    }
    return false;
}

}  // namespace

bool wantsFidelity(ipp_t* request) {
    ipp_attribute_t* fidelity = ippFindAttribute(request, "ipp-attribute-fidelity", IPP_TAG_ZERO);
    // Only a boolean true asks for fidelity. Any other syntax is treated as false.
    return fidelity && ippGetValueTag(fidelity) == IPP_TAG_BOOLEAN && ippGetBoolean(fidelity, 0);
}

std::vector<Ignored> relax(ipp_t* request, ipp_t* printer, ipp_t* unsupported) {
    std::vector<Ignored> ignored;
    // A null request or printer, or a fidelity request, leaves the request untouched and returns
    // no records.
    if (!request || !printer || wantsFidelity(request)) return ignored;
    // Deletion waits until the walk ends, since removing the current attribute while
    // ippFirstAttribute/ippNextAttribute advance would disturb the walk.
    std::vector<ipp_attribute_t*> unlisted;
    for (ipp_attribute_t* attribute = ippFirstAttribute(request); attribute;
         attribute = ippNextAttribute(request)) {
        const char* name = ippGetName(attribute);
        // Only job-group attributes are judged, and a nameless attribute (a group separator) is
        // skipped.
        if (ippGetGroupTag(attribute) != IPP_TAG_JOB || !name || leftAlone(name)) continue;
        if (std::strcmp(name, "media-col") == 0) {
            if (!mediaColListed(attribute, printer)) unlisted.push_back(attribute);
        } else if (ipp_attribute_t* supported = ippFindAttribute(
                       printer, (std::string(name) + "-supported").c_str(), IPP_TAG_ZERO)) {
            if (!listed(attribute, supported)) unlisted.push_back(attribute);
        }
    }
    for (ipp_attribute_t* attribute : unlisted) {
        Ignored entry;
        entry.name = ippGetName(attribute);
        entry.given = valueText(attribute);
        if (ipp_attribute_t* fallback =
                ippFindAttribute(printer, (entry.name + "-default").c_str(), IPP_TAG_ZERO)) {
            // instead stays empty when the printer has no default for the name, and describe then
            // reports the value as ignored.
            entry.instead = valueText(fallback);
        }
        ignored.push_back(entry);
        if (unsupported) {
            // The copy is moved to the unsupported group, so a caller can return it to the client.
            ipp_attribute_t* copy = ippCopyAttribute(unsupported, attribute, 0);
            ippSetGroupTag(unsupported, &copy, IPP_TAG_UNSUPPORTED_GROUP);
        }
        // The record is made before deletion, because deleting frees the attribute whose name and
        // value it reads.
        ippDeleteAttribute(request, attribute);
    }
    return ignored;
}

std::string describe(const Ignored& ignored) {
    std::string text = ignored.name + "=" + ignored.given;
    // For example, "media-type=glossy (the default stationery instead)", or
    // "print-color-mode=color (ignored)" when no default exists.
    text +=
        ignored.instead.empty() ? " (ignored)" : " (the default " + ignored.instead + " instead)";
    return text;
}

}  // namespace LiberalAttributes
