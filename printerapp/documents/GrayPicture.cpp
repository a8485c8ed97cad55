/*
 * Prints PNG and JPEG jobs: a reader passed in decodes the spool file into a GrayPicture within
 * the printer system's image limits, the job's options are made from the app's settings, and
 * placePicture puts the picture on the page. GrayPicture::setResolution makes pixels square for
 * the readers.
 */
#include "printerapp/documents/GrayPicture.h"

#include <algorithm>
#include <utility>

#include "printerapp/documents/PicturePlacement.h"
#include "printerapp/driver/AppSettings.h"
#include "printerapp/driver/JobOptions.h"

namespace {

// Every failure here marks the job with a document-format-error reason as well as logging it.
void fail(pappl_job_t* job, const std::string& message) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", message.c_str());
    papplJobSetMessage(job, "%s", message.c_str());
    papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
}

}  // namespace

bool GrayPicture::setResolution(int xPpi, int yPpi, int maxSide, size_t maxBytes) {
    // An unknown or implausible resolution becomes 0; when either direction is 0 or both match,
    // nothing is resampled.
    if (xPpi < 1 || xPpi > kMaxPpi) xPpi = 0;
    if (yPpi < 1 || yPpi > kMaxPpi) yPpi = 0;
    if (xPpi == 0 || yPpi == 0 || xPpi == yPpi) {
        ppi = xPpi == yPpi ? xPpi : 0;
        return true;
    }
    // Nearest-neighbour stretch along the coarser direction. For 100 x 50 pixels at 300 by 150
    // ppi, finer is 300, the result is 100 x 100, and source row y*150/300 repeats each row twice.
    const int finer = std::max(xPpi, yPpi);
    const int64_t newWidth = int64_t(width) * finer / xPpi;
    const int64_t newHeight = int64_t(height) * finer / yPpi;
    // The limits are checked before allocating, so a refusal leaves the picture as it was.
    if (newWidth > maxSide || newHeight > maxSide || size_t(newWidth) * newHeight > maxBytes) {
        return false;
    }
    std::vector<uint8_t> square(size_t(newWidth) * newHeight);
    for (int64_t y = 0; y < newHeight; ++y) {
        const uint8_t* source = pixels.data() + size_t(y * yPpi / finer) * width;
        uint8_t* row = square.data() + size_t(y) * newWidth;
        for (int64_t x = 0; x < newWidth; ++x) {
            row[x] = source[x * xPpi / finer];
        }
    }
    pixels = std::move(square);
    width = static_cast<int>(newWidth);
    height = static_cast<int>(newHeight);
    ppi = finer;
    return true;
}

bool printPicture(pappl_job_t* job, pappl_device_t* device, const AppSettings& settings,
                  PictureReader read) {
    int maxWidth = 0, maxHeight = 0;
    const size_t maxBytes = papplSystemGetMaxImageSize(
        papplPrinterGetSystem(papplJobGetPrinter(job)), &maxWidth, &maxHeight);
    // A job cancelled just before it started has no file any more.
    const char* path = papplJobGetFilename(job);
    if (!path) {
        fail(job, "The job's document is gone");
        return false;
    }
    GrayPicture picture;
    std::string error;
    // The smaller of the system's width and height limits bounds both sides.
    if (!read(path, std::min(maxWidth, maxHeight), maxBytes, picture, error)) {
        fail(job, error);
        return false;
    }
    JobOptions::Owned options = JobOptions::create(job, settings.capabilities, 1);
    if (!options) {
        fail(job, "The job's settings could not be read");
        return false;
    }
    return placePicture(job, device, *options, picture);
}
