#include "printerapp/server/Discovery.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace Discovery {
namespace {

constexpr int kRefreshSeconds = 1;
constexpr pappl_event_t kChanges =
    static_cast<pappl_event_t>(PAPPL_EVENT_PRINTER_CREATED | PAPPL_EVENT_PRINTER_CONFIG_CHANGED);

// Printers (by id) to register again. Events come from client threads.
std::mutex gMutex;
std::vector<int> gPending;

void noteEvent(pappl_system_t*, pappl_printer_t* printer, pappl_job_t*, pappl_event_t event,
               void*) {
    if (!printer) return;
    const int id = papplPrinterGetID(printer);
    std::lock_guard<std::mutex> lock(gMutex);
    if (event & PAPPL_EVENT_PRINTER_DELETED) {
        gPending.erase(std::remove(gPending.begin(), gPending.end(), id), gPending.end());
    } else if ((event & kChanges) &&
               std::find(gPending.begin(), gPending.end(), id) == gPending.end()) {
        gPending.push_back(id);
    }
}

// Runs on the server's main loop, where PAPPL runs its timers, so the
// printer cannot be deleted while it is registered.
bool registerPending(pappl_system_t* system, void*) {
    std::vector<int> pending;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        pending.swap(gPending);
    }
    for (int id : pending) {
        pappl_printer_t* printer = papplSystemFindPrinter(system, nullptr, id, nullptr);
        if (!printer) continue;
        char name[256] = "";
        // Setting the same name registers the printer anew with its current attributes.
        if (papplPrinterGetDNSSDName(printer, name, sizeof(name)) && name[0]) {
            papplPrinterSetDNSSDName(printer, name);
        }
    }
    return true;
}

}  // namespace

void follow(pappl_system_t* system) {
    papplSystemSetEventCallback(system, noteEvent, nullptr);
    papplSystemAddTimerCallback(system, 0, kRefreshSeconds, registerPending, nullptr);
}

}  // namespace Discovery
