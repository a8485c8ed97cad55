// qv-printer-app: the QV GDI laser printer as an IPP Everywhere printer.
// PAPPL serves IPP and the web interface; every job is printed by the
// qv_rastertogdi filter, run as the CUPS spooler runs it.

#include <pappl/pappl.h>

#include <csignal>
#include <cstring>

#include "printerapp/AppSettings.h"
#include "printerapp/AppSystem.h"
#include "printerapp/InstanceDirectory.h"
#include "printerapp/QvDriver.h"

int main(int argc, char* argv[]) {
    // A filter that ends early must fail a write to its input, not end the server.
    std::signal(SIGPIPE, SIG_IGN);
    InstanceDirectory::prepareProcess(argc > 1 && std::strcmp(argv[1], "server") == 0);
    AppSettings settings = AppSettings::fromEnvironment();
    return papplMainloop(argc, argv, QV_VERSION, kAppFooterHtml, QvDriver::kDriverCount,
                         QvDriver::drivers(), QvDriver::autoAddCallback, QvDriver::driverCallback,
                         nullptr, nullptr, createAppSystem, nullptr, &settings);
}
