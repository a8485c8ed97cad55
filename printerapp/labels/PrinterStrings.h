#pragma once

#include <pappl/pappl.h>

#include <string>

#include "printerapp/driver/AppSettings.h"

// The printer's labels (PrinterLabels) given to PAPPL: its web interface
// shows them in the language the browser asks for, and IPP clients fetch
// them as strings files named by "printer-strings-uri".
//
// PAPPL 1.3.1 answers a Get-Printer-Attributes for a printer of a system
// with language-tagged strings resources by appending
// "printer-strings-languages-supported" to the printer's own attributes
// (printer-ipp.c, _papplPrinterCopyAttributesNoLock: ippAddStrings on
// printer->attrs instead of the response), so every later answer repeats
// it once more, and it writes there under a read lock. The labels
// therefore load into PAPPL's localizations through a strings resource
// that is removed right away, the files are served untagged, and the two
// attributes are the driver's own: listed once, never written per request.
namespace PrinterStrings {

// Where the strings files are: one per language, and one that answers in
// the language of the request's Accept-Language header.
constexpr const char* kPathPrefix = "/labels/";
constexpr const char* kNegotiatedPath = "/labels/printer.strings";

// Builds the labels from `settings` (its PPD read), loads them into the
// system's localizations, serves the strings files, and sets the web
// interface's footer: `footerHtml` followed by a style sheet that offers
// only the print qualities the printer has and stacks the settings form at
// a phone's width. `listenHostname` (may be null) names the host in
// "printer-strings-uri" when the server listens on one address only.
bool install(pappl_system_t* system, const AppSettings& settings, const char* listenHostname,
             const std::string& footerHtml, std::string& error);

// "printer-strings-languages-supported" and "printer-strings-uri" for the
// driver's attributes; nothing before install().
void addDriverAttributes(ipp_t* attributes);

}  // namespace PrinterStrings
