#pragma once

#include <pappl/pappl.h>

#include "printerapp/driver/AppSettings.h"

// The one driver of the printer application, "qvpdl": PAPPL printer
// capabilities from the PPD, and jobs printed by the filter executable.
namespace QvDriver {

constexpr const char* kName = "qvpdl";
// The printer's own language; jobs sent in it go to the device as they are.
constexpr const char* kNativeFormat = "application/vnd.qvpdl";

// The driver list for papplMainloop and the system: one driver.
constexpr int kDriverCount = 1;
pappl_pr_driver_t* drivers();

// pappl_pr_driver_cb_t; `data` is the AppSettings.
bool driverCallback(pappl_system_t* system, const char* driverName, const char* deviceUri,
                    const char* deviceId, pappl_pr_driver_data_t* driverData,
                    ipp_t** driverAttributes, void* data);

// pappl_pr_create_cb_t: what every new printer starts with.
void printerCreated(pappl_printer_t* printer, void* data);

// pappl_pr_autoadd_cb_t: the driver for a QV printer found on a bus or the network.
const char* autoAddCallback(const char* deviceInfo, const char* deviceUri, const char* deviceId,
                            void* data);

// Registers the PDF and PostScript filters on the system.
void addDocumentFilters(pappl_system_t* system, AppSettings& settings);

}  // namespace QvDriver
