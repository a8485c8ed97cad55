#pragma once

#include <string>

#include "printerapp/driver/IppMapping.h"

// Where the filter and its PPD files are, and what the PPD says the printer
// can do. Read once when the server starts; read-only afterwards.
struct AppSettings {
    std::string filterPath;
    std::string ppdPath;     // the raster model: the filter reads CUPS raster
    std::string pdfPpdPath;  // the same printer, with the filter rendering PDF and PostScript
    PrinterCapabilities capabilities;

    // Paths from QV_PRINTER_APP_FILTER and QV_PRINTER_APP_PPD, else the installed ones.
    static AppSettings fromEnvironment();
    // Reads the PPD; false with the reason in `error`.
    bool load(std::string& error);
};
