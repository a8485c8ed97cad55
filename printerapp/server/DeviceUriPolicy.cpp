/*
 * Checks a device URI's length, parses it with libcups, and accepts it only when its scheme is a
 * listed printer connection, or file: when that is enabled.
 */
#include "printerapp/server/DeviceUriPolicy.h"

#include <cups/cups.h>

#include <cstring>

namespace {

// Printer connections PAPPL opens: network (raw socket, IPP, LPD), USB,
// discovered ones (DNS-SD, SNMP).
constexpr const char* kPrinterSchemes[] = {"socket", "ipp", "ipps", "lpd", "usb", "dnssd", "snmp"};

}  // namespace

bool DeviceUriPolicy::allows(const std::string& uri, std::string& reason) const {
    // A 1024-character URI is refused before parsing; 1023 characters fit the resource buffer with
    // its terminator.
    if (uri.empty() || uri.size() > kMaxUriLength) {
        reason = "the device URI is empty or longer than " + std::to_string(kMaxUriLength) +
                 " characters";
        return false;
    }
    char scheme[32], userpass[256], host[256], resource[1024];
    int port = 0;
    // Only a parse error refuses the URI; libcups' warnings, which are positive statuses, still
    // pass on to the scheme check.
    if (httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof(scheme), userpass,
                        sizeof(userpass), host, sizeof(host), &port, resource,
                        sizeof(resource)) < HTTP_URI_STATUS_OK) {
        reason = "the device URI '" + uri + "' cannot be read";
        return false;
    }
    // The scheme is compared exactly as parsed: for example 'ipps' passes and 'http' is refused.
    for (const char* allowed : kPrinterSchemes) {
        if (std::strcmp(scheme, allowed) == 0) return true;
    }
    if (std::strcmp(scheme, "file") == 0) {
        if (allowFileDevices_) return true;
        reason = "file: devices are for testing only (server option allow-file-devices=testing)";
        return false;
    }
    reason = std::string("the device scheme '") + scheme +
             "' is not a printer connection (socket, ipp, ipps, lpd, usb, dnssd, snmp)";
    return false;
}
