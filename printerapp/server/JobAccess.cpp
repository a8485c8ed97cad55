/*
 * Decides which jobs a caller may change, and implements Cancel-My-Jobs. admitRequest() strips any
 * origin a request carries and renames Cancel-My-Jobs to a private code that PAPPL passes on to
 * cancelOwnJobs(), the operation callback set by install(). markSubmission() stamps an
 * unauthenticated submitter's address, which ownerOf() reads back for mayChange().
 */
#include "printerapp/server/JobAccess.h"

#include <cstring>
#include <vector>

namespace JobAccess {
namespace {

constexpr const char* kOriginAttribute = "job-originating-host-name";
// Cancel-My-Jobs as PAPPL 1.3.1 does not know it, so that it reaches the
// app's operation callback instead of PAPPL's cancel-everything.
constexpr ipp_op_t kCancelOwnJobs = static_cast<ipp_op_t>(IPP_OP_PRIVATE + 0x0F51);

// Used until install() sets another.
Identify gIdentify = identifyByName;

// Empty when the connection has no address.
std::string addressOf(pappl_client_t* client) {
    char text[256] = "";
    http_addr_t* address = httpGetAddress(papplClientGetHTTP(client));
    if (address) httpAddrString(address, text, sizeof(text));
    return text;
}

// Loops so that every copy is removed, not only the first.
void dropOrigin(ipp_t* request) {
    while (ipp_attribute_t* given = ippFindAttribute(request, kOriginAttribute, IPP_TAG_ZERO)) {
        ippDeleteAttribute(request, given);
    }
}

struct OwnJobs {
    const Caller* caller;
    // Without an authentication service only local clients are served, each
    // an administrator to PAPPL: their jobs are known by name.
    bool byName;
    std::vector<int> ids;
};

void collectOwnJob(pappl_job_t* job, void* data) {
    OwnJobs& own = *static_cast<OwnJobs*>(data);
    const Owner owner = ownerOf(job);
    // By name, any job with the same user name is the caller's; otherwise mayChange() decides,
    // with admin cleared so that ownership alone counts.
    if (own.byName ? owner.user == own.caller->user : mayChange(*own.caller, owner)) {
        own.ids.push_back(papplJobGetID(job));
    }
}

bool cancelOwnJobs(pappl_client_t* client, void*) {
    ipp_t* request = papplClientGetRequest(client);
    // Returning false hands every other operation back to PAPPL; returning true means a response
    // was sent here.
    if (!request || ippGetOperation(request) != kCancelOwnJobs) return false;
    Caller caller;
    const http_status_t identified = gIdentify(client, caller);
    if (identified != HTTP_STATUS_CONTINUE) {
        papplClientRespond(client, identified, nullptr, nullptr, 0, 0);
        return true;
    }
    pappl_printer_t* printer = papplClientGetPrinter(client);
    if (!printer) {
        papplClientRespondIPP(client, IPP_STATUS_ERROR_NOT_FOUND, "No printer found.");
        return true;
    }
    // My jobs are mine also for an administrator.
    caller.admin = false;
    OwnJobs own{&caller, gIdentify == identifyByName, {}};
    papplPrinterIterateActiveJobs(printer, collectOwnJob, &own, 1, 0);
    // Ids are gathered first and each job is looked up again, so nothing is cancelled while the
    // active list is being walked; a job gone in between is skipped.
    for (int id : own.ids) {
        if (pappl_job_t* job = papplPrinterFindJob(printer, id)) papplJobCancel(job);
    }
    papplLogClient(client, PAPPL_LOGLEVEL_INFO, "Cancel-My-Jobs by '%s' from %s: %d jobs.",
                   caller.user.c_str(), caller.address.c_str(), static_cast<int>(own.ids.size()));
    papplClientRespondIPP(client, IPP_STATUS_OK, nullptr);
    return true;
}

}  // namespace

bool mayChange(const Caller& caller, const Owner& owner) {
    if (caller.admin) return true;
    if (caller.authenticated) return caller.user == owner.user;
    return !owner.authenticated && caller.user == owner.user && !caller.address.empty() &&
           caller.address == owner.address;
}

Owner ownerOf(pappl_job_t* job) {
    Owner owner;
    const char* user = papplJobGetUsername(job);
    owner.user = user ? user : "";
    // A job with an origin attribute was submitted unauthenticated, since markSubmission() adds
    // the attribute only then.
    if (ipp_attribute_t* origin = papplJobGetAttribute(job, kOriginAttribute)) {
        const char* address = ippGetString(origin, 0, nullptr);
        owner.authenticated = false;
        owner.address = address ? address : "";
    }
    return owner;
}

// Read-only operations, plus Validate-Job, which checks a job without creating one.
bool readsStatus(ipp_op_t operation) {
    switch (operation) {
        case IPP_OP_GET_PRINTER_ATTRIBUTES:
        case IPP_OP_GET_JOBS:
        case IPP_OP_GET_JOB_ATTRIBUTES:
        case IPP_OP_VALIDATE_JOB:
        case IPP_OP_GET_SUBSCRIPTION_ATTRIBUTES:
        case IPP_OP_GET_SUBSCRIPTIONS:
        case IPP_OP_GET_NOTIFICATIONS:
            return true;
        default:
            return false;
    }
}

bool submitsJob(ipp_op_t operation) {
    return operation == IPP_OP_PRINT_JOB || operation == IPP_OP_CREATE_JOB ||
           operation == IPP_OP_PRINT_URI;
}

bool changesJob(ipp_op_t operation) {
    switch (operation) {
        case IPP_OP_CANCEL_JOB:
        case IPP_OP_HOLD_JOB:
        case IPP_OP_RELEASE_JOB:
        case IPP_OP_CLOSE_JOB:
        case IPP_OP_SEND_DOCUMENT:
        case IPP_OP_SEND_URI:
        case IPP_OP_SET_JOB_ATTRIBUTES:
        case IPP_OP_RESTART_JOB:
            return true;
        default:
            return false;
    }
}

void markSubmission(ipp_t* request, const Caller& caller) {
    dropOrigin(request);
    // Authenticated submitters get no origin, so their jobs are matched by name only.
    if (!caller.authenticated) {
        ippAddString(request, IPP_TAG_JOB, IPP_TAG_NAME, kOriginAttribute, nullptr,
                     caller.address.c_str());
    }
}

void admitRequest(ipp_t* request) {
    dropOrigin(request);
    if (ippGetOperation(request) == IPP_OP_CANCEL_MY_JOBS) ippSetOperation(request, kCancelOwnJobs);
}

// Always lets the request continue: the caller is an unauthenticated, non-admin user named by
// requesting-user-name and also known by its address.
http_status_t identifyByName(pappl_client_t* client, Caller& caller) {
    ipp_t* request = papplClientGetRequest(client);
    ipp_attribute_t* name =
        request ? ippFindAttribute(request, "requesting-user-name", IPP_TAG_NAME) : nullptr;
    const char* value = name ? ippGetString(name, 0, nullptr) : nullptr;
    // The name PAPPL gives a job without one.
    caller.user = value && *value ? value : "guest";
    caller.authenticated = false;
    caller.admin = false;
    caller.address = addressOf(client);
    return HTTP_STATUS_CONTINUE;
}

void install(pappl_system_t* system, Identify identify) {
    // A null identify falls back to identifyByName, which also makes cancelOwnJobs match jobs by
    // name.
    gIdentify = identify ? identify : identifyByName;
    papplSystemSetOperationCallback(system, cancelOwnJobs, nullptr);
}

}  // namespace JobAccess
