#pragma once

#include <pappl/pappl.h>

// PWG and Apple raster jobs wait their turn. PAPPL 1.3.1 prints a raster
// job while it arrives when the printer is idle, and otherwise answers
// server-error-busy after it has made the job: the job stays in the history
// as aborted, and the lock order of that abort (the printer's lock, then the
// system's) can deadlock the whole server against the main loop saving its
// state (the system's, then the printer's). Before PAPPL looks at such a
// request, the authorization step holds it until the printer has no job
// printing or waiting, and lets one raster job through at a time.
namespace RasterAdmission {

// Longest a raster request waits; it is then refused with HTTP 503 and no job
// is made.
constexpr int kMaxWaitSeconds = 600;
// Longest an admitted request may take to start printing before the next
// one is let through (it may have been refused for another reason).
constexpr int kStartSeconds = 10;

// pappl_auth_cb_t the decision is passed on to after the wait; without one,
// clients on the local host may do everything and others nothing, as PAPPL
// decides when no authentication is set up.
struct NextCheck {
    pappl_auth_cb_t check = nullptr;
    void* data = nullptr;
};

// Installs the check on `system`.
void install(pappl_system_t* system, NextCheck next);

// The installed pappl_auth_cb_t, for a check that runs before it.
http_status_t check(pappl_client_t* client, const char* group, gid_t groupId, void* data);

// Called when a raster job starts printing on `printer`: the next waiting one
// may go once this one ends.
void started(pappl_printer_t* printer);

}  // namespace RasterAdmission
