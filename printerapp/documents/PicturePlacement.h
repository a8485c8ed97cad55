#pragma once

#include <pappl/pappl.h>

#include "printerapp/documents/GrayPicture.h"

// Prints a decoded picture through the printer driver's raster callbacks,
// as PAPPL 1.3.1's papplJobFilterImage does and with the same lines
// (PictureLines), each copy a page: white rows above, the picture's rows
// drawn one at a time as the driver takes them, white rows below. Pages
// PictureLines does not draw go to PAPPL's own placement.
bool placePicture(pappl_job_t* job, pappl_device_t* device, pappl_pr_options_t& options,
                  const GrayPicture& picture);
