// Unsupported job values taken out of a request unless the client asks for
// exact fidelity: a table of requests against a printer's values.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "printerapp/driver/LiberalAttributes.h"

namespace {

using IppPtr = std::unique_ptr<ipp_t, void (*)(ipp_t*)>;

// Checks LiberalAttributes::relax, which takes out of a request each job attribute whose value the
// printer does not list and names each one it took, against a table of single-attribute cases.
// printerValues builds the printer side: -supported lists, ranges and a collection, plus -default
// values for print-quality (4) and toner-save (off) that describe's messages name. Each case runs
// on a fresh request from request with ipp-attribute-fidelity absent, false and true. relax also
// records each taken attribute in an unsupported collection the caller gives. With fidelity true,
// wantsFidelity reports it and relax leaves the request whole.
IppPtr printerValues() {
    IppPtr ipp(ippNew(), ippDelete);
    // Listed qualities are 3 to 5: the table keeps 5 sent as an enum but takes 0, and also takes 4
    // when it comes with the integer tag, so the value tag must match as well as the number.
    static const int kQualities[] = {3, 4, 5};
    static const int kOrientations[] = {3, 4, 5, 6, 7};
    static const char* const kMedia[] = {"iso_a4_210x297mm", "na_letter_8.5x11in"};
    static const char* const kSides[] = {"one-sided", "two-sided-long-edge"};
    static const char* const kToner[] = {"off", "weak", "strong"};
    static const char* const kTypes[] = {"stationery", "labels"};
    // The count argument of each ippAdd*s call must equal its array's length, since that many
    // elements are read.
    ippAddIntegers(ipp.get(), IPP_TAG_PRINTER, IPP_TAG_ENUM, "print-quality-supported", 3,
                   kQualities);
    // With a default present, describe names it in place of the taken value; orientation-requested
    // has no default here, so its message ends in (ignored) instead.
    ippAddInteger(ipp.get(), IPP_TAG_PRINTER, IPP_TAG_ENUM, "print-quality-default", 4);
    ippAddIntegers(ipp.get(), IPP_TAG_PRINTER, IPP_TAG_ENUM, "orientation-requested-supported", 5,
                   kOrientations);
    ippAddStrings(ipp.get(), IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "media-supported", 2, nullptr,
                  kMedia);
    ippAddStrings(ipp.get(), IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "sides-supported", 2, nullptr,
                  kSides);
    ippAddStrings(ipp.get(), IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "toner-save-supported", 3, nullptr,
                  kToner);
    ippAddString(ipp.get(), IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "toner-save-default", nullptr, "off");
    ippAddStrings(ipp.get(), IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "media-type-supported", 2, nullptr,
                  kTypes);
    // zoom is checked against this range: 200 falls inside and is kept, 1000 falls outside and is
    // taken.
    ippAddRange(ipp.get(), IPP_TAG_PRINTER, "zoom-supported", 25, 400);
    ippAddResolution(ipp.get(), IPP_TAG_PRINTER, "printer-resolution-supported", IPP_RES_PER_INCH,
                     600, 600);
    // Although copies 0 lies outside 1 to 999, the table expects relax to keep it.
    ippAddRange(ipp.get(), IPP_TAG_PRINTER, "copies-supported", 1, 999);
    // With this list, a finishings-col holding finishing-template passes, and one holding
    // stitching is taken as a whole.
    ippAddString(ipp.get(), IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "finishings-col-supported", nullptr,
                 "finishing-template");
    // One A4 entry in hundredths of a millimetre: a media-col whose media-size is 21000 by 29700
    // is kept, and one of 29700 by 42000 is taken.
    ipp_t* a4 = ippNew();
    ippAddInteger(a4, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", 21000);
    ippAddInteger(a4, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", 29700);
    ippAddCollection(ipp.get(), IPP_TAG_PRINTER, "media-size-supported", a4);
    ippDelete(a4);
    return ipp;
}

// One job attribute, added to a request by a case.
using AddAttribute = void (*)(ipp_t*);

// One row of the table: how to build the request, and what relax should take from it and report; a
// null expectLog skips the describe check, as for the media-col rows.
struct Case {
    const char* name;
    AddAttribute add;
    const char* expectIgnored;  // the attribute taken out, or nullptr when kept
    const char* expectLog;      // LiberalAttributes::describe of it
};

// Each helper adds exactly one job attribute, so a row that expects a removal expects exactly one
// entry back.
void addEnum(ipp_t* ipp, const char* name, int value) {
    ippAddInteger(ipp, IPP_TAG_JOB, IPP_TAG_ENUM, name, value);
}
void addKeyword(ipp_t* ipp, const char* name, const char* value) {
    ippAddString(ipp, IPP_TAG_JOB, IPP_TAG_KEYWORD, name, nullptr, value);
}
// Builds a one-member media-col; the member goes in with IPP_TAG_ZERO, the group used for members
// of a collection.
void addMediaCol(ipp_t* ipp, const char* member, const char* value) {
    ipp_t* col = ippNew();
    ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, member, nullptr, value);
    ippAddCollection(ipp, IPP_TAG_JOB, "media-col", col);
    ippDelete(col);
}
void addFinishingsCol(ipp_t* ipp, const char* member, const char* value) {
    ipp_t* col = ippNew();
    ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, member, nullptr, value);
    ippAddCollection(ipp, IPP_TAG_JOB, "finishings-col", col);
    ippDelete(col);
}
// Nests a media-size collection inside media-col, the form whose dimensions are matched against
// media-size-supported.
void addMediaColSize(ipp_t* ipp, int x, int y) {
    ipp_t* size = ippNew();
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", x);
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", y);
    ipp_t* col = ippNew();
    ippAddCollection(col, IPP_TAG_ZERO, "media-size", size);
    ippAddCollection(ipp, IPP_TAG_JOB, "media-col", col);
    ippDelete(size);
    ippDelete(col);
}

// Every row runs with fidelity absent, false and true across the tests, so a row that expects a
// removal also checks that fidelity true keeps the attribute.
const Case kCases[] = {
    {"print-quality 0 from a cups-browsed queue", [](ipp_t* r) { addEnum(r, "print-quality", 0); },
     "print-quality", "print-quality=0 (the default normal instead)"},
    {"orientation-requested 0 from a cups-browsed queue",
     [](ipp_t* r) { addEnum(r, "orientation-requested", 0); }, "orientation-requested",
     "orientation-requested=0 (ignored)"},
    {"print-quality given as an integer",
     [](ipp_t* r) { ippAddInteger(r, IPP_TAG_JOB, IPP_TAG_INTEGER, "print-quality", 4); },
     "print-quality", "print-quality=4 (the default normal instead)"},
    {"a size the printer lacks", [](ipp_t* r) { addKeyword(r, "media", "iso_a3_297x420mm"); },
     "media", "media=iso_a3_297x420mm (ignored)"},
    {"an unknown sides keyword", [](ipp_t* r) { addKeyword(r, "sides", "three-sided"); }, "sides",
     "sides=three-sided (ignored)"},
    {"an unknown vendor keyword", [](ipp_t* r) { addKeyword(r, "toner-save", "extreme"); },
     "toner-save", "toner-save=extreme (the default off instead)"},
    {"a vendor integer out of its range",
     [](ipp_t* r) { ippAddInteger(r, IPP_TAG_JOB, IPP_TAG_INTEGER, "zoom", 1000); }, "zoom",
     "zoom=1000 (ignored)"},
    {"a resolution the printer lacks",
     [](ipp_t* r) {
         // Only 600 by 600 per inch is listed, so 1200 by 1200 is taken.
         ippAddResolution(r, IPP_TAG_JOB, "printer-resolution", IPP_RES_PER_INCH, 1200, 1200);
     },
     "printer-resolution", "printer-resolution=1200dpi (ignored)"},
    {"media-col with a size name the printer lacks",
     [](ipp_t* r) { addMediaCol(r, "media-size-name", "iso_a3_297x420mm"); }, "media-col", nullptr},
    {"media-col with a type the printer lacks",
     [](ipp_t* r) { addMediaCol(r, "media-type", "transparency"); }, "media-col", nullptr},
    {"media-col with dimensions the printer lacks",
     [](ipp_t* r) { addMediaColSize(r, 29700, 42000); }, "media-col", nullptr},
    {"print-quality high", [](ipp_t* r) { addEnum(r, "print-quality", 5); }, nullptr, nullptr},
    {"orientation-requested landscape", [](ipp_t* r) { addEnum(r, "orientation-requested", 4); },
     nullptr, nullptr},
    {"a listed vendor keyword", [](ipp_t* r) { addKeyword(r, "toner-save", "strong"); }, nullptr,
     nullptr},
    {"a vendor integer in range",
     [](ipp_t* r) { ippAddInteger(r, IPP_TAG_JOB, IPP_TAG_INTEGER, "zoom", 200); }, nullptr,
     nullptr},
    {"media-col with listed dimensions", [](ipp_t* r) { addMediaColSize(r, 21000, 29700); },
     nullptr, nullptr},
    {"media-col with a listed size name",
     [](ipp_t* r) { addMediaCol(r, "media-size-name", "iso_a4_210x297mm"); }, nullptr, nullptr},
    {"copies out of range is the request's own check",
     [](ipp_t* r) { ippAddInteger(r, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", 0); }, nullptr,
     nullptr},
    // A collection's "-supported" names its members, as CUPS's booklet preset sends it.
    {"finishings-col with a listed member",
     [](ipp_t* r) { addFinishingsCol(r, "finishing-template", "booklet-maker"); }, nullptr,
     nullptr},
    {"finishings-col with a member the printer lacks",
     [](ipp_t* r) { addFinishingsCol(r, "stitching", "x"); }, "finishings-col",
     "finishings-col={stitching=x} (ignored)"},
    {"an attribute the printer names no values for",
     [](ipp_t* r) { addKeyword(r, "job-account-id", "x"); }, nullptr, nullptr},
};

// Builds a Print-Job request for one case: fidelity below 0 leaves ipp-attribute-fidelity out, 0
// sends false and anything else sends true.
IppPtr request(const Case& c, int fidelity) {
    IppPtr ipp(ippNewRequest(IPP_OP_PRINT_JOB), ippDelete);
    ippAddString(ipp.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 "ipp://localhost/ipp/print/qv");
    if (fidelity >= 0) {
        ippAddBoolean(ipp.get(), IPP_TAG_OPERATION, "ipp-attribute-fidelity", fidelity != 0);
    }
    c.add(ipp.get());
    return ipp;
}

// For each row with fidelity absent and false, relax must take exactly the expected attribute,
// remove it from the job and put it in the unsupported group of the given collection; rows that
// keep their attribute must leave both the result and that collection empty.
TEST(LiberalAttributesTest, UnsupportedValuesAreIgnoredWithoutFidelity) {
    IppPtr printer = printerValues();
    for (const Case& c : kCases) {
        for (int fidelity : {-1, 0}) {
            SCOPED_TRACE(std::string(c.name) +
                         (fidelity < 0 ? ", no fidelity" : ", fidelity false"));
            IppPtr job = request(c, fidelity);
            // A fresh collection per pass, so entries from an earlier pass cannot satisfy a later
            // check.
            IppPtr unsupported(ippNew(), ippDelete);
            const auto ignored =
                LiberalAttributes::relax(job.get(), printer.get(), unsupported.get());
            if (!c.expectIgnored) {
                EXPECT_TRUE(ignored.empty());
                EXPECT_EQ(ippFirstAttribute(unsupported.get()), nullptr);
                continue;
            }
            // ASSERT rather than EXPECT: with a size of 0, ignored[0] below would be read out of
            // range.
            ASSERT_EQ(ignored.size(), 1u);
            EXPECT_EQ(ignored[0].name, c.expectIgnored);
            if (c.expectLog) {
                EXPECT_EQ(LiberalAttributes::describe(ignored[0]), c.expectLog);
            }
            EXPECT_EQ(ippFindAttribute(job.get(), c.expectIgnored, IPP_TAG_ZERO), nullptr);
            // The same name must now be found in the unsupported collection, tagged with the
            // unsupported group.
            ipp_attribute_t* told =
                ippFindAttribute(unsupported.get(), c.expectIgnored, IPP_TAG_ZERO);
            ASSERT_NE(told, nullptr);
            EXPECT_EQ(ippGetGroupTag(told), IPP_TAG_UNSUPPORTED_GROUP);
        }
    }
}

// With fidelity true, relax is called with a null unsupported collection and must return nothing
// and leave every case attribute in the job.
TEST(LiberalAttributesTest, FidelityKeepsTheRequestAsItIs) {
    IppPtr printer = printerValues();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        IppPtr job = request(c, 1);
        EXPECT_TRUE(LiberalAttributes::wantsFidelity(job.get()));
        EXPECT_TRUE(LiberalAttributes::relax(job.get(), printer.get(), nullptr).empty());
        if (c.expectIgnored) {
            EXPECT_NE(ippFindAttribute(job.get(), c.expectIgnored, IPP_TAG_ZERO), nullptr);
        }
    }
}

// relax reports taken attributes in request order, here print-quality before
// orientation-requested, and keeps listed values such as sides two-sided-long-edge and toner-save
// strong.
TEST(LiberalAttributesTest, SeveralUnsupportedValuesLeaveTheGoodOnes) {
    IppPtr printer = printerValues();
    IppPtr job(ippNewRequest(IPP_OP_VALIDATE_JOB), ippDelete);
    addEnum(job.get(), "print-quality", 0);
    addEnum(job.get(), "orientation-requested", 0);
    addKeyword(job.get(), "sides", "two-sided-long-edge");
    addKeyword(job.get(), "toner-save", "strong");
    // Operation attributes are not job settings.
    ippAddString(job.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "sides", nullptr, "bogus");
    const auto ignored = LiberalAttributes::relax(job.get(), printer.get(), nullptr);
    ASSERT_EQ(ignored.size(), 2u);
    EXPECT_EQ(ignored[0].name, "print-quality");
    EXPECT_EQ(ignored[1].name, "orientation-requested");
    EXPECT_NE(ippFindAttribute(job.get(), "toner-save", IPP_TAG_KEYWORD), nullptr);
    // Counting by name across the whole request shows both sides attributes survive: the job one
    // with a listed value and the operation one with bogus, which relax does not check.
    int sides = 0;
    for (ipp_attribute_t* a = ippFirstAttribute(job.get()); a; a = ippNextAttribute(job.get())) {
        // Guards against attributes with no name before comparing.
        if (std::string(ippGetName(a) ? ippGetName(a) : "") == "sides") ++sides;
    }
    EXPECT_EQ(sides, 2);
}

}  // namespace
