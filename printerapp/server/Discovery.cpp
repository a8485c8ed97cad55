#include "printerapp/server/Discovery.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Discovery {
namespace {

constexpr int kRefreshSeconds = 1;
constexpr pappl_event_t kChanges =
    static_cast<pappl_event_t>(PAPPL_EVENT_PRINTER_CREATED | PAPPL_EVENT_PRINTER_CONFIG_CHANGED);

// Printers (by id) to look at again. Events come from client threads.
std::mutex gMutex;
std::vector<int> gPending;
// What each printer's TXT record was last built from (main loop only).
std::map<int, std::string> gAdvertised;
bool gStarted = false;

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

void appendValues(std::string& out, ipp_t* attributes, const char* name) {
    ipp_attribute_t* attribute = ippFindAttribute(attributes, name, IPP_TAG_ZERO);
    out += name;
    for (int i = 0; i < ippGetCount(attribute); ++i) {
        const char* value = ippGetString(attribute, i, nullptr);
        out += value ? std::string(",") + value : "," + std::to_string(ippGetBoolean(attribute, i));
    }
    out += '\n';
}

// Everything PAPPL 1.3.1 writes into the printer's DNS-SD records: its
// name, location, make and model, formats, kind, URF, colour, duplex and
// sizes. Defaults are not among them.
std::string advertisedValues(pappl_printer_t* printer) {
    char text[1024] = "";
    std::string out;
    out +=
        std::string("name=") + (papplPrinterGetDNSSDName(printer, text, sizeof(text)) ? text : "");
    out +=
        std::string("\nnote=") + (papplPrinterGetLocation(printer, text, sizeof(text)) ? text : "");
    out += std::string("\ngeo=") +
           (papplPrinterGetGeoLocation(printer, text, sizeof(text)) ? text : "") + "\n";
    pappl_pr_driver_data_t data;
    if (papplPrinterGetDriverData(printer, &data)) {
        out += std::string("ty=") + data.make_and_model +
               "\nsides=" + std::to_string(data.sides_supported) +
               "\nkind=" + std::to_string(data.kind) + "\nmedia=";
        for (int i = 0; i < data.num_media; ++i) out += std::string(data.media[i]) + ",";
        out += '\n';
    }
    ipp_t* attributes = papplPrinterGetDriverAttributes(printer);
    for (const char* name :
         {"document-format-supported", "printer-kind", "urf-supported", "color-supported"}) {
        appendValues(out, attributes, name);
    }
    ippDelete(attributes);
    return out;
}

void recordAdvertised(pappl_printer_t* printer, void*) {
    gAdvertised[papplPrinterGetID(printer)] = advertisedValues(printer);
}

// Runs on the server's main loop, where PAPPL runs its timers, so the
// printer cannot be deleted while it is registered.
bool registerPending(pappl_system_t* system, void*) {
    std::vector<int> pending;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        pending.swap(gPending);
    }
    if (!gStarted) {
        // PAPPL registered the printers it loaded itself; one created since
        // has not been.
        papplSystemIteratePrinters(system, recordAdvertised, nullptr);
        for (int id : pending) gAdvertised.erase(id);
        gStarted = true;
    }
    for (int id : pending) {
        pappl_printer_t* printer = papplSystemFindPrinter(system, nullptr, id, nullptr);
        if (!printer) {
            gAdvertised.erase(id);
            continue;
        }
        // Registering again withdraws the services before announcing them,
        // and a withdrawn printer loses its cups-browsed queue: only when a
        // value in the records changed (a new printer has none yet).
        const std::string values = advertisedValues(printer);
        auto known = gAdvertised.find(id);
        if (known != gAdvertised.end() && known->second == values) continue;
        gAdvertised[id] = values;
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
