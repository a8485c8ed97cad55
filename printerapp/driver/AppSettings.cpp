/*
 * Builds the app's settings from the environment and checks them. Paths come from environment
 * variables or built-in defaults, and the PDF model's path is derived from the raster model's.
 * load checks that the filter is executable and the PDF model readable before reading the raster
 * PPD into the capabilities.
 */
#include "printerapp/driver/AppSettings.h"

#include <unistd.h>

#include <cstdlib>

namespace {

std::string environmentOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    // An unset or empty variable gives the fallback.
    return value && *value ? value : fallback;
}

// The PDF model lies beside the raster one: "x.ppd" and "x-pdf.ppd".
std::string pdfModelBeside(const std::string& ppdPath) {
    const std::string suffix = ".ppd";
    if (ppdPath.size() > suffix.size() &&
        ppdPath.compare(ppdPath.size() - suffix.size(), suffix.size(), suffix) == 0) {
        return ppdPath.substr(0, ppdPath.size() - suffix.size()) + "-pdf.ppd";
    }
    // A path not ending in .ppd, or one that is only ".ppd", gets the suffix appended: "model"
    // becomes "model-pdf.ppd".
    return ppdPath + "-pdf.ppd";
}

}  // namespace

AppSettings AppSettings::fromEnvironment() {
    AppSettings settings;
    settings.filterPath = environmentOr("QV_PRINTER_APP_FILTER", QV_DEFAULT_FILTER_PATH);
    settings.ppdPath = environmentOr("QV_PRINTER_APP_PPD", QV_DEFAULT_PPD_PATH);
    settings.pdfPpdPath = pdfModelBeside(settings.ppdPath);
    return settings;
}

bool AppSettings::load(std::string& error) {
    if (::access(filterPath.c_str(), X_OK) != 0) {
        error = "the filter " + filterPath + " is missing or not executable";
        return false;
    }
    // Only readability is checked here; the PDF model's contents are not read by load.
    if (::access(pdfPpdPath.c_str(), R_OK) != 0) {
        error = "the PDF model " + pdfPpdPath + " is missing";
        return false;
    }
    return capabilities.load(ppdPath, error);
}
