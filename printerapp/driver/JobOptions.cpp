/*
 * Builds each job's print options from PAPPL's own, adds the booklet finishing, and, when the job
 * does not name printer-resolution, redraws the raster header at the resolution the quality ladder
 * gives its print-quality. request gathers what the job itself named, beside the printer's default
 * media source, into a JobRequest. pageRange and pageSelected read only the first value of
 * page-ranges.
 */
#include "printerapp/driver/JobOptions.h"

#include <cups/raster.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace JobOptions {
namespace {

// The raster header PAPPL made, drawn again at `dpi`: the fields PAPPL sets
// beside those of the PWG header are carried over, the image box follows
// the resolution.
bool setResolution(pappl_pr_options_t& options, int dpi) {
    // The media is looked up by its PWG name first, then by its width and length, so that a custom
    // size without a known name still gets a header.
    pwg_media_t* media = pwgMediaForPWG(options.media.size_name);
    if (!media) media = pwgMediaForSize(options.media.size_width, options.media.size_length);
    // The copy restores PAPPL's header when redrawing fails, and it supplies the fields that the
    // fresh PWG header does not carry.
    const cups_page_header2_t before = options.header;
    // A PAPPL header in CUPS_CSPACE_SW stays 8-bit sGray; any other colour space becomes 8-bit
    // black.
    const char* type = before.cupsColorSpace == CUPS_CSPACE_SW ? "sgray_8" : "black_8";
    if (!media || !cupsRasterInitPWGHeader(&options.header, media, type, dpi, dpi,
                                           sidesKeyword(options.sides), nullptr)) {
        // On failure the job keeps PAPPL's header and resolution, and create only logs a warning.
        options.header = before;
        return false;
    }
    cups_page_header2_t& header = options.header;
    // These fields come back from PAPPL's header so that the redrawn one keeps the job's tray,
    // media type, output type, cutting, orientation, page count and quality.
    header.MediaPosition = before.MediaPosition;
    std::memcpy(header.MediaType, before.MediaType, sizeof(header.MediaType));
    std::memcpy(header.OutputType, before.OutputType, sizeof(header.OutputType));
    header.CutMedia = before.CutMedia;
    header.Orientation = before.Orientation;
    header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] =
        before.cupsInteger[CUPS_RASTER_PWG_TotalPageCount];
    header.cupsInteger[CUPS_RASTER_PWG_PrintQuality] =
        before.cupsInteger[CUPS_RASTER_PWG_PrintQuality];
    // Hundredths of millimetres become pixels, rounded down. A 5 mm margin (500) at 600 dpi gives
    // 500*600/2540 = 118.
    const auto pixels = [dpi](int hmm) { return static_cast<unsigned>(hmm) * dpi / 2540; };
    header.cupsInteger[CUPS_RASTER_PWG_ImageBoxLeft] = pixels(options.media.left_margin);
    // Top and right are counted from the far edge, so they are the sheet's height or width less
    // the margin.
    header.cupsInteger[CUPS_RASTER_PWG_ImageBoxTop] =
        header.cupsHeight - pixels(options.media.top_margin);
    header.cupsInteger[CUPS_RASTER_PWG_ImageBoxRight] =
        header.cupsWidth - pixels(options.media.right_margin);
    header.cupsInteger[CUPS_RASTER_PWG_ImageBoxBottom] = pixels(options.media.bottom_margin);
    // The options' resolution now matches the header, so later comparisons see the new dpi.
    options.printer_resolution[0] = options.printer_resolution[1] = dpi;
    return true;
}

std::string stringAttribute(pappl_job_t* job, const char* name) {
    const char* value = ippGetString(papplJobGetAttribute(job, name), 0, nullptr);
    // The result is empty when the job lacks the attribute or it holds no string.
    return value ? value : "";
}

}  // namespace

Owned create(pappl_job_t* job, const PrinterCapabilities& caps, unsigned pageCount) {
    // A null result is returned as an empty pointer, and the deleter frees the options through
    // PAPPL.
    Owned options(papplJobCreatePrintOptions(job, pageCount, false), papplJobDeletePrintOptions);
    if (!options) return options;
    // PAPPL 1.3.1 keeps only punch, staple and trim of a job's finishings.
    applyBookletFinishing(*options, papplJobGetAttribute(job, "finishings"),
                          papplJobGetAttribute(job, "finishings-col"));
    // A job that names its resolution prints at PAPPL's resolution, whatever its print-quality.
    if (papplJobGetAttribute(job, "printer-resolution")) return options;
    const int dpi = qualityLadder(caps).dpiFor(options->print_quality);
    // A dpi of zero, or one equal to PAPPL's, leaves the header as it is.
    if (dpi > 0 && dpi != options->printer_resolution[0] && !setResolution(*options, dpi)) {
        papplLogJob(job, PAPPL_LOGLEVEL_WARN, "Cannot print at %d dpi, printing at %d dpi", dpi,
                    options->printer_resolution[0]);
    }
    return options;
}

JobRequest request(pappl_job_t* job, JobRequest::Document document) {
    JobRequest request;
    request.document = document;
    request.multipleDocumentHandling = stringAttribute(job, "multiple-document-handling");
    request.namesResolution = papplJobGetAttribute(job, "printer-resolution") != nullptr;
    // Only the first media-col value is read, and its media-source may carry any tag.
    if (ipp_t* mediaCol = ippGetCollection(papplJobGetAttribute(job, "media-col"), 0)) {
        const char* source =
            ippGetString(ippFindAttribute(mediaCol, "media-source", IPP_TAG_ZERO), 0, nullptr);
        if (source) request.source = source;
    }
    auto driverData = std::make_unique<pappl_pr_driver_data_t>();
    // The printer's driver data supplies the default source, which is copied into the request's
    // own string.
    papplPrinterGetDriverData(papplJobGetPrinter(job), driverData.get());
    request.defaultSource = driverData->media_default.source;
    return request;
}

bool pageRange(pappl_job_t* job, int& first, int& last) {
    ipp_attribute_t* ranges = papplJobGetAttribute(job, "page-ranges");
    if (!ranges || ippGetValueTag(ranges) != IPP_TAG_RANGE || ippGetCount(ranges) < 1) {
        return false;
    }
    // first and last are written even when the range is rejected below.
    first = ippGetRange(ranges, 0, &last);
    // A range must start at page 1 or later and must not end before it starts.
    return first >= 1 && last >= first;
}

bool pageSelected(pappl_job_t* job, unsigned page) {
    int first = 0, last = 0;
    // Without a usable range, every page is selected.
    if (!pageRange(job, first, last)) return true;
    return page >= static_cast<unsigned>(first) && page <= static_cast<unsigned>(last);
}

}  // namespace JobOptions
