// qv-printer-app: the QV GDI laser printer as an IPP Everywhere printer.
// PAPPL serves IPP and the web interface; every job is printed by the
// qv_rastertogdi filter, run as the CUPS spooler runs it.

#include <pappl/pappl.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "printerapp/driver/AppSettings.h"
#include "printerapp/server/AppSystem.h"
#include "printerapp/server/InstanceDirectory.h"
#include "printerapp/server/QvDriver.h"
#include "printerapp/server/TlsPolicy.h"

namespace {

// PAPPL 1.3.1 gives a printer added while the server runs the printer-id 0
// in its attributes until the next start, and its "delete" sub-command then
// fails with "successful-ok" as the reason.
void explainFailedDelete() {
    std::fprintf(stderr,
                 "qv-printer-app: if the printer was added since the server started, it cannot "
                 "be deleted from the command line until the server restarts (PAPPL 1.3.1 "
                 "reports its printer-id as 0); delete it on its page of the web interface "
                 "instead.\n");
}

}  // namespace

int main(int argc, char* argv[]) {
    const bool server = argc > 1 && std::strcmp(argv[1], "server") == 0;
    if (server) TlsPolicy::enforce(argv);
    // A filter that ends early must fail a write to its input, not end the server.
    std::signal(SIGPIPE, SIG_IGN);
    InstanceDirectory::prepareProcess(server);
    AppSettings settings = AppSettings::fromEnvironment();
    const int status =
        papplMainloop(argc, argv, QV_VERSION, kAppFooterHtml, QvDriver::kDriverCount,
                      QvDriver::drivers(), QvDriver::autoAddCallback, QvDriver::driverCallback,
                      nullptr, nullptr, createAppSystem, nullptr, &settings);
    if (status != 0 && argc > 1 && std::strcmp(argv[1], "delete") == 0) {
        explainFailedDelete();
    }
    return status;
}
