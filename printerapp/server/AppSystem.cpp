/*
 * Builds the PAPPL system for papplMainloop from the standard server options. createAppSystem
 * first loads the settings and checks the guard and request-bound options. It then creates the
 * system with the parsed port, spool directory, server options and log level, and adds listeners,
 * the footer, the fallback Add Printer page, the printer strings, the driver and the document
 * filters. Only after that does it repair the saved state file and install the guards, the request
 * bounds and the job watcher. Failures before the system exists print to stderr and return null,
 * while a failure to install the printer strings only logs a warning.
 */
#include "printerapp/server/AppSystem.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "printerapp/driver/AppSettings.h"
#include "printerapp/labels/PrinterStrings.h"
#include "printerapp/server/AddPrinterPage.h"
#include "printerapp/server/AppDriverHooks.h"
#include "printerapp/server/InstanceDirectory.h"
#include "printerapp/server/JobLifecycle.h"
#include "printerapp/server/QvDriver.h"
#include "printerapp/server/RequestBounds.h"
#include "printerapp/server/ServerGuards.h"

namespace {

constexpr const char* kAppName = "qv-printer-app";

const char* option(const char* name, int numOptions, cups_option_t* options) {
    return cupsGetOption(name, numOptions, options);
}

pappl_loglevel_t logLevel(const char* value) {
    // An absent or unknown value, "warn" among them, gives the warn level.
    if (!value) return PAPPL_LOGLEVEL_WARN;
    const std::string level = value;
    if (level == "fatal") return PAPPL_LOGLEVEL_FATAL;
    if (level == "error") return PAPPL_LOGLEVEL_ERROR;
    if (level == "info") return PAPPL_LOGLEVEL_INFO;
    if (level == "debug") return PAPPL_LOGLEVEL_DEBUG;
    return PAPPL_LOGLEVEL_WARN;
}

pappl_soptions_t serverOptions(const char* value) {
    // The default when no server-options are given: multiple queues, the web interface and its
    // TLS.
    int result = PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE | PAPPL_SOPTIONS_WEB_TLS;
    std::string list = value ? value : "";
    size_t start = 0;
    // Items are applied left to right, and unknown or empty items are ignored, so order matters:
    // "none,web-log" leaves only WEB_LOG, while "web-log,none" ends at NONE. "no-tls" also drops
    // the web interface's TLS.
    while (start < list.size()) {
        size_t end = list.find(',', start);
        // When no comma is left, npos as the length takes the rest of the list.
        const std::string item = list.substr(start, end == std::string::npos ? end : end - start);
        if (item == "none")
            result = PAPPL_SOPTIONS_NONE;
        else if (item == "dnssd-host")
            result |= PAPPL_SOPTIONS_DNSSD_HOST;
        else if (item == "no-multi-queue")
            result &= ~PAPPL_SOPTIONS_MULTI_QUEUE;
        else if (item == "raw-socket")
            result |= PAPPL_SOPTIONS_RAW_SOCKET;
        else if (item == "usb-printer")
            result |= PAPPL_SOPTIONS_USB_PRINTER;
        else if (item == "no-web-interface")
            result &= ~PAPPL_SOPTIONS_WEB_INTERFACE;
        else if (item == "web-log")
            result |= PAPPL_SOPTIONS_WEB_LOG;
        else if (item == "web-network")
            result |= PAPPL_SOPTIONS_WEB_NETWORK;
        else if (item == "web-remote")
            result |= PAPPL_SOPTIONS_WEB_REMOTE;
        else if (item == "web-security")
            result |= PAPPL_SOPTIONS_WEB_SECURITY;
        else if (item == "no-tls")
            result = (result | PAPPL_SOPTIONS_NO_TLS) & ~PAPPL_SOPTIONS_WEB_TLS;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return static_cast<pappl_soptions_t>(result);
}

// PAPPL's usual spool directory, or one in the systemd state directory.
std::string spoolDirectory(const char* given) {
    // Tried in order: the spool-directory option, $STATE_DIRECTORY/spool,
    // /var/spool/qv-printer-app for root, ~/.config/qv-printer-app.d, and finally a per-user
    // directory in PAPPL's temporary directory.
    if (given) return given;
    if (const char* state = std::getenv("STATE_DIRECTORY"); state && *state) {
        return std::string(state) + "/spool";
    }
    if (getuid() == 0) {
        return std::string("/var/spool/") + kAppName;
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        const std::string config = std::string(home) + "/.config";
        // ~/.config is created with mode 0700 when it is missing. If it can be neither made nor
        // found, the temporary-directory fallback is used.
        if (mkdir(config.c_str(), 0700) == 0 || errno == EEXIST) {
            return config + "/" + kAppName + ".d";
        }
    }
    // The user ID keeps users apart there: uid 1000 gives "qv-printer-app1000.d".
    return std::string(papplGetTempDir()) + "/" + kAppName + std::to_string(getuid()) + ".d";
}

}  // namespace

pappl_system_t* createAppSystem(int numOptions, cups_option_t* options, void* data) {
    AppSettings& settings = *static_cast<AppSettings*>(data);
    // Before PAPPL starts its first thread, so that every thread leaves the
    // stop signals to the one that turns them into a shutdown.
    JobLifecycle::catchStopSignals();
    std::string error;
    // The settings, with the PPD, are read before anything else, and a failure ends startup with
    // no system.
    if (!settings.load(error)) {
        std::fprintf(stderr, "%s: %s\n", kAppName, error.c_str());
        return nullptr;
    }
    // Both option sets are checked before the system exists, so a bad value stops startup instead
    // of being applied part-way.
    if (!ServerGuards::check(numOptions, options, error) ||
        !RequestBounds::configure(numOptions, options, error)) {
        std::fprintf(stderr, "%s: %s\n", kAppName, error.c_str());
        return nullptr;
    }

    int port = 0;
    if (const char* value = option("server-port", numOptions, options)) {
        char* end = nullptr;
        // errno is cleared so that an overflow reported by strtol is seen. A value like "80x"
        // leaves *end on the 'x' and is refused.
        errno = 0;
        long number = std::strtol(value, &end, 10);
        if (errno || *end || number < 0 || number > 65535) {
            std::fprintf(stderr, "%s: Bad 'server-port' value.\n", kAppName);
            return nullptr;
        }
        port = static_cast<int>(number);
    }
    const std::string spool = spoolDirectory(option("spool-directory", numOptions, options));
    // The parsed server options go through ServerGuards::restrict before use. "_print,_universal"
    // are the DNS-SD subtypes the system is announced with.
    pappl_system_t* system = papplSystemCreate(
        ServerGuards::restrict(serverOptions(option("server-options", numOptions, options))),
        kAppName, port, "_print,_universal", spool.c_str(), option("log-file", numOptions, options),
        logLevel(option("log-level", numOptions, options)),
        option("auth-service", numOptions, options), ServerGuards::tlsOnly());
    if (!system) {
        return nullptr;
    }
    if (const char* group = option("admin-group", numOptions, options)) {
        papplSystemSetAdminGroup(system, group);
    }
    if (const char* hostname = option("server-hostname", numOptions, options)) {
        papplSystemSetHostName(system, hostname);
    }
    // When private-server is given, no listeners are added here.
    if (!option("private-server", numOptions, options)) {
        papplSystemAddListeners(system, option("listen-hostname", numOptions, options));
    }
    papplSystemSetFooterHTML(system, kAppFooterHtml);
    // The replacement page is installed only when the D-Bus system bus does not connect.
    if (!AddPrinterPage::dnssdReachable()) {
        papplLog(system, PAPPL_LOGLEVEL_WARN,
                 "The D-Bus system bus does not answer: printers are not announced with DNS-SD "
                 "and the Add Printer page lists USB and SNMP printers only");
        AddPrinterPage::install(system);
    }
    // A failure here leaves the server running, and the settings then show their IPP names.
    if (!PrinterStrings::install(system, settings, option("listen-hostname", numOptions, options),
                                 kAppFooterHtml, error)) {
        papplLog(system, PAPPL_LOGLEVEL_WARN, "The settings keep their IPP names: %s",
                 error.c_str());
    }
    // AppDriverHooks::driverCallback takes the driver callback's place, so the device policy is
    // checked for every printer created. The settings are the data for all of these callbacks.
    papplSystemSetPrinterDrivers(system, QvDriver::kDriverCount, QvDriver::drivers(),
                                 QvDriver::autoAddCallback, QvDriver::printerCreated,
                                 AppDriverHooks::driverCallback, &settings);
    QvDriver::addDocumentFilters(system, settings);

    // The state file is repaired against the spool directory before the guards and the job watcher
    // are installed.
    JobLifecycle::repairStateFile(InstanceDirectory::stateFile(), spool);
    ServerGuards::install(system);
    // The vendor option names from the PPD capabilities are collected for RequestBounds.
    std::vector<std::string> vendorNames;
    for (const VendorOption& vendor : settings.capabilities.vendorOptions) {
        vendorNames.push_back(vendor.name);
    }
    RequestBounds::install(system, vendorNames, spool);
    JobLifecycle::watch(system, InstanceDirectory::saveState);
    return system;
}
