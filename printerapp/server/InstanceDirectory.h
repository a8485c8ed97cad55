#pragma once

#include <pappl/pappl.h>

#include <string>

// The directory one server instance keeps to itself: its printers (the
// state file), its TLS certificate and key, and its control socket. Two
// instances with different directories never share any of them.
//
//   $STATE_DIRECTORY            when systemd gives one (the service)
//   /var/lib/qv-printer-app     run as root
//   ~/.config/qv-printer-app    otherwise ($XDG_CONFIG_HOME when set)
namespace InstanceDirectory {

std::string path();
std::string stateFile();         // <dir>/qv-printer-app.state
std::string credentialsPath();   // <dir>/tls
std::string controlDirectory();  // <dir>/control

// Called first in main, for the server and for the client subcommands alike:
// new files are private to the server's user (umask 077), and PAPPL's control
// socket is placed in controlDirectory(), where the client subcommands look
// for it too. PAPPL 1.3.1 names that socket itself (/run/<name>.sock as root,
// $TMPDIR/<name><uid>.sock otherwise) and makes it world-writable; the
// directory around it is what keeps other local users out.
void prepareProcess(bool server);

// In the server, before it listens: creates the directories (the control
// directory owned by `adminGroup` when given, mode 0770, else 0700), and
// fails when another server already answers on this directory's socket.
bool claim(const std::string& adminGroup, std::string& error);

// Once the server runs: the socket itself is made 0660 (0600 without an
// admin group), and a non-root server's socket gets the name the client
// subcommands of other users look for.
void secureControlSocket(pappl_system_t* system);

// Loads the printers (from the state file, or once from where earlier
// versions kept it) and saves every change to a private (0600) state file,
// replaced whole so a crash never leaves half of one.
void useStateFile(pappl_system_t* system);
// pappl_save_cb_t: saves the state to the state file as useStateFile's saves do.
bool saveState(pappl_system_t* system, void* data);

}  // namespace InstanceDirectory
