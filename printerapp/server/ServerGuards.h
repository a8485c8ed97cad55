#pragma once

#include <pappl/pappl.h>

#include <string>

// What the server is guarded with, in the order the system callback needs it:
// the checks of the server options before anything listens, the PAPPL
// options they allow, then everything installed on the created server
// (device policy, instance directory, TLS credentials, control socket,
// DNS-SD updates and records).
namespace ServerGuards {

// Before the server is created; false with what to set in `error`.
bool check(int numOptions, cups_option_t* options, std::string& error);
// The PAPPL server options and "TLS only" flag to create the server with.
pappl_soptions_t restrict(pappl_soptions_t options);
bool tlsOnly();
// On the created server, after its drivers are set.
void install(pappl_system_t* system);

}  // namespace ServerGuards
