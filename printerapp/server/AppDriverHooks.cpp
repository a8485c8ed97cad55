/*
 * Puts the stored DeviceUriPolicy in front of QvDriver::driverCallback. A refused URI is logged
 * with its reason and false is returned, so the printer is not created.
 */
#include "printerapp/server/AppDriverHooks.h"

#include <string>

#include "printerapp/server/QvDriver.h"

namespace AppDriverHooks {
namespace {

DeviceUriPolicy gPolicy;

}  // namespace

void setDevicePolicy(const DeviceUriPolicy& policy) {
    gPolicy = policy;
}

bool driverCallback(pappl_system_t* system, const char* driverName, const char* deviceUri,
                    const char* deviceId, pappl_pr_driver_data_t* driverData,
                    ipp_t** driverAttributes, void* data) {
    std::string reason;
    // A null device URI is checked as an empty string.
    if (!gPolicy.allows(deviceUri ? deviceUri : "", reason)) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "Printer refused: %s.", reason.c_str());
        return false;
    }
    return QvDriver::driverCallback(system, driverName, deviceUri, deviceId, driverData,
                                    driverAttributes, data);
}

}  // namespace AppDriverHooks
