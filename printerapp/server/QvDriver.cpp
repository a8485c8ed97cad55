#include "printerapp/server/QvDriver.h"

#include <cups/raster.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "printerapp/documents/DocumentPreparation.h"
#include "printerapp/documents/JpegFilter.h"
#include "printerapp/documents/NativeStreamFilter.h"
#include "printerapp/documents/PngFilter.h"
#include "printerapp/documents/PrintScaling.h"
#include "printerapp/documents/RasterLines.h"
#include "printerapp/driver/FilterRun.h"
#include "printerapp/driver/IppMapping.h"
#include "printerapp/driver/JobOptions.h"
#include "printerapp/driver/PrinterJobGate.h"
#include "printerapp/driver/RasterPipe.h"
#include "printerapp/labels/PrinterLabels.h"
#include "printerapp/labels/PrinterStrings.h"
#include "printerapp/server/RasterAdmission.h"

namespace QvDriver {
namespace {

constexpr const char* kMakeAndModel = "QV GDI Laser Printer";
constexpr int kPagesPerMinute = 20;
// Environment the filter may see beside what the spooler would set.
constexpr const char* kPassedEnvironment[] = {
    "PATH", "TMPDIR", "LANG", "LC_ALL", "TZ", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};

// Set once before the server runs; raster callbacks carry no data pointer.
AppSettings* gSettings = nullptr;

void copyName(char* destination, size_t size, const std::string& value) {
    std::snprintf(destination, size, "%s", value.c_str());
}

// The filter's command line and environment, as the CUPS spooler builds them.
// `printerDefaults` are the printer's driver attributes (its "-default" values).
FilterProcess::Command filterCommand(pappl_job_t* job, const AppSettings& settings,
                                     const pappl_pr_options_t& options, const JobRequest& request,
                                     ipp_t* printerDefaults, const char* contentType,
                                     const std::string& ppdPath, const char* file) {
    pappl_printer_t* printer = papplJobGetPrinter(job);
    FilterProcess::Command command;
    command.program = settings.filterPath;
    const char* title = papplJobGetName(job);
    const char* user = papplJobGetUsername(job);
    command.arguments = {
        papplPrinterGetName(printer),
        std::to_string(papplJobGetID(job)),
        user ? user : "anonymous",
        title && *title ? title : "untitled",
        std::to_string(options.copies > 0 ? options.copies : 1),
        filterOptionString(settings.capabilities, options, request, printerDefaults)};
    if (file) {
        command.arguments.emplace_back(file);
    } else {
        command.pipeInput = true;
    }
    command.environment = {"PPD=" + ppdPath, std::string("CONTENT_TYPE=") + contentType,
                           std::string("FINAL_CONTENT_TYPE=") + kNativeFormat,
                           std::string("PRINTER=") + papplPrinterGetName(printer), "CHARSET=utf-8"};
    if (const char* uri = papplPrinterGetDeviceURI(printer)) {
        command.environment.push_back(std::string("DEVICE_URI=") + uri);
    }
    for (const char* name : kPassedEnvironment) {
        if (const char* value = std::getenv(name)) {
            command.environment.push_back(std::string(name) + "=" + value);
        }
    }
    if (!std::getenv("PATH")) {
        command.environment.emplace_back("PATH=/usr/local/bin:/usr/bin:/bin");
    }
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Filter options: %s", command.arguments[5].c_str());
    return command;
}

// A vendor value the printer does not have prints with the default, and the
// job says so when it ends (PAPPL 1.3.1 accepts any value at submission).
void warnAboutUnsupportedValues(FilterRun& run, const PrinterCapabilities& caps,
                                const pappl_pr_options_t& options) {
    const std::vector<std::string> unsupported = unsupportedVendorValues(caps, options);
    if (unsupported.empty()) return;
    std::string list;
    for (const std::string& setting : unsupported) {
        list += (list.empty() ? "" : ", ") + setting;
    }
    run.warn("Not supported, printed with the printer's default instead: " + list);
}

// A job whose page range selects no page of its document ends without
// printing, and says so.
void reportNothingSelected(pappl_job_t* job, int pageCount) {
    int first = 0, last = 0;
    JobOptions::pageRange(job, first, last);
    std::string message = "Nothing printed: page-ranges " + std::to_string(first) + "-" +
                          std::to_string(last) + " selects no page of the document";
    if (pageCount > 0) {
        message +=
            ", which has " + std::to_string(pageCount) + (pageCount == 1 ? " page" : " pages");
    }
    papplLogJob(job, PAPPL_LOGLEVEL_WARN, "%s", message.c_str());
    papplJobSetMessage(job, "%s", message.c_str());
    papplJobSetReasons(job,
                       PAPPL_JREASON_WARNINGS_DETECTED | PAPPL_JREASON_JOB_COMPLETED_WITH_WARNINGS,
                       PAPPL_JREASON_NONE);
}

// The clockwise turn of each page for orientation-requested: landscape is a
// quarter turn counter-clockwise, reverse-landscape one clockwise. The app
// turns the pages itself: the filter turns a landscape page back upright to
// feed it, so its own turn never shows on paper.
int pageTurn(ipp_orient_t orientation) {
    switch (orientation) {
        case IPP_ORIENT_LANDSCAPE:
            return 270;
        case IPP_ORIENT_REVERSE_LANDSCAPE:
            return 90;
        case IPP_ORIENT_REVERSE_PORTRAIT:
            return 180;
        default:
            return 0;
    }
}

// PDF and PostScript go to the filter by file name, with the PDF model,
// after the app has selected and turned their pages.
bool printDocument(pappl_job_t* job, pappl_device_t* device, void* data) {
    AppSettings& settings = *static_cast<AppSettings*>(data);
    const PrinterCapabilities& caps = settings.capabilities;
    // A job cancelled just before it started has no file any more.
    const char* file = papplJobGetFilename(job);
    if (!file) {
        papplJobSetMessage(job, "The job's document is gone");
        return false;
    }
    JobOptions::Owned options = JobOptions::create(job, caps, 0);
    if (!options) {
        papplJobSetMessage(job, "The job's settings could not be read");
        return false;
    }
    PrinterJobGate::Ticket ticket(job);
    JobRequest request = JobOptions::request(job, JobRequest::Document::Pages);
    std::unique_ptr<ipp_t, void (*)(ipp_t*)> printerDefaults(
        papplPrinterGetDriverAttributes(papplJobGetPrinter(job)), ippDelete);
    const bool scaled = !layoutSizesPages(caps, *options, printerDefaults.get());

    DocumentPreparation::Request preparation;
    preparation.file = file;
    preparation.format = papplJobGetFormat(job);
    JobOptions::pageRange(job, preparation.firstPage, preparation.lastPage);
    preparation.turnDegrees = pageTurn(options->orientation_requested);
    preparation.sheetWidthPoints = options->media.size_width * 72.0 / 2540.0;
    preparation.sheetHeightPoints = options->media.size_length * 72.0 / 2540.0;
    request.turnedByApp = preparation.turnDegrees != 0;
    preparation.wantPageSize = scaled && options->print_scaling != PAPPL_SCALING_NONE;
    DocumentPreparation document;
    std::string error;
    const auto cancelled = [job] { return papplJobIsCanceled(job); };
    if (!document.prepare(preparation, cancelled, error)) {
        if (papplJobIsCanceled(job)) return true;
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", error.c_str());
        papplJobSetMessage(job, "%s", error.c_str());
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
        return false;
    }
    if (document.selectsNothing()) {
        reportNothingSelected(job, document.pageCount());
        return true;
    }
    if (scaled) {
        double width = 0, height = 0;
        if (options->print_scaling == PAPPL_SCALING_NONE) {
            request.scalingZoom = "100";
        } else if (document.firstPageSize(width, height)) {
            SheetArea sheet;
            sheet.widthHmm = options->media.size_width;
            sheet.lengthHmm = options->media.size_length;
            sheet.marginLeftRightHmm = caps.marginLeftRightHmm;
            sheet.marginBottomTopHmm = caps.marginBottomTopHmm;
            request.scalingZoom =
                std::to_string(scalingPercent(options->print_scaling, width, height, sheet));
        }
    }

    FilterRun run(job, device);
    warnAboutUnsupportedValues(run, caps, *options);
    if (!run.start(
            filterCommand(job, settings, *options, request, printerDefaults.get(),
                          document.format().c_str(), settings.pdfPpdPath, document.file().c_str()),
            true)) {
        return false;
    }
    return run.finish();
}

// Raster jobs (PWG, Apple raster, JPEG, PNG): PAPPL hands over the lines,
// which are written to the filter as CUPS raster.
struct RasterJob {
    explicit RasterJob(pappl_job_t* job, pappl_device_t* device) : ticket(job), run(job, device) {}
    ~RasterJob() { closeRaster(false); }
    // Ends the raster stream; `deliver` writes what the pipe still holds.
    // An abandoned job's filter may no longer read: a write could block.
    void closeRaster(bool deliver) {
        if (!raster) return;
        cupsRasterClose(raster);
        raster = nullptr;
        if (deliver) {
            pipe.flush();
        } else {
            pipe.discard();
        }
    }
    PrinterJobGate::Ticket ticket;  // released after the filter is done
    FilterRun run;
    RasterPipe pipe;
    cups_raster_t* raster = nullptr;
    RasterLines lines;
    bool skippingPage = false;  // the page lies outside the job's page-ranges
    int pagesSkipped = 0;
};

RasterJob* rasterJobOf(pappl_job_t* job) {
    return static_cast<RasterJob*>(papplJobGetData(job));
}

// Ends a raster job that failed: PAPPL does not call the end-job callback
// after every failure, so the filter is reaped here and the job forgets its
// data; later callbacks then see none and fail. `message`, when given, is
// the job's message (set after the filter's own).
void abandonRasterJob(pappl_job_t* job, const std::string& message = "") {
    std::unique_ptr<RasterJob> rasterJob(rasterJobOf(job));
    papplJobSetData(job, nullptr);
    if (!rasterJob) return;
    rasterJob->closeRaster(false);
    rasterJob->run.finish();
    if (!message.empty()) {
        papplJobSetMessage(job, "%s", message.c_str());
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
    }
}

// The filter starts with the first page, whose header tells the raster's
// resolution and sheet: a client's PWG or Apple raster keeps its own.
bool startRasterFilter(pappl_job_t* job, const pappl_pr_options_t& options,
                       const cups_page_header2_t& page, RasterJob& rasterJob) {
    pappl_pr_options_t pageOptions = options;
    // PAPPL prints each copy of a JPEG or PNG image as a page of its own;
    // PWG and Apple raster copies are the printer's to make.
    const std::string format = papplJobGetFormat(job);
    if (format == "image/jpeg" || format == "image/png") {
        pageOptions.copies = 1;
    }
    pageOptions.printer_resolution[0] = static_cast<int>(page.HWResolution[0]);
    pageOptions.printer_resolution[1] = static_cast<int>(page.HWResolution[1]);
    if (page.PageSize[0] > 0 && page.PageSize[1] > 0) {
        const int width = static_cast<int>(page.PageSize[0] * 2540 / 72);
        const int length = static_cast<int>(page.PageSize[1] * 2540 / 72);
        pwg_media_t* named =
            page.cupsPageSizeName[0] ? pwgMediaForPWG(page.cupsPageSizeName) : nullptr;
        if (!named) named = pwgMediaForSize(width, length);
        pageOptions.media.size_width = named ? named->width : width;
        pageOptions.media.size_length = named ? named->length : length;
        copyName(pageOptions.media.size_name, sizeof(pageOptions.media.size_name),
                 named && named->pwg ? named->pwg : "");
    }
    const AppSettings& settings = *gSettings;
    warnAboutUnsupportedValues(rasterJob.run, settings.capabilities, pageOptions);
    const JobRequest request = JobOptions::request(job, JobRequest::Document::Raster);
    std::unique_ptr<ipp_t, void (*)(ipp_t*)> printerDefaults(
        papplPrinterGetDriverAttributes(papplJobGetPrinter(job)), ippDelete);
    if (!rasterJob.run.start(
            filterCommand(job, settings, pageOptions, request, printerDefaults.get(),
                          "application/vnd.cups-raster", settings.ppdPath, nullptr),
            false)) {
        return false;
    }
    rasterJob.run.carryOutputInBackground();
    rasterJob.pipe.attach(rasterJob.run.inputFd());
    rasterJob.raster = cupsRasterOpenIO(RasterPipe::write, &rasterJob.pipe, CUPS_RASTER_WRITE);
    if (!rasterJob.raster) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Cannot open the raster stream: %s",
                    cupsRasterErrorString());
        return false;
    }
    return true;
}

bool rasterStartJob(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t* device) {
    RasterAdmission::started(papplJobGetPrinter(job));
    // Owned by the job until rasterEndJob.
    papplJobSetData(job, std::make_unique<RasterJob>(job, device).release());
    return true;
}

bool rasterStartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*,
                     unsigned page) {
    RasterJob* rasterJob = rasterJobOf(job);
    if (!rasterJob) {
        return false;
    }
    // Pages outside the job's page-ranges are read and dropped; PAPPL has
    // already counted the page as printed. An image is page 1 of each copy.
    rasterJob->skippingPage = !JobOptions::pageSelected(job, page);
    if (rasterJob->skippingPage) {
        ++rasterJob->pagesSkipped;
        papplJobSetImpressionsCompleted(job, -1);
        return true;
    }
    std::string error;
    if (!rasterJob->lines.startPage(options->header, error)) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", error.c_str());
        abandonRasterJob(job, error);
        return false;
    }
    if (!rasterJob->raster && !startRasterFilter(job, *options, options->header, *rasterJob)) {
        abandonRasterJob(job);
        return false;
    }
    cups_page_header2_t header = rasterJob->lines.header();
    if (!cupsRasterWriteHeader2(rasterJob->raster, &header)) {
        abandonRasterJob(job);
        return false;
    }
    return true;
}

bool rasterWriteLine(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned,
                     const unsigned char* line) {
    RasterJob* rasterJob = rasterJobOf(job);
    if (!rasterJob) {
        return false;
    }
    if (rasterJob->skippingPage) return true;
    // A filter that stopped reading ends the job; it says why on its standard error.
    unsigned char* converted = rasterJob->lines.convert(line);
    if (cupsRasterWritePixels(rasterJob->raster, converted,
                              rasterJob->lines.header().cupsBytesPerLine) == 0) {
        abandonRasterJob(job);
        return false;
    }
    return true;
}

bool rasterEndPage(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned) {
    RasterJob* rasterJob = rasterJobOf(job);
    if (!rasterJob) return false;
    // The whole page reaches the filter now, not with the next page's lines.
    if (rasterJob->raster && !rasterJob->skippingPage && !rasterJob->pipe.flush()) {
        abandonRasterJob(job);
        return false;
    }
    return true;
}

bool rasterEndJob(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*) {
    std::unique_ptr<RasterJob> rasterJob(rasterJobOf(job));
    papplJobSetData(job, nullptr);
    if (!rasterJob) {
        return false;
    }
    if (rasterJob->raster) {
        rasterJob->closeRaster(true);
    } else if (rasterJob->pagesSkipped > 0) {
        reportNothingSelected(job, 0);
    }
    // A job without pages never started the filter.
    return rasterJob->run.finish();
}

void identify(pappl_printer_t* printer, pappl_identify_actions_t, const char* message) {
    papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Identify-Printer: %s",
                    message ? message : "(no message)");
}

// The capabilities the mapping gives, and the labels' strings files.
ipp_t* driverAttributesOf(const PrinterCapabilities& caps) {
    ipp_t* attributes = capabilityAttributes(caps);
    PrinterStrings::addDriverAttributes(attributes);
    return attributes;
}

}  // namespace

bool driverCallback(pappl_system_t* system, const char* driverName, const char*, const char*,
                    pappl_pr_driver_data_t* d, ipp_t** driverAttributes, void* data) {
    AppSettings& settings = *static_cast<AppSettings*>(data);
    const PrinterCapabilities& caps = settings.capabilities;
    if (!driverName || std::strcmp(driverName, kName) != 0) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "Unknown driver '%s'", driverName ? driverName : "");
        return false;
    }
    if (caps.media.empty()) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "The printer's PPD was not read");
        return false;
    }
    // The strings the driver data points at live in `settings` for the whole run.
    d->extension = &settings;
    d->identify_cb = identify;
    d->rendjob_cb = rasterEndJob;
    d->rendpage_cb = rasterEndPage;
    d->rstartjob_cb = rasterStartJob;
    d->rstartpage_cb = rasterStartPage;
    d->rwriteline_cb = rasterWriteLine;
    d->format = kNativeFormat;
    copyName(d->make_and_model, sizeof(d->make_and_model), kMakeAndModel);
    d->ppm = kPagesPerMinute;
    fillDriverData(caps, *d);
    *driverAttributes = driverAttributesOf(caps);
    return true;
}

void printerCreated(pappl_printer_t* printer, void* data) {
    // PAPPL 1.3.1 derives pdf-k-octets-supported and jpeg-k-octets-supported
    // from the spool size before it knows it, and says 0-0: setting the same
    // driver data again now gives the real range.
    const AppSettings& settings = *static_cast<AppSettings*>(data);
    pappl_pr_driver_data_t driverData;
    papplPrinterGetDriverData(printer, &driverData);
    std::unique_ptr<ipp_t, void (*)(ipp_t*)> attributes(driverAttributesOf(settings.capabilities),
                                                        ippDelete);
    if (!papplPrinterSetDriverData(printer, &driverData, attributes.get())) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR,
                        "The printer's capabilities could not be set");
    }

    // A host-based printer reports nothing back: one toner, level unknown
    // (-2, as in the Printer MIB; -1 would say "other").
    pappl_supply_t toner = {};
    toner.color = PAPPL_SUPPLY_COLOR_BLACK;
    copyName(toner.description, sizeof(toner.description), "Black Toner");
    toner.is_consumed = true;
    toner.level = -2;
    toner.type = PAPPL_SUPPLY_TYPE_TONER;
    papplPrinterSetSupplies(printer, 1, &toner);
}

pappl_pr_driver_t* drivers() {
    static pappl_pr_driver_t list[kDriverCount] = {
        {kName, kMakeAndModel, "MFG:QV;MDL:GDI Laser Printer;CMD:PJL,QVPDL;", nullptr}};
    return list;
}

const char* autoAddCallback(const char*, const char*, const char* deviceId, void*) {
    return deviceId && std::strstr(deviceId, "MFG:QV;") ? kName : nullptr;
}

void addDocumentFilters(pappl_system_t* system, AppSettings& settings) {
    gSettings = &settings;
    papplSystemAddMIMEFilter(system, "application/pdf", kNativeFormat, printDocument, &settings);
    papplSystemAddMIMEFilter(system, "application/postscript", kNativeFormat, printDocument,
                             &settings);
    // Found before PAPPL's own image/png filter, which loops on damaged files.
    papplSystemAddMIMEFilter(system, "image/png", kNativeFormat, PngFilter::print, &settings);
    // Found before PAPPL's own JPEG filter: the application makes the print options itself.
    papplSystemAddMIMEFilter(system, "image/jpeg", kNativeFormat, JpegFilter::print, &settings);
    // Without a filter PAPPL would send the native format through a callback the driver
    // does not have.
    papplSystemAddMIMEFilter(system, kNativeFormat, kNativeFormat, NativeStreamFilter::print,
                             nullptr);
}

}  // namespace QvDriver
