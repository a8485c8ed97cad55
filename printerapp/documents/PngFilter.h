#pragma once

#include <pappl/pappl.h>

#include <cstddef>
#include <string>

#include "printerapp/documents/GrayPicture.h"

// PNG documents, read with libpng's own checked reader instead of PAPPL
// 1.3.1's, which loops for ever on a damaged file and prints 1-bit gray as
// black. The picture is decoded to 8-bit gray on white, made square-pixelled
// when its resolution differs across and down, and placed on the page as
// PAPPL places images (placePicture), so scaling, turning and print-scaling
// work as for JPEG.
namespace PngFilter {

using Picture = GrayPicture;

// Decodes `path`; false with `error` saying what is wrong. Pictures wider or
// taller than `maxSide` pixels or larger than `maxBytes` are refused before
// any pixel is decoded.
bool decode(const std::string& path, int maxSide, size_t maxBytes, Picture& picture,
            std::string& error);

// pappl_mime_filter_cb_t for image/png; `data` is the app's AppSettings.
bool print(pappl_job_t* job, pappl_device_t* device, void* data);

}  // namespace PngFilter
