#pragma once

#include <pappl/pappl.h>

#include <memory>

#include "printerapp/driver/IppMapping.h"

// A job's print options as the app prints them: PAPPL's, resolved against
// the printer's defaults, with the resolution of the job's print-quality the
// app's (PAPPL 1.3.1 takes the middle entry of the driver's resolutions for
// normal quality), and what the job itself named.
namespace JobOptions {

using Owned = std::unique_ptr<pappl_pr_options_t, void (*)(pappl_pr_options_t*)>;

// The options for a job of `pageCount` pages (0 when unknown); empty when
// PAPPL cannot make them. The raster header follows the resolution.
Owned create(pappl_job_t* job, const PrinterCapabilities& caps, unsigned pageCount);

// What the job named itself, for a document of the given kind.
JobRequest request(pappl_job_t* job, JobRequest::Document document);

// The job's page-ranges (PAPPL 1.3.1 takes one range): false when it gives none.
bool pageRange(pappl_job_t* job, int& first, int& last);

// True when the job's page `page` (from 1) lies in its page-ranges, or it gives none.
bool pageSelected(pappl_job_t* job, unsigned page);

}  // namespace JobOptions
