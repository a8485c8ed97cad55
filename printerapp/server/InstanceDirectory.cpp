/*
 * Works out the instance directory from the environment and the user, creates it privately, and
 * points PAPPL's control socket into its control subdirectory. prepareProcess() runs first and
 * claim() before the server listens. secureControlSocket() fixes the socket's mode and alias once
 * the main loop runs, and useStateFile() loads the printers and installs saveState() for later
 * changes. The admin group passes from claim() to the socket timer through gAdminGroup.
 */
#include "printerapp/server/InstanceDirectory.h"

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace InstanceDirectory {
namespace {

constexpr const char* kAppName = "qv-printer-app";
constexpr const char* kRootDirectory = "/var/lib/qv-printer-app";

// An unset variable and one set to the empty string both give an empty result, so callers treat
// them alike.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : "";
}

// The admin group given to claim(), for the socket once it exists.
std::string gAdminGroup;

// No group name, or one unknown to the system, gives no group, and callers then fall back to
// owner-only modes.
std::optional<gid_t> groupId(const std::string& name) {
    if (name.empty()) return std::nullopt;
    const group* entry = getgrnam(name.c_str());
    if (!entry) return std::nullopt;
    return entry->gr_gid;
}

bool makeDirectory(const std::string& path, mode_t mode) {
    return ::mkdir(path.c_str(), mode) == 0 || errno == EEXIST;
}

// Where PAPPL's mainloop puts the server's socket for this user, with
// prepareProcess() in effect: the root server's name, or a per-user one.
std::string serverSocket(uid_t uid) {
    if (uid == 0) return controlDirectory() + "/" + kAppName + ".sock";
    return controlDirectory() + "/" + kAppName + std::to_string(uid) + ".sock";
}

// A socket file left by a server that has exited refuses the connection, so only a running server
// counts; a path too long for sun_path counts as no server.
bool answers(const std::string& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

// Returning false ends the timer after its first run.
bool secureSocketOnce(pappl_system_t*, void*) {
    const std::string socketPath = serverSocket(getuid());
    const std::optional<gid_t> group = groupId(gAdminGroup);
    // Passing -1 as the owner keeps the owner and changes only the group.
    if (group && ::chown(socketPath.c_str(), static_cast<uid_t>(-1), *group) == 0) {
        ::chmod(socketPath.c_str(), 0660);
    } else {
        ::chmod(socketPath.c_str(), 0600);
    }
    if (getuid() != 0) {
        // Client subcommands of other users try their own name, then the root
        // server's: that one leads to this server.
        const std::string alias = serverSocket(0);
        ::unlink(alias.c_str());
        // The target is relative, so the link resolves to the per-user socket beside it in the
        // control directory.
        const std::string target = kAppName + std::to_string(getuid()) + ".sock";
        if (::symlink(target.c_str(), alias.c_str()) != 0) {
            std::fprintf(stderr, "%s: cannot link %s: %s\n", kAppName, alias.c_str(),
                         std::strerror(errno));
        }
    }
    return false;  // once
}

// Where PAPPL kept the state before the instance directory held it.
std::string earlierStateFile() {
    if (!environment("STATE_DIRECTORY").empty()) return "";
    if (getuid() == 0) return std::string("/var/lib/") + kAppName + ".state";
    if (const std::string config = environment("XDG_CONFIG_HOME"); !config.empty()) {
        return config + "/" + kAppName + ".state";
    }
    if (const std::string home = environment("HOME"); !home.empty()) {
        return home + "/.config/" + kAppName + ".state";
    }
    return "";
}

}  // namespace

// Writes to a '.new' file and renames it over the state file, so a reader sees either the old
// state or the new one, never a partial file; on any failure the '.new' file is removed and the
// old state stays.
bool saveState(pappl_system_t* system, void*) {
    const std::string path = stateFile();
    const std::string next = path + ".new";
    if (!papplSystemSaveState(system, next.c_str())) {
        ::unlink(next.c_str());
        return false;
    }
    if (::chmod(next.c_str(), 0600) != 0 || ::rename(next.c_str(), path.c_str()) != 0) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "Cannot save the state in '%s': %s", path.c_str(),
                 std::strerror(errno));
        ::unlink(next.c_str());
        return false;
    }
    return true;
}

std::string path() {
    // Example: '/var/lib/a:/var/lib/b' gives '/var/lib/a'; without a colon find() returns npos and
    // the whole value is kept.
    if (std::string state = environment("STATE_DIRECTORY"); !state.empty()) {
        // systemd may give several, separated by colons: the first is ours.
        return state.substr(0, state.find(':'));
    }
    if (getuid() == 0) return kRootDirectory;
    if (const std::string config = environment("XDG_CONFIG_HOME"); !config.empty()) {
        return config + "/" + kAppName;
    }
    if (const std::string home = environment("HOME"); !home.empty()) {
        return home + "/.config/" + kAppName;
    }
    return "/tmp/" + std::string(kAppName) + std::to_string(getuid());
}

std::string stateFile() {
    return path() + "/" + kAppName + ".state";
}

std::string credentialsPath() {
    return path() + "/tls";
}

std::string controlDirectory() {
    return path() + "/control";
}

// Only the server sets its umask and creates the directories; client subcommands just compute the
// same socket location.
void prepareProcess(bool server) {
    if (server) {
        ::umask(077);
        const std::string directory = path();
        // Example: '/home/u/.config/qv-printer-app' gives the parent '/home/u/.config', which is
        // created in case it does not exist yet.
        const std::string parent = directory.substr(0, directory.rfind('/'));
        if (!parent.empty()) makeDirectory(parent, 0700);
        makeDirectory(directory, 0700);
        makeDirectory(controlDirectory(), 0700);
    }
    const std::string control = controlDirectory();
    // PAPPL 1.3.1 puts the root server's socket in $SNAP_COMMON when set, and
    // a user server's in its temporary directory, which it reads once from
    // $TMPDIR. TMPDIR is put back at once: the filter keeps the caller's.
    ::setenv("SNAP_COMMON", control.c_str(), 1);
    const std::string tmpdir = environment("TMPDIR");
    ::setenv("TMPDIR", control.c_str(), 1);
    // Called while TMPDIR names the control directory, so that is the value PAPPL keeps.
    papplGetTempDir();
    if (tmpdir.empty()) {
        ::unsetenv("TMPDIR");
    } else {
        ::setenv("TMPDIR", tmpdir.c_str(), 1);
    }
}

bool claim(const std::string& adminGroup, std::string& error) {
    const std::string directory = path();
    const std::string control = controlDirectory();
    if (!makeDirectory(directory, 0700) || !makeDirectory(control, 0700)) {
        error = "cannot create " + control + ": " + std::strerror(errno);
        return false;
    }
    // The root server's name is tried too, because a non-root server links that name to its own
    // socket.
    for (uid_t uid : {getuid(), static_cast<uid_t>(0)}) {
        if (answers(serverSocket(uid))) {
            error = "another server already runs on " + directory + " (its socket " +
                    serverSocket(uid) + " answers); give each server its own STATE_DIRECTORY";
            return false;
        }
    }
    gAdminGroup = adminGroup;
    const std::optional<gid_t> group = groupId(adminGroup);
    if (group && ::chown(control.c_str(), static_cast<uid_t>(-1), *group) == 0) {
        // Admins reach the socket through the instance directory, and see nothing else in it.
        ::chmod(control.c_str(), 0770);
        // Adds group search only (for example 0700 becomes 0710), and only on a directory this
        // user owns.
        struct stat info = {};
        if (::stat(directory.c_str(), &info) == 0 && info.st_uid == getuid() &&
            (info.st_gid == *group ||
             ::chown(directory.c_str(), static_cast<uid_t>(-1), *group) == 0)) {
            ::chmod(directory.c_str(), (info.st_mode & 0700) | 0010);
        }
    } else {
        ::chmod(control.c_str(), 0700);
    }
    return true;
}

void secureControlSocket(pappl_system_t* system) {
    // The callback runs from the server's main loop, after the socket exists, and ends its own
    // timer.
    papplSystemAddTimerCallback(system, 0, 0, secureSocketOnce, nullptr);
}

void useStateFile(pappl_system_t* system) {
    const std::string path = stateFile();
    // An existing state file wins over any earlier one. The earlier file is loaded only when no
    // state file exists yet, and saving it at once into the new place means the next start loads
    // from there.
    if (::access(path.c_str(), F_OK) == 0) {
        papplSystemLoadState(system, path.c_str());
    } else if (const std::string earlier = earlierStateFile();
               !earlier.empty() && ::access(earlier.c_str(), R_OK) == 0) {
        papplSystemLoadState(system, earlier.c_str());
        saveState(system, nullptr);
    }
    papplSystemSetSaveCallback(system, saveState, nullptr);
}

}  // namespace InstanceDirectory
