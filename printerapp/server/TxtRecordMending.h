#pragma once

#include <pappl/pappl.h>

#include <string>
#include <vector>

// The printers' DNS-SD TXT records made to say what the server answers.
// PAPPL 1.3.1 writes the key "adminurl" with a fixed "http" scheme, while
// "printer-more-info" (the same page) is https for every client beyond
// loopback once the server is TLS-only, and every client that found the
// printer through DNS-SD is beyond loopback; it also writes "TLS=1.2" when
// TLS is off. DNS-SD clients and the PWG self-certification (B-4, B-5.5)
// take the record and the attribute to agree. PAPPL builds the record itself
// and offers no hook, so the app wraps the Avahi client call PAPPL registers
// each service with, as ConnectionLimits wraps libcups. No PAPPL change log
// up to 1.4.10 lists a fix.
namespace TxtRecordMending {

// What decides the record, read from the created server.
struct ServerTls {
    bool tlsOnly = false;  // papplSystemGetTLSOnly
    bool noTls = false;    // PAPPL_SOPTIONS_NO_TLS
};

// The entries ("key=value") of one TXT record as they are published.
std::vector<std::string> mend(const std::vector<std::string>& entries, ServerTls tls);

// On the created server, before it runs: its records are mended from then on.
void install(pappl_system_t* system);

}  // namespace TxtRecordMending
