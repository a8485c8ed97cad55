/*
 * Holds each PWG or Apple raster Print-Job or Send-Document in the authorization check until its
 * printer is free, then lets it through and records the time in gAdmitted. No second raster
 * request for that printer passes until started() erases the record or kStartSeconds pass. Waiting
 * threads share gMutex and gChanged, and recheck every 100 ms or when started() notifies. A
 * request gives up with HTTP 503 after kMaxWaitSeconds or at shutdown. install() registers check
 * and stores gNext, the check it then defers to.
 */
#include "printerapp/server/RasterAdmission.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

namespace RasterAdmission {
namespace {

using Clock = std::chrono::steady_clock;
// Only started() notifies, so a job that ends or a printer that goes idle wakes nobody; the timed
// wait makes waiters notice these.
constexpr std::chrono::milliseconds kRecheck(100);

std::mutex gMutex;
std::condition_variable gChanged;
// When a printer last let a raster request through that has not started yet.
std::map<pappl_printer_t*, Clock::time_point> gAdmitted;
NextCheck gNext;

bool isRasterDocument(pappl_client_t* client) {
    const ipp_op_t operation = papplClientGetOperation(client);
    if (operation != IPP_OP_PRINT_JOB && operation != IPP_OP_SEND_DOCUMENT) return false;
    ipp_t* request = papplClientGetRequest(client);
    // Only a mimetype-tagged document-format counts, so a missing or differently tagged value is
    // treated as not raster and never waits.
    ipp_attribute_t* format =
        request ? ippFindAttribute(request, "document-format", IPP_TAG_MIMETYPE) : nullptr;
    const char* type = format ? ippGetString(format, 0, nullptr) : nullptr;
    return type &&
           (std::strcmp(type, "image/pwg-raster") == 0 || std::strcmp(type, "image/urf") == 0);
}

void countBusyJob(pappl_job_t* job, void* data) {
    const ipp_jstate_t state = papplJobGetState(job);
    if (state == IPP_JSTATE_PENDING || state == IPP_JSTATE_PROCESSING) {
        ++*static_cast<int*>(data);
    }
}

// No job prints or is about to start; a paused printer starts none.
bool printerFree(pappl_printer_t* printer) {
    if (papplPrinterGetState(printer) == IPP_PSTATE_PROCESSING) return false;
    if (papplPrinterGetState(printer) == IPP_PSTATE_STOPPED) return true;
    int busy = 0;
    papplPrinterIterateActiveJobs(printer, countBusyJob, &busy, 1, 0);
    return busy == 0;
}

// True once the request may go on; false when it waited too long or the
// server stops.
bool waitForTurn(pappl_client_t* client, pappl_printer_t* printer) {
    pappl_system_t* system = papplClientGetSystem(client);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(kMaxWaitSeconds);
    bool logged = false;
    std::unique_lock<std::mutex> lock(gMutex);
    for (;;) {
        auto admitted = gAdmitted.find(printer);
        // A stale admission is dropped: a request admitted at t=0 that never started lets the next
        // waiter go just after t=10 s.
        if (admitted != gAdmitted.end() &&
            Clock::now() - admitted->second > std::chrono::seconds(kStartSeconds)) {
            gAdmitted.erase(admitted);
            admitted = gAdmitted.end();
        }
        if (admitted == gAdmitted.end() && printerFree(printer)) {
            gAdmitted[printer] = Clock::now();
            return true;
        }
        // The deadline is checked after the admission attempt, so a printer that frees at the last
        // moment still admits.
        if (Clock::now() >= deadline || papplSystemIsShutdown(system)) return false;
        if (!logged) {
            papplLogClient(client, PAPPL_LOGLEVEL_INFO,
                           "Raster job waits until the printer is free.");
            logged = true;
        }
        // wait_for releases gMutex, so started() can run meanwhile.
        gChanged.wait_for(lock, kRecheck);
    }
}

}  // namespace

http_status_t check(pappl_client_t* client, const char* group, gid_t groupId, void*) {
    pappl_printer_t* printer = papplClientGetPrinter(client);
    if (printer && isRasterDocument(client) && !waitForTurn(client, printer)) {
        papplLogClient(client, PAPPL_LOGLEVEL_WARN, "Raster job refused: the printer stayed busy.");
        return HTTP_STATUS_SERVICE_UNAVAILABLE;
    }
    if (gNext.check) return gNext.check(client, group, groupId, gNext.data);
    http_addr_t* address = httpGetAddress(papplClientGetHTTP(client));
    // With no next check, only local-host clients get CONTINUE; an unknown address is forbidden.
    return address && httpAddrLocalhost(address) ? HTTP_STATUS_CONTINUE : HTTP_STATUS_FORBIDDEN;
}

void install(pappl_system_t* system, NextCheck next) {
    gNext = next;
    papplSystemSetAuthCallback(system, "Basic", check, nullptr);
}

void started(pappl_printer_t* printer) {
    std::lock_guard<std::mutex> lock(gMutex);
    // The next waiter still needs printerFree to see no pending or processing job.
    gAdmitted.erase(printer);
    gChanged.notify_all();
}

}  // namespace RasterAdmission
