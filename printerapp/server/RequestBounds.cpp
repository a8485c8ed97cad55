#include "printerapp/server/RequestBounds.h"

#include <dlfcn.h>
#include <strings.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_set>

#include "printerapp/server/JobAccess.h"

namespace RequestBounds {
namespace {

std::atomic<bool> gInstalled{false};
pappl_system_t* gSystem = nullptr;
std::vector<std::string> gVendorNames;
std::string gSpoolDirectory;
std::int64_t gMaxDocumentBytes = kDefaultMaxDocumentBytes;

// The request a server thread is working on: PAPPL reads, answers and
// writes one request at a time per client thread.
struct Exchange {
    http_t* http = nullptr;
    // Bytes of a chunked document still taken; negative when not counting.
    std::int64_t documentBudget = -1;
    bool documentTooLarge = false;
};
thread_local Exchange tExchange;

template <typename Function>
Function nextDefinition(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void refuse(ipp_t* response, ipp_status_t status, const std::string& message) {
    ippSetStatusCode(response, status);
    ippAddString(response, IPP_TAG_OPERATION, IPP_TAG_TEXT, "status-message", nullptr,
                 message.c_str());
    if (!gSystem) return;
    char host[256] = "";
    if (tExchange.http) httpGetHostname(tExchange.http, host, sizeof(host));
    papplLog(gSystem, PAPPL_LOGLEVEL_WARN, "Request from %s refused: %s", *host ? host : "?",
             message.c_str());
}

bool isDocumentOperation(ipp_op_t operation) {
    return operation == IPP_OP_PRINT_JOB || operation == IPP_OP_SEND_DOCUMENT;
}

bool isChunked(http_t* http) {
    const char* encoding = httpGetField(http, HTTP_FIELD_TRANSFER_ENCODING);
    return encoding && strcasecmp(encoding, "chunked") == 0;
}

std::string megabytes(std::int64_t bytes) {
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB";
}

// The document's size against the limit: refused now when the length is
// known, counted while PAPPL reads it when it comes in chunks.
bool boundDocument(ipp_t* request, ipp_status_t& status, std::string& message) {
    http_t* http = tExchange.http;
    if (!http || !isDocumentOperation(ippGetOperation(request))) return true;
    const std::int64_t limit = maxDocumentBytes();
    if (isChunked(http)) {
        tExchange.documentBudget = limit;
        return true;
    }
    const std::int64_t remaining = static_cast<std::int64_t>(httpGetRemaining(http));
    if (remaining <= limit) return true;
    status = IPP_STATUS_ERROR_REQUEST_ENTITY;
    message = "The document is too large: " + megabytes(remaining) + ", the printer takes " +
              megabytes(limit) + " at most.";
    return false;
}

void admit(ipp_t* request, ipp_t* response) {
    tExchange.documentBudget = -1;
    tExchange.documentTooLarge = false;
    JobAccess::admitRequest(request);
    ipp_status_t status = IPP_STATUS_OK;
    std::string message;
    if (!boundRequestedAttributes(request, gVendorNames, status, message) ||
        !boundDocument(request, status, message)) {
        tExchange.documentBudget = -1;
        refuse(response, status, message);
    }
}

// The sizes PAPPL derives from the spool's whole size, made the real limit.
void advertiseDocumentLimit(ipp_t* response) {
    const int kOctets =
        static_cast<int>(std::min<std::int64_t>(maxDocumentBytes() / 1024, INT_MAX));
    for (ipp_attribute_t* attribute = ippFirstAttribute(response); attribute;
         attribute = ippNextAttribute(response)) {
        const char* name = ippGetName(attribute);
        if (!name || ippGetValueTag(attribute) != IPP_TAG_RANGE) continue;
        if (std::strcmp(name, "job-k-octets-supported") == 0 ||
            std::strcmp(name, "pdf-k-octets-supported") == 0 ||
            std::strcmp(name, "jpeg-k-octets-supported") == 0) {
            ippSetRange(response, &attribute, 0, 0, kOctets);
        }
    }
}

// A list of requested attributes in which every name is found: what
// "all" is, with media-col-database, which PAPPL leaves out of "all" alone.
int matchesEverything(void*, void*, void*) {
    return 0;
}

bool asksForEverything(ipp_t* request) {
    ipp_attribute_t* list = ippFindAttribute(request, "requested-attributes", IPP_TAG_KEYWORD);
    if (!list || ippGetCount(list) != 2) return false;
    const char* first = ippGetString(list, 0, nullptr);
    const char* second = ippGetString(list, 1, nullptr);
    return first && second && std::strcmp(first, "all") == 0 &&
           std::strcmp(second, "media-col-database") == 0;
}

}  // namespace

bool configure(int numOptions, cups_option_t* options, std::string& error) {
    const char* value = cupsGetOption("max-document-size", numOptions, options);
    if (!value) return true;
    char* end = nullptr;
    errno = 0;
    const long long number = std::strtoll(value, &end, 10);
    if (errno || end == value || *end || number < kMinMaxDocumentMegabytes ||
        number > kMaxMaxDocumentMegabytes) {
        error = "Bad 'max-document-size' value '" + std::string(value) + "': give megabytes, " +
                std::to_string(kMinMaxDocumentMegabytes) + " to " +
                std::to_string(kMaxMaxDocumentMegabytes) + ".";
        return false;
    }
    gMaxDocumentBytes = static_cast<std::int64_t>(number) << 20;
    return true;
}

void install(pappl_system_t* system, const std::vector<std::string>& vendorNames,
             const std::string& spoolDirectory) {
    gSystem = system;
    gVendorNames = vendorNames;
    gSpoolDirectory = spoolDirectory;
    gInstalled = true;
}

std::int64_t maxDocumentBytes() {
    struct statvfs spool = {};
    if (gSpoolDirectory.empty() || statvfs(gSpoolDirectory.c_str(), &spool) != 0) {
        return gMaxDocumentBytes;
    }
    const std::int64_t freeBytes =
        static_cast<std::int64_t>(spool.f_bavail) * static_cast<std::int64_t>(spool.f_frsize);
    return std::min(gMaxDocumentBytes, freeBytes / kFreeSpaceShare);
}

bool boundRequestedAttributes(ipp_t* request, const std::vector<std::string>& vendorNames,
                              ipp_status_t& status, std::string& message) {
    ipp_attribute_t* requested = nullptr;
    int lists = 0;
    for (ipp_attribute_t* attribute = ippFirstAttribute(request); attribute;
         attribute = ippNextAttribute(request)) {
        const char* name = ippGetName(attribute);
        if (name && std::strcmp(name, "requested-attributes") == 0) {
            ++lists;
            requested = attribute;
        }
    }
    if (lists > 1) {
        status = IPP_STATUS_ERROR_BAD_REQUEST;
        message = "requested-attributes is given " + std::to_string(lists) + " times.";
        return false;
    }
    // libcups reads keywords only; another syntax is ignored as it would be.
    if (!requested || ippGetValueTag(requested) != IPP_TAG_KEYWORD) return true;
    const int count = ippGetCount(requested);
    if (static_cast<std::size_t>(count) > kMaxRequestedValues) {
        status = IPP_STATUS_ERROR_REQUEST_VALUE;
        message = "requested-attributes has " + std::to_string(count) + " values; at most " +
                  std::to_string(kMaxRequestedValues) + " are taken.";
        return false;
    }

    // Repeats dropped in place, the first of each kept in its order.
    std::vector<std::string> names;
    std::unordered_set<std::string_view> seen;
    names.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const char* value = ippGetString(requested, i, nullptr);
        if (value && seen.insert(value).second) names.emplace_back(value);
    }
    if (names.size() > kMaxRequestedNames) {
        status = IPP_STATUS_ERROR_REQUEST_VALUE;
        message = "requested-attributes names " + std::to_string(names.size()) +
                  " attributes; at most " + std::to_string(kMaxRequestedNames) + " are taken.";
        return false;
    }
    bool changed = names.size() < static_cast<std::size_t>(count);
    const auto has = [&](const char* name) { return seen.count(name) != 0; };
    // "all" alone is everything PAPPL has, vendor attributes included;
    // media-col-database comes only when it is named, and then the list
    // that matches everything (below) stands for both.
    bool vendorPrinter = has("printer-description") || has("job-template");
    const bool vendorJob = has("job-template");
    if (has("all")) {
        std::vector<std::string> kept = {"all"};
        if (has("media-col-database")) kept.emplace_back("media-col-database");
        changed = changed || kept != names;
        names = kept;
        vendorPrinter = false;
    }
    for (const std::string& vendor : vendorNames) {
        if (!vendorPrinter) break;
        // A job's own vendor attribute is a job template attribute.
        const std::string added[] = {vendor + "-default", vendor + "-supported",
                                     vendorJob ? vendor : std::string()};
        for (const std::string& name : added) {
            if (!name.empty() && !has(name.c_str())) {
                names.push_back(name);
                changed = true;
            }
        }
    }
    if (!changed) return true;

    // `names` holds copies, so the values can be set over the old ones. The
    // names go last and the surplus is cut from the front: libcups 2.4's
    // ippDeleteValues refuses to delete the last value.
    const std::size_t surplus =
        names.size() < static_cast<std::size_t>(count) ? count - names.size() : 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        ippSetString(request, &requested, static_cast<int>(surplus + i), names[i].c_str());
    }
    if (surplus > 0 && !ippDeleteValues(request, &requested, 0, static_cast<int>(surplus))) {
        status = IPP_STATUS_ERROR_INTERNAL;
        message = "requested-attributes could not be shortened.";
        return false;
    }
    return true;
}

}  // namespace RequestBounds

// The libcups calls PAPPL makes around each request. Each passes to libcups
// unchanged until the app installs the bounds. (ippCreateRequestedArray:
// "all" with media-col-database becomes a list that matches every name.)
extern "C" {

ipp_state_t ippRead(http_t* http, ipp_t* ipp) {
    static const auto next =
        RequestBounds::nextDefinition<ipp_state_t (*)(http_t*, ipp_t*)>("ippRead");
    RequestBounds::tExchange = {};
    RequestBounds::tExchange.http = http;
    return next(http, ipp);
}

ipp_t* ippNewResponse(ipp_t* request) {
    static const auto next = RequestBounds::nextDefinition<ipp_t* (*)(ipp_t*)>("ippNewResponse");
    ipp_t* response = next(request);
    if (RequestBounds::gInstalled && request && response) {
        RequestBounds::admit(request, response);
    }
    return response;
}

cups_array_t* ippCreateRequestedArray(ipp_t* request) {
    static const auto next =
        RequestBounds::nextDefinition<cups_array_t* (*)(ipp_t*)>("ippCreateRequestedArray");
    if (RequestBounds::gInstalled && request && RequestBounds::asksForEverything(request)) {
        cups_array_t* everything = cupsArrayNew(RequestBounds::matchesEverything, nullptr);
        cupsArrayAdd(everything, const_cast<char*>("all"));
        return everything;
    }
    return next(request);
}

ssize_t httpRead2(http_t* http, char* buffer, size_t length) {
    static const auto next =
        RequestBounds::nextDefinition<ssize_t (*)(http_t*, char*, size_t)>("httpRead2");
    RequestBounds::Exchange& exchange = RequestBounds::tExchange;
    if (exchange.documentBudget < 0 || exchange.http != http) return next(http, buffer, length);
    if (exchange.documentTooLarge) return -1;
    const ssize_t bytes = next(http, buffer, length);
    if (bytes > 0 && (exchange.documentBudget -= bytes) < 0) {
        // PAPPL aborts the job and removes what it spooled when a read fails.
        exchange.documentTooLarge = true;
        return -1;
    }
    return bytes;
}

ipp_state_t ippWrite(http_t* http, ipp_t* ipp) {
    static const auto next =
        RequestBounds::nextDefinition<ipp_state_t (*)(http_t*, ipp_t*)>("ippWrite");
    RequestBounds::Exchange& exchange = RequestBounds::tExchange;
    if (RequestBounds::gInstalled && ipp && exchange.http == http) {
        if (exchange.documentTooLarge) {
            // The length is already sent: the status changes, its message stays.
            ippSetStatusCode(ipp, IPP_STATUS_ERROR_REQUEST_ENTITY);
            if (RequestBounds::gSystem) {
                papplLog(RequestBounds::gSystem, PAPPL_LOGLEVEL_WARN,
                         "Chunked document stopped at the size limit of %lld bytes.",
                         static_cast<long long>(RequestBounds::maxDocumentBytes()));
            }
        }
        RequestBounds::advertiseDocumentLimit(ipp);
        exchange.documentBudget = -1;
        exchange.documentTooLarge = false;
    }
    return next(http, ipp);
}

}  // extern "C"
