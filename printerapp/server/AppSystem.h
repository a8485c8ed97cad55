#pragma once

#include <pappl/pappl.h>

// The web interface's footer; PAPPL needs one.
constexpr const char* kAppFooterHtml = "QV GDI Laser Printer application";

// pappl_ml_system_cb_t for papplMainloop: creates the server with PAPPL's
// standard server options (server-port, spool-directory, log-file, log-level,
// listen-hostname, private-server, ...), reads the PPD, registers the driver
// and the document filters, and installs the ServerGuards (the state is kept
// in the instance directory: $STATE_DIRECTORY when systemd gives one).
// `data` is the AppSettings.
pappl_system_t* createAppSystem(int numOptions, cups_option_t* options, void* data);
