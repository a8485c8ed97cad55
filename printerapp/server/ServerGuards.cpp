#include "printerapp/server/ServerGuards.h"

#include "printerapp/server/AppDriverHooks.h"
#include "printerapp/server/ConnectionLimits.h"
#include "printerapp/server/Discovery.h"
#include "printerapp/server/InstanceDirectory.h"
#include "printerapp/server/JobAccess.h"
#include "printerapp/server/NetworkSecurity.h"
#include "printerapp/server/PamAuthorizer.h"
#include "printerapp/server/RasterAdmission.h"
#include "printerapp/server/RequestMending.h"
#include "printerapp/server/TxtRecordMending.h"

namespace ServerGuards {
namespace {

NetworkSecurity gSecurity;
ConnectionLimits gLimits;

}  // namespace

bool check(int numOptions, cups_option_t* options, std::string& error) {
    return gSecurity.configure(numOptions, options, error) &&
           gLimits.configure(numOptions, options, error) &&
           InstanceDirectory::claim(gSecurity.adminGroup(), error);
}

pappl_soptions_t restrict(pappl_soptions_t options) {
    return gSecurity.restrict(options);
}

// With TLS, PAPPL 1.3.1 reports "uri-security-supported" as none,tls while
// "printer-uri-supported" holds one URI on a loopback connection (ipp only)
// and two beyond it; "TLS only" makes both one value everywhere (the ipp URI
// on loopback, the ipps URI beyond), and in 1.3.1 it changes nothing else
// than the URIs reported: plain connections are still served.
bool tlsOnly() {
    return gSecurity.tls();
}

void install(pappl_system_t* system) {
    AppDriverHooks::setDevicePolicy(DeviceUriPolicy(gSecurity.allowsFileDevices()));
    RasterAdmission::NextCheck who;
    if (!gSecurity.authService().empty()) {
        who = {PamAuthorizer::authorize, &PamAuthorizer::forService(gSecurity.authService())};
    }
    RasterAdmission::install(system, who);
    RequestMending::install(system);
    JobAccess::install(system, gSecurity.authService().empty() ? JobAccess::identifyByName
                                                               : PamAuthorizer::identify);
    InstanceDirectory::useStateFile(system);
    gSecurity.secure(system, InstanceDirectory::credentialsPath());
    InstanceDirectory::secureControlSocket(system);
    Discovery::follow(system);
    TxtRecordMending::install(system);
    gLimits.install(system);
}

}  // namespace ServerGuards
