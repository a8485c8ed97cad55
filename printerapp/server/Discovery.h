#pragma once

#include <pappl/pappl.h>

// DNS-SD advertising of the printers as they change. PAPPL 1.3.1 registers a
// printer only when the server starts or the printer's DNS-SD name or
// location is set: a printer created while the server runs stays unseen
// until a restart, and one changed over IPP keeps its old TXT record. Every
// printer created, or changed in a value its records carry, is registered
// again within a second (fixed upstream in PAPPL 1.4.0). PAPPL cannot update
// a record in place: registering withdraws the services first, and
// cups-browsed drops its queue for a withdrawn printer, so a change of
// defaults alone (which no record carries) registers nothing. Deleted
// printers are withdrawn by PAPPL itself.
namespace Discovery {

// Installs the event callback and the timer on a server not yet running.
void follow(pappl_system_t* system);

}  // namespace Discovery
