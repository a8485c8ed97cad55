#pragma once

#include <pappl/pappl.h>

// The web interface's footer; PAPPL needs one.
constexpr const char* kAppFooterHtml = "QV GDI Laser Printer application";

// pappl_ml_system_cb_t for papplMainloop: creates the server with PAPPL's
// standard server options (server-port, spool-directory, log-file, log-level,
// listen-hostname, private-server, ...), reads the PPD, registers the driver
// and the document filters, and keeps the state in
// $STATE_DIRECTORY/qv-printer-app.state when systemd gives a state directory.
// `data` is the AppSettings.
pappl_system_t* createAppSystem(int numOptions, cups_option_t* options, void* data);
