// What a request's requested-attributes become before PAPPL reads them:
// repeats dropped, oversized lists refused, "all" alone when it is there,
// and the vendor attributes named with the groups that hold them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "printerapp/server/RequestBounds.h"

namespace {

// The vendor attribute names handed to boundRequestedAttributes. The expected results show what
// becomes of them: "printer-description" gains each name's "-default" and "-supported" forms, and
// "job-template" also gains the bare name.
const std::vector<std::string> kVendor = {"toner-save", "pages-per-side"};

// Reads the requested-attributes keyword values back in their stored order. The loop condition
// tests list before calling ippGetCount, so a request without the attribute gives an empty vector.
std::vector<std::string> valuesOf(ipp_t* request) {
    std::vector<std::string> values;
    ipp_attribute_t* list = ippFindAttribute(request, "requested-attributes", IPP_TAG_KEYWORD);
    for (int i = 0; list && i < ippGetCount(list); ++i) {
        values.emplace_back(ippGetString(list, i, nullptr));
    }
    return values;
}

// Builds a Get-Printer-Attributes request with the given values as one multi-valued keyword
// attribute in the operation group. pointers borrows each string's c_str(), so values must stay
// unchanged until ippAddStrings returns.
ipp_t* requestWith(const std::vector<std::string>& values) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    std::vector<const char*> pointers;
    for (const std::string& value : values) pointers.push_back(value.c_str());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(pointers.size()), nullptr, pointers.data());
    // A group after the list: the list is changed in place, never moved.
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "sides", nullptr, "one-sided");
    return request;
}

TEST(RequestBounds, RequestedAttributesAreBoundedAndCompleted) {
    const std::vector<std::string> thousandAll(1000, "all");
    // One value over kMaxRequestedValues, all of them the same name, is expected to be refused.
    // Removing repeats would leave a single value, so this case tests the value count apart from
    // repeat removal.
    std::vector<std::string> tooMany(RequestBounds::kMaxRequestedValues + 1, "printer-name");
    std::vector<std::string> tooManyNames;
    // The bound is inclusive of i, so this gives kMaxRequestedNames + 1 distinct names, "x-0"
    // through "x-N".
    for (std::size_t i = 0; i <= RequestBounds::kMaxRequestedNames; ++i) {
        tooManyNames.push_back("x-" + std::to_string(i));
    }
    // Each case gives its trace name, the values sent, whether the call should accept them, and
    // the exact list expected afterwards. result is only checked when taken is true.
    const struct {
        const char* name;
        std::vector<std::string> given;
        bool taken;
        std::vector<std::string> result;
    } cases[] = {
        {"plain list", {"printer-name", "printer-state"}, true, {"printer-name", "printer-state"}},
        {"repeats",
         {"printer-name", "printer-state", "printer-name"},
         true,
         {"printer-name", "printer-state"}},
        {"all alone", {"all"}, true, {"all"}},
        {"all with others", {"all", "printer-name", "all"}, true, {"all"}},
        {"all with media-col-database",
         {"media-col-database", "all"},
         true,
         {"all", "media-col-database"}},
        {"1,000 x all", thousandAll, true, {"all"}},
        {"printer-description",
         {"printer-description"},
         true,
         {"printer-description", "toner-save-default", "toner-save-supported",
          "pages-per-side-default", "pages-per-side-supported"}},
        {"job-template, twice, one vendor name given",
         {"job-template", "toner-save-default", "job-template", "job-template"},
         true,
         {"job-template", "toner-save-default", "toner-save-supported", "toner-save",
          "pages-per-side-default", "pages-per-side-supported", "pages-per-side"}},
        {"too many values", tooMany, false, {}},
        {"too many names", tooManyNames, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ipp_t* request = requestWith(c.given);
        // status and message are outputs that start as OK and empty. This way a refusal must set
        // them itself to pass.
        ipp_status_t status = IPP_STATUS_OK;
        std::string message;
        EXPECT_EQ(RequestBounds::boundRequestedAttributes(request, kVendor, status, message),
                  c.taken);
        if (c.taken) {
            // Vectors compare element by element, so order counts as well. For example,
            // {"media-col-database", "all"} must come back as "all" first.
            EXPECT_EQ(valuesOf(request), c.result);
            // The job-group "sides" attribute added after the list must still be present. This
            // shows the rewrite leaves the rest of the request alone.
            EXPECT_TRUE(ippFindAttribute(request, "sides", IPP_TAG_KEYWORD));
        } else {
            // An oversized list is refused with IPP_STATUS_ERROR_REQUEST_VALUE and a message
            // naming the attribute.
            EXPECT_EQ(status, IPP_STATUS_ERROR_REQUEST_VALUE);
            EXPECT_NE(message.find("requested-attributes"), std::string::npos) << message;
        }
        ippDelete(request);
    }
}

// Two requested-attributes attributes in the operation group are refused with
// IPP_STATUS_ERROR_BAD_REQUEST, even when each holds only "all". That status differs from the one
// an oversized list gets.
TEST(RequestBounds, ARepeatedListIsABadRequest) {
    ipp_t* request = requestWith({"all"});
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "all");
    ipp_status_t status = IPP_STATUS_OK;
    std::string message;
    EXPECT_FALSE(RequestBounds::boundRequestedAttributes(request, kVendor, status, message));
    EXPECT_EQ(status, IPP_STATUS_ERROR_BAD_REQUEST);
    ippDelete(request);
}

}  // namespace
