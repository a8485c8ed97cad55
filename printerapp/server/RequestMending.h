#pragma once

#include <pappl/pappl.h>

// Job requests made fit before PAPPL 1.3.1 judges them, in the
// authorization step, the only one that sees a request first:
// - values the printer does not have are ignored unless the client asks for
//   exact fidelity (LiberalAttributes); PAPPL 1.3.1 refuses them always in
//   Validate-Job, and refuses print-quality and print-scaling values in every
//   job;
// - a document is printed as what its first bytes say it is, whatever its
//   declared format (DocumentKind), and one that is none of the printer's
//   formats is refused before a job or a printer connection is made: PAPPL
//   opens the printer before any document filter runs.
// Requests over the local domain socket skip the authorization step in
// PAPPL and are taken as they come.
namespace RequestMending {

// Runs before RasterAdmission's check, which it calls; install after it.
void install(pappl_system_t* system);

}  // namespace RequestMending
