/*
 * Serves a replacement Add Printer page. servePage answers a GET with a form whose device list is
 * filled by papplDeviceList through listDevice, and answers a POST through addFromForm.
 * addFromForm checks the form, turns the device choice into a URI with deviceFromForm and creates
 * the printer with the app's driver. On success the client is redirected to the new printer; on
 * failure the form is shown again with the message, and the typed name and chosen device are kept.
 * dnssdReachable decides whether the page is needed by trying to connect to the D-Bus system bus
 * socket.
 */
#include "printerapp/server/AddPrinterPage.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "common/FileDescriptor.h"
#include "printerapp/server/QvDriver.h"

namespace AddPrinterPage {
namespace {

constexpr const char* kPath = "/addprinter";
constexpr const char* kDefaultSystemBus = "/run/dbus/system_bus_socket";
constexpr const char* kUnixPathPrefix = "unix:path=";
constexpr int kRawPort = 9100;
constexpr size_t kMaxNameLength = 127;
constexpr size_t kMaxHostLength = 255;

// State passed to listDevice through papplDeviceList's data pointer: the client to write the
// options to, and the option value to mark as selected when the form is shown again.
struct DeviceList {
    pappl_client_t* client;
    std::string selected;
};

// Writes one device as an option whose value is "uri|deviceId", with the ID empty when there is
// none, and deviceFromForm splits it again at the first bar. Returns false so that the listing
// goes on to the next device.
bool listDevice(const char* info, const char* uri, const char* deviceId, void* data) {
    DeviceList& list = *static_cast<DeviceList*>(data);
    const std::string value = std::string(uri) + "|" + (deviceId ? deviceId : "");
    papplClientHTMLPrintf(list.client, "<option value=\"%s\"%s>", value.c_str(),
                          list.selected == value ? " selected" : "");
    papplClientHTMLEscape(list.client, info, 0);
    papplClientHTMLPuts(list.client, "</option>");
    return false;
}

// A host name or address the way a user types it: letters, digits and the
// punctuation of names and IPv4/IPv6 addresses, and an optional port.
bool validHost(const std::string& host) {
    // Any character outside the set is refused, so a value with a slash, a space or '@' never
    // reaches the URI. The length bound keeps the host within 255 characters.
    if (host.empty() || host.size() > kMaxHostLength) return false;
    for (char c : host) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr(".-:[]", c)) {
            return false;
        }
    }
    return true;
}

// The device URI and ID the form asks for, or a message saying what is missing.
std::string deviceFromForm(int numForm, cups_option_t* form, std::string& uri,
                           std::string& deviceId) {
    const char* choice = cupsGetOption("device_uri", numForm, form);
    if (!choice || !*choice) return "Please select a device.";
    if (std::strcmp(choice, "socket") != 0) {
        const std::string value = choice;
        const size_t bar = value.find('|');
        uri = value.substr(0, bar);
        deviceId = bar == std::string::npos ? "" : value.substr(bar + 1);
        return "";
    }
    const char* host = cupsGetOption("hostname", numForm, form);
    if (!host || !validHost(host)) return "Please enter a host name or IP address for the printer.";
    std::string name = host;
    int port = kRawPort;
    const size_t colon = name.rfind(':');
    if (colon != std::string::npos && name.find(']', colon) == std::string::npos &&
        name.find(':') == colon) {
        char* end = nullptr;
        const long number = std::strtol(name.c_str() + colon + 1, &end, 10);
        // Everything after the colon must be a number from 1 to 65535. "host:" parses as 0 and is
        // refused.
        if (*end || number < 1 || number > 65535) return "Bad port number.";
        port = static_cast<int>(number);
        name.erase(colon);
    }
    char assembled[1024];
    httpAssembleURI(HTTP_URI_CODING_ALL, assembled, sizeof(assembled), "socket", nullptr,
                    name.c_str(), port, "/");
    uri = assembled;
    return "";
}

// Adds the printer from a posted form; empty on success (the client was
// sent to the new printer), else the message to show.
std::string addFromForm(pappl_client_t* client, pappl_system_t* system, std::string& name,
                        std::string& selected) {
    cups_option_t* form = nullptr;
    const int numForm = papplClientGetForm(client, &form);
    // Frees the form options on every return below. The deleter captures numForm because
    // cupsFreeOptions needs the count.
    std::unique_ptr<cups_option_t, std::function<void(cups_option_t*)>> formOwner(
        form, [numForm](cups_option_t* options) { cupsFreeOptions(numForm, options); });
    if (numForm == 0) return "Invalid form data.";
    if (!papplClientIsValidForm(client, numForm, form)) return "Invalid form submission.";
    const char* given = cupsGetOption("printer_name", numForm, form);
    // The name is cut to 127 characters before it is used and before it is echoed back into the
    // form.
    name = given ? std::string(given).substr(0, kMaxNameLength) : "";
    // Kept before any check, so that a failed submission shows the same device still selected.
    if (const char* choice = cupsGetOption("device_uri", numForm, form)) selected = choice;
    if (name.empty()) return "Please enter a printer name.";
    std::string uri, deviceId;
    std::string problem = deviceFromForm(numForm, form, uri, deviceId);
    if (!problem.empty()) return problem;
    pappl_printer_t* printer =
        papplPrinterCreate(system, 0, name.c_str(), QvDriver::kName,
                           deviceId.empty() ? nullptr : deviceId.c_str(), uri.c_str());
    // papplPrinterCreate's errno picks the message: EEXIST for a name already taken, EINVAL for a
    // name PAPPL rejects, and any other error with its strerror text.
    if (!printer) {
        return errno == EEXIST ? "A printer with that name already exists."
               : errno == EINVAL
                   ? "Printer names must start with a letter or underscore and cannot contain "
                     "special characters."
                   : std::string("The printer could not be added: ") + std::strerror(errno);
    }
    char path[1024];
    papplClientRespondRedirect(client, HTTP_STATUS_FOUND,
                               papplPrinterGetPath(printer, nullptr, path, sizeof(path)));
    return "";
}

bool servePage(pappl_client_t* client, void* data) {
    pappl_system_t* system = static_cast<pappl_system_t*>(data);
    // When authorization fails, nothing more is written here and the request counts as handled.
    if (!papplClientHTMLAuthorize(client)) return true;
    std::string status, name, selected;
    if (papplClientGetMethod(client) == HTTP_STATE_POST) {
        status = addFromForm(client, system, name, selected);
        // An empty status means the redirect has already been sent, so no page follows it.
        if (status.empty()) return true;
    }
    // Returning false when the response header cannot be sent tells PAPPL that the request was not
    // handled.
    if (!papplClientRespond(client, HTTP_STATUS_OK, nullptr, "text/html", 0, 0)) return false;
    papplClientHTMLHeader(client, "Add Printer", 0);
    papplClientHTMLPuts(client,
                        "<div class=\"content\"><div class=\"row\"><div class=\"col-12\">"
                        "<h1 class=\"title\">Add Printer</h1>\n");
    if (!status.empty()) {
        papplClientHTMLPrintf(client, "<div class=\"banner\">%s</div>\n", status.c_str());
    }
    papplClientHTMLStartForm(client, kPath, false);
    papplClientHTMLPrintf(client,
                          "<table class=\"form\"><tbody>\n"
                          "<tr><th><label for=\"printer_name\">Name:</label></th><td><input "
                          "type=\"text\" name=\"printer_name\" id=\"printer_name\" "
                          "placeholder=\"Name of printer\" value=\"");
    papplClientHTMLEscape(client, name.c_str(), 0);
    papplClientHTMLPuts(client,
                        "\" required></td></tr>\n"
                        "<tr><th><label for=\"device_uri\">Device:</label></th><td><select "
                        "name=\"device_uri\" id=\"device_uri\"><option value=\"\">Select "
                        "Device</option>");
    DeviceList list{client, selected};
    papplDeviceList(static_cast<pappl_devtype_t>(PAPPL_DEVTYPE_USB | PAPPL_DEVTYPE_SNMP),
                    listDevice, &list, papplLogDevice, system);
    papplClientHTMLPuts(
        client,
        "<option value=\"socket\">Network Printer</option></select></td></tr>\n"
        "<tr><th><label for=\"hostname\">Host name or IP address:</label></th><td><input "
        "type=\"text\" name=\"hostname\" id=\"hostname\" placeholder=\"printer.example.com or "
        "192.0.2.10[:9100]\"></td></tr>\n"
        "<tr><th></th><td><p>Printers announced with DNS-SD are not listed: the D-Bus system "
        "bus, which avahi needs, does not answer.</p><input type=\"submit\" value=\"Add "
        "Printer\"></td></tr>\n"
        "</tbody></table></form></div></div></div>\n");
    papplClientHTMLFooter(client);
    return true;
}

}  // namespace

// Only a connection is tried: the bus counts as reachable when a stream socket connects to its
// path, and no D-Bus message is exchanged.
bool dnssdReachable() {
    std::string path = kDefaultSystemBus;
    if (const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        address && std::strncmp(address, kUnixPathPrefix, std::strlen(kUnixPathPrefix)) == 0) {
        // Only a unix:path= address is followed, and it is cut at the first ',' or ';', so
        // "unix:path=/run/bus,guid=1" gives "/run/bus". Any other form falls back to the default
        // socket.
        path = address + std::strlen(kUnixPathPrefix);
        path = path.substr(0, path.find_first_of(",;"));
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy must leave room for the terminating zero that the value-initialised address already
    // holds. A path as long as sun_path or longer therefore counts as unreachable.
    if (path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    FileDescriptor bus(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return bus.isOpen() &&
           ::connect(bus.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

void install(pappl_system_t* system) {
    // The system is the callback's data, which servePage needs in order to list devices and create
    // printers on it.
    papplSystemAddResourceCallback(system, kPath, "text/html", servePage, system);
}

}  // namespace AddPrinterPage
