#pragma once

// TLS 1.2 and later with forward-secret suites only. libcups 2.4 builds its
// GnuTLS priority string from "NORMAL": its SSLOptions can raise the lowest
// version and drop CBC suites, but not RSA key exchange, and it reads them
// from client.conf, shared with every CUPS client on the machine. GnuTLS's
// own configuration file can remove versions and algorithms from every
// priority string (its [overrides]), but it is named by
// GNUTLS_SYSTEM_PRIORITY_FILE, read when the library loads. So the server
// starts itself again at once with that variable naming the app's settings,
// kept in an anonymous memory file: nothing outside the process changes.
// An administrator's own file, named in the environment, is used instead.
namespace TlsPolicy {

// What is removed from every TLS session the server makes.
extern const char* const kGnutlsOverrides;

// For the server sub-command, before anything else runs: returns when the
// policy is in place (the program was started again, or already was) or
// cannot be put in place (said on standard error).
void enforce(char* argv[]);

}  // namespace TlsPolicy
