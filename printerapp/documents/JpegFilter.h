#pragma once

#include <pappl/pappl.h>

#include <cstddef>
#include <string>

#include "printerapp/documents/GrayPicture.h"

// JPEG documents, read here with libjpeg so that the application makes the
// job's print options itself, as for PNG. Every libjpeg error, and every
// warning that means missing or corrupt picture data, ends the decode with
// a reason; nothing of a damaged picture is printed. Gray, YCbCr, RGB, CMYK
// and YCCK pictures come out as 8-bit gray on white, made square-pixelled
// when the JFIF resolution differs across and down, and are placed on the
// page as PAPPL places images (placePicture).
namespace JpegFilter {

using Picture = GrayPicture;

// Progressive files with more scans are refused: a scan of a few bytes can
// cover the whole picture, so their number, not the file's size, sets the
// decoding time. Encoders write about ten.
constexpr int kMaxScans = 500;

// Decodes `path`; false with `error` saying what is wrong. Pictures wider or
// taller than `maxSide` pixels or larger than `maxBytes` are refused before
// any pixel is decoded; libjpeg itself may use at most `maxBytes` on top.
bool decode(const std::string& path, int maxSide, size_t maxBytes, Picture& picture,
            std::string& error);

// pappl_mime_filter_cb_t for image/jpeg; `data` is the app's AppSettings.
bool print(pappl_job_t* job, pappl_device_t* device, void* data);

}  // namespace JpegFilter
