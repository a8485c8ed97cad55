#pragma once

#include <pappl/pappl.h>

#include "printerapp/server/DeviceUriPolicy.h"

// The driver callback the server uses: the device URI is checked against the
// DeviceUriPolicy first (PAPPL calls it for every printer created: Create-
// Printer, the web interface, the command line, the saved state), then the
// qvpdl driver fills the printer in.
namespace AppDriverHooks {

// Set once before the server runs.
void setDevicePolicy(const DeviceUriPolicy& policy);

// pappl_pr_driver_cb_t; `data` is the AppSettings, as for QvDriver::driverCallback.
bool driverCallback(pappl_system_t* system, const char* driverName, const char* deviceUri,
                    const char* deviceId, pappl_pr_driver_data_t* driverData,
                    ipp_t** driverAttributes, void* data);

}  // namespace AppDriverHooks
