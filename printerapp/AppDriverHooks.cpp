/*
 * Wraps the QvDriver driver callback for PAPPL. A device URI is first checked against the policy
 * stored by setDevicePolicy. QvDriver then fills in the driver data. Last, the printer's
 * attributes gain document-password-supported when they lack it. setDevicePolicy must run before
 * printers are created for its policy to apply.
 */
#include "printerapp/AppDriverHooks.h"

#include <string>

#include "printerapp/QvDriver.h"

namespace AppDriverHooks {
namespace {

// Shared by setDevicePolicy and driverCallback. Until setDevicePolicy runs, it is a
// default-constructed DeviceUriPolicy.
DeviceUriPolicy gPolicy;

// PDF jobs with a document password are not taken: say so, as IPP Everywhere
// asks of a printer that prints PDF.
void addCertifyingAttributes(ipp_t* attributes) {
    // Added only when absent, so a value QvDriver already set is kept.
    if (!ippFindAttribute(attributes, "document-password-supported", IPP_TAG_ZERO)) {
        ippAddInteger(attributes, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "document-password-supported",
                      0);
    }
}

}  // namespace

void setDevicePolicy(const DeviceUriPolicy& policy) {
    gPolicy = policy;
}

bool driverCallback(pappl_system_t* system, const char* driverName, const char* deviceUri,
                    const char* deviceId, pappl_pr_driver_data_t* driverData,
                    ipp_t** driverAttributes, void* data) {
    std::string reason;
    // A null URI is checked as the empty string. A refusal logs the reason and returns before
    // QvDriver runs.
    if (!gPolicy.allows(deviceUri ? deviceUri : "", reason)) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "Printer refused: %s.", reason.c_str());
        return false;
    }
    if (!QvDriver::driverCallback(system, driverName, deviceUri, deviceId, driverData,
                                  driverAttributes, data)) {
        return false;
    }
    // QvDriver may leave the attribute set null, so one is created before the attribute is added
    // to it.
    if (!*driverAttributes) *driverAttributes = ippNew();
    addCertifyingAttributes(*driverAttributes);
    return true;
}

}  // namespace AppDriverHooks
