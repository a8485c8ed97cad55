#include "printerapp/server/TlsPolicy.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace TlsPolicy {

const char* const kGnutlsOverrides =
    "[overrides]\n"
    "disabled-version = ssl3.0\n"
    "disabled-version = tls1.0\n"
    "disabled-version = tls1.1\n"
    // No forward secrecy.
    "tls-disabled-kx = RSA\n"
    // CBC suites, open to padding oracles, and their SHA-1 MAC.
    "tls-disabled-cipher = AES-128-CBC\n"
    "tls-disabled-cipher = AES-256-CBC\n"
    "tls-disabled-cipher = CAMELLIA-128-CBC\n"
    "tls-disabled-cipher = CAMELLIA-256-CBC\n"
    "tls-disabled-cipher = 3DES-CBC\n"
    "tls-disabled-mac = SHA1\n";

namespace {

constexpr const char* kVariable = "GNUTLS_SYSTEM_PRIORITY_FILE";
// Set with the variable, so the started-again program knows the file is ours.
constexpr const char* kMarker = "QV_PRINTER_APP_TLS_POLICY";

void warn(const char* what) {
    std::fprintf(stderr,
                 "qv-printer-app: TLS 1.0 and 1.1 and suites without forward secrecy "
                 "stay on: %s: %s\n",
                 what, std::strerror(errno));
}

}  // namespace

void enforce(char* argv[]) {
    if (const char* ours = std::getenv(kMarker)) {
        // Started again: children (the filter, qpdf) do not inherit the file.
        const int fd = std::atoi(ours);
        if (fd > 2) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::unsetenv(kMarker);
        ::unsetenv(kVariable);
        return;
    }
    if (std::getenv(kVariable)) return;
    const int fd = ::memfd_create("qv-printer-app-gnutls", 0);
    if (fd < 0) {
        warn("memfd_create");
        return;
    }
    const size_t length = std::strlen(kGnutlsOverrides);
    if (::write(fd, kGnutlsOverrides, length) != static_cast<ssize_t>(length)) {
        warn("write");
        ::close(fd);
        return;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    ::setenv(kVariable, path.c_str(), 1);
    ::setenv(kMarker, std::to_string(fd).c_str(), 1);
    ::execv("/proc/self/exe", argv);
    warn("execv");
    ::unsetenv(kVariable);
    ::unsetenv(kMarker);
    ::close(fd);
}

}  // namespace TlsPolicy
