#pragma once

#include <pappl/pappl.h>

// The web interface's "Add Printer" page when DNS-SD cannot be reached.
// PAPPL 1.3.1's own page lists DNS-SD printers with a browser it creates on
// a client that does not exist without the D-Bus system bus, and avahi then
// aborts the whole server. This page lists only the printers found on USB
// and by SNMP, takes a network printer by host name, and adds the printer
// with the app's driver.
namespace AddPrinterPage {

// True when the D-Bus system bus answers, which DNS-SD through avahi needs.
bool dnssdReachable();

// Registers the page on `system` before PAPPL registers its own: the first
// resource of a path is the one served.
void install(pappl_system_t* system);

}  // namespace AddPrinterPage
