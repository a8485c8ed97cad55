#pragma once

#include <pappl/pappl.h>

#include <string>

#include "printerapp/PrinterCapabilities.h"

// The filter's option string for one job: the job's IPP settings, as PAPPL
// resolved them against the printer's defaults, in the PPD's own words
// ("PageSize=A4 InputSlot=Tray1 Duplex=DuplexNoTumble TonerSave=Weak ...").
// `multipleDocumentHandling` is the job's value of that attribute, or empty.
std::string filterOptionString(const PrinterCapabilities& caps, const pappl_pr_options_t& options,
                               const std::string& multipleDocumentHandling);
