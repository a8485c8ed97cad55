#pragma once

#include <pappl/pappl.h>

#include <string>
#include <vector>

#include "printerapp/PrinterCapabilities.h"

// The filter's option string for one job: the job's IPP settings, as PAPPL
// resolved them against the printer's defaults, in the PPD's own words
// ("PageSize=A4 InputSlot=Tray1 Duplex=DuplexNoTumble TonerSave=Weak ...").
// `multipleDocumentHandling` is the job's value of that attribute, or empty.
// `printerDefaults` are the printer's "name-default" attributes: a vendor
// attribute the job does not give takes the default an administrator set in
// the web interface (PAPPL passes only the job's own values).
std::string filterOptionString(const PrinterCapabilities& caps, const pappl_pr_options_t& options,
                               const std::string& multipleDocumentHandling, ipp_t* printerDefaults);

// The job's vendor attributes whose values the printer does not have, as
// "name=value"; the job prints with the printer's default for each instead.
std::vector<std::string> unsupportedVendorValues(const PrinterCapabilities& caps,
                                                 const pappl_pr_options_t& options);
