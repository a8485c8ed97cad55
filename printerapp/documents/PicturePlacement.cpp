/*
 * Prints a gray picture through the printer driver's raster callbacks, one page per copy.
 * placePicture sends pages that PictureLines::draws rejects to papplJobFilterImage. Otherwise it
 * has PictureLines place the picture, starts the driver's job and calls printCopy once per copy.
 * printCopy writes white rows down to the picture's first row, asks PictureLines for each picture
 * row, then pads with white to the header's height, using writeRows for both white runs. A single
 * line buffer is shared by every row of every copy.
 */
#include "printerapp/documents/PicturePlacement.h"

#include <cstring>
#include <vector>

#include "printerapp/documents/PictureLines.h"

namespace {

// The page number PAPPL gives each copy of a picture.
constexpr unsigned kPicturePage = 1;

// Writes the same line for rows row to end-1 and advances the caller's row, so numbering continues
// from there. On failure row is left at the failing row. An end at or below row writes nothing.
bool writeRows(pappl_job_t* job, pappl_device_t* device, pappl_pr_options_t& options,
               const pappl_pr_driver_data_t& driver, int& row, int end, const unsigned char* line) {
    for (; row < end; ++row) {
        if (!driver.rwriteline_cb(job, &options, device, unsigned(row), line)) {
            papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to write raster line %d.", row);
            return false;
        }
    }
    return true;
}

bool printCopy(pappl_job_t* job, pappl_device_t* device, pappl_pr_options_t& options,
               const pappl_pr_driver_data_t& driver, PictureLines& lines,
               std::vector<unsigned char>& line) {
    if (!driver.rstartpage_cb(job, &options, device, kPicturePage)) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to start raster page.");
        return false;
    }
    // The buffer still holds the previous copy's last drawn row, so it is set to white before the
    // top margin is written.
    std::memset(line.data(), lines.white(), line.size());
    int row = 0;
    if (!writeRows(job, device, options, driver, row, lines.firstRow(), line.data())) return false;
    // A cancelled job ends the page in white.
    lines.restart();
    // The loop leaves row at the first undrawn row, whether it ended normally or on cancellation,
    // so the white fill below covers everything from there to cupsHeight.
    for (; row < lines.endRow() && !papplJobIsCanceled(job); ++row) {
        lines.drawRow(line.data());
        if (!driver.rwriteline_cb(job, &options, device, unsigned(row), line.data())) {
            papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to write raster line %d.", row);
            return false;
        }
    }
    std::memset(line.data(), lines.white(), line.size());
    if (!writeRows(job, device, options, driver, row, int(options.header.cupsHeight),
                   line.data())) {
        return false;
    }
    if (!driver.rendpage_cb(job, &options, device, kPicturePage)) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to end raster page.");
        return false;
    }
    papplJobSetImpressionsCompleted(job, 1);
    return true;
}

}  // namespace

bool placePicture(pappl_job_t* job, pappl_device_t* device, pappl_pr_options_t& options,
                  const GrayPicture& picture) {
    // Headers PictureLines cannot draw go to PAPPL's own image filter, which does its own
    // placement and driver calls.
    if (!PictureLines::draws(options.header)) {
        return papplJobFilterImage(job, device, &options, picture.pixels.data(), picture.width,
                                   picture.height, 1, picture.ppi, true);
    }
    papplJobSetImpressions(job, 1);
    PictureLines lines;
    // Saved before place is called, so the auto-orientation message depends on what the client
    // asked for rather than on options after placement.
    const ipp_orient_t asked = options.orientation_requested;
    if (!lines.place(options, picture)) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Invalid media size");
        return false;
    }
    if (asked == IPP_ORIENT_NONE) {
        papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Auto-orientation: %s",
                    lines.orientation() == IPP_ORIENT_LANDSCAPE ? "landscape" : "portrait");
    }
    pappl_pr_driver_data_t driver;
    papplPrinterGetDriverData(papplJobGetPrinter(job), &driver);
    // One buffer of cupsBytesPerLine bytes, reused for every row of every copy.
    std::vector<unsigned char> line(options.header.cupsBytesPerLine);
    if (!driver.rstartjob_cb(job, &options, device)) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to start raster job.");
        return false;
    }
    for (int copy = 0; copy < options.copies; ++copy) {
        if (!printCopy(job, device, options, driver, lines, line)) {
            // When a copy fails the driver's job is still ended, with its result ignored, so start
            // and end stay paired.
            driver.rendjob_cb(job, &options, device);
            return false;
        }
    }
    if (!driver.rendjob_cb(job, &options, device)) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to end raster job.");
        return false;
    }
    return true;
}
