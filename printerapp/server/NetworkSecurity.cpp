/*
 * Decides from the server options whether the server may start as asked, then prepares the created
 * PAPPL system. configure checks option lengths and values, works out whether the listen address
 * reaches beyond loopback, and refuses such a server without both a PAM service and an admin
 * group, or without TLS. restrict removes the web security and TLS pages from PAPPL's options.
 * secure reads tls_, so configure must run before it; secure clears the stored web password and
 * keeps libcups' TLS credentials in the instance directory through a timer that shares
 * gCredentials with it.
 */
#include "printerapp/server/NetworkSecurity.h"

#include <cups/cups.h>
#include <grp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

// The credentials directory, and the host name the credentials were last set for.
struct Credentials {
    // Guards both strings: secure writes them while the timer callback reads and updates them.
    std::mutex mutex;
    std::string path;
    // Empty after secure, so the next keepCredentials call sets the credentials for any non-empty
    // host name.
    std::string hostName;
};
Credentials gCredentials;

// Period of the timer that checks the host name again.
constexpr int kHostNameCheckSeconds = 2;
// Applied only to listen-hostname, auth-service and admin-group.
constexpr std::size_t kMaxOptionLength = 255;

// PAPPL 1.3.1 sets the TLS credentials back to libcups' default place (for
// root, CUPS's own /etc/cups/ssl) whenever its host name changes, e.g. when
// Avahi renames the host: they are put back in the instance directory.
bool keepCredentials(pappl_system_t* system, void*) {
    // Starts empty, so a host name PAPPL cannot give compares as "".
    char hostName[256] = "";
    papplSystemGetHostName(system, hostName, sizeof(hostName));
    std::lock_guard<std::mutex> lock(gCredentials.mutex);
    // libcups is told only when the name changed, not on every tick; the final 1 asks it to create
    // a self-signed certificate when none exists.
    if (gCredentials.hostName != hostName) {
        gCredentials.hostName = hostName;
        cupsSetServerCredentials(gCredentials.path.c_str(), hostName, 1);
    }
    // True keeps the timer running.
    return true;
}

// True only when the name resolves and every address it resolves to is loopback: empty or "*" mean
// every address, and an unresolvable name counts as reaching beyond loopback.
bool isLoopbackOnly(const std::string& hostName) {
    if (hostName.empty() || hostName == "*") return false;
    std::string name = hostName;
    // "[::1]" becomes "::1"; "[]" is too short and stays.
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
        name = name.substr(1, name.size() - 2);
    }
    // Only the addresses matter, so the port is "0".
    http_addrlist_t* addresses = httpAddrGetList(name.c_str(), AF_UNSPEC, "0");
    if (!addresses) return false;
    bool loopback = true;
    for (http_addrlist_t* address = addresses; address; address = address->next) {
        loopback = loopback && httpAddrLocalhost(&address->addr);
    }
    httpAddrFreeList(addresses);
    return loopback;
}

// Exact match of one comma-separated element, without trimming: "a,no-tls" contains "no-tls",
// while "a, no-tls" and "no-tls2" do not.
bool hasItem(const std::string& list, const std::string& item) {
    size_t start = 0;
    while (start <= list.size()) {
        const size_t end = list.find(',', start);
        if (list.compare(start, end == std::string::npos ? std::string::npos : end - start, item) ==
            0) {
            return true;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

}  // namespace

// Stops at the first problem with its message in `error`; the fields may then be partly set.
bool NetworkSecurity::configure(int numOptions, cups_option_t* options, std::string& error) {
    auto option = [&](const char* name) -> std::string {
        const char* value = cupsGetOption(name, numOptions, options);
        return value ? value : "";
    };
    for (const char* name : {"listen-hostname", "auth-service", "admin-group"}) {
        if (option(name).size() > kMaxOptionLength) {
            error = std::string("the '") + name + "' value is longer than " +
                    std::to_string(kMaxOptionLength) + " characters";
            return false;
        }
    }
    const std::string listen = option("listen-hostname");
    // Any value of private-server, even empty, keeps the server local.
    beyondLoopback_ =
        !cupsGetOption("private-server", numOptions, options) && !isLoopbackOnly(listen);
    tls_ = !hasItem(option("server-options"), "no-tls");
    authService_ = option("auth-service");
    adminGroup_ = option("admin-group");

    const std::string fileDevices = option("allow-file-devices");
    if (!fileDevices.empty() && fileDevices != "testing") {
        error = "'allow-file-devices' takes only the value 'testing'";
        return false;
    }
    allowFileDevices_ = fileDevices == "testing";

    // The admin group must exist when the server starts, whether or not it listens beyond
    // loopback.
    if (!adminGroup_.empty() && !getgrnam(adminGroup_.c_str())) {
        error = "the admin group '" + adminGroup_ + "' does not exist";
        return false;
    }
    if (beyondLoopback_) {
        const std::string where =
            listen.empty() ? "on every address (no listen-hostname)" : "on '" + listen + "'";
        if (authService_.empty() || adminGroup_.empty()) {
            error = "the server would listen " + where +
                    " without authentication: set -o auth-service=SERVICE (a PAM service, "
                    "e.g. login) and -o admin-group=GROUP (the group of its administrators), "
                    "or listen on the local host only with -o listen-hostname=localhost";
            return false;
        }
        if (!tls_) {
            error = "the server would listen " + where +
                    " without TLS: remove 'no-tls' from server-options, or listen on the local "
                    "host only with -o listen-hostname=localhost";
            return false;
        }
    }
    return true;
}

pappl_soptions_t NetworkSecurity::restrict(pappl_soptions_t options) const {
    // PAPPL 1.3.1's TLS pages write certificates into ~/.cups/ssl or, as
    // root, CUPS's own /etc/cups/ssl, not where this server reads them.
    return static_cast<pappl_soptions_t>(options & ~PAPPL_SOPTIONS_WEB_SECURITY &
                                         ~PAPPL_SOPTIONS_WEB_TLS);
}

void NetworkSecurity::secure(pappl_system_t* system, const std::string& credentialsPath) const {
    // A password stored by an earlier version would bring PAPPL's own check back.
    papplSystemSetPassword(system, "");
    // The password is cleared even when TLS is off.
    if (!tls_) return;
    // Mode 0700 keeps the private key's directory to its owner; any failure other than an existing
    // directory is logged and setup goes on.
    if (::mkdir(credentialsPath.c_str(), 0700) != 0 && errno != EEXIST) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "Cannot create '%s': %s", credentialsPath.c_str(),
                 std::strerror(errno));
    }
    {
        std::lock_guard<std::mutex> lock(gCredentials.mutex);
        gCredentials.path = credentialsPath;
        gCredentials.hostName.clear();
    }
    // Called once directly so the credentials are set before the first timer tick.
    keepCredentials(system, nullptr);
    papplSystemAddTimerCallback(system, 0, kHostNameCheckSeconds, keepCredentials, nullptr);
}
