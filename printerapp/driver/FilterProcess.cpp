/*
 * Runs a filter program as a child process with pipes for its standard streams. start makes
 * close-on-exec pipes, using /dev/null for input unless piped input is asked for. It spawns the
 * program with these on descriptors 0 to 2 and a reset signal state, and keeps the parent's ends
 * in input_, output_ and error_. terminate sends SIGTERM at most once, and wait reaps the child
 * and clears pid_. The destructor kills and reaps a child not yet waited for.
 */
#include "printerapp/driver/FilterProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    // Initialised on construction and destroyed on every return from start.
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttributes {
    posix_spawnattr_t attributes;
    SpawnAttributes() { posix_spawnattr_init(&attributes); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

bool makePipe(FileDescriptor& readEnd, FileDescriptor& writeEnd) {
    int fds[2];
    // O_CLOEXEC keeps these ends out of children spawned by other threads. The dup2 onto 0 to 2
    // clears the flag on the child's copies.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    return true;
}

// The pointers borrow the strings' storage, so the strings must outlive the result; the trailing
// null ends the argv or envp list.
std::vector<char*> pointers(const std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (const std::string& text : strings) {
        result.push_back(const_cast<char*>(text.c_str()));
    }
    result.push_back(nullptr);
    return result;
}

}  // namespace

FilterProcess::~FilterProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        wait();
    }
}

bool FilterProcess::start(const Command& command, std::string& error) {
    FileDescriptor childInput, childOutput, childError;
    if ((command.pipeInput && !makePipe(childInput, input_)) || !makePipe(output_, childOutput) ||
        !makePipe(error_, childError)) {
        error = std::string("cannot create a pipe: ") + std::strerror(errno);
        return false;
    }
    if (!command.pipeInput) {
        childInput.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!childInput.isOpen()) {
            error = std::string("cannot open /dev/null: ") + std::strerror(errno);
            return false;
        }
    }

    // posix_spawn, not fork: the server runs many threads.
    SpawnActions actions;
    posix_spawn_file_actions_adddup2(&actions.actions, childInput.get(), 0);
    posix_spawn_file_actions_adddup2(&actions.actions, childOutput.get(), 1);
    posix_spawn_file_actions_adddup2(&actions.actions, childError.get(), 2);
    // Listening sockets and other jobs' pipes stay in the server.
    posix_spawn_file_actions_addclosefrom_np(&actions.actions, 3);

    // The filter starts like one under the spooler: no blocked signals, and
    // SIGTERM and SIGPIPE at their defaults even where the server changed them.
    SpawnAttributes attributes;
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigmask(&attributes.attributes, &none);
    posix_spawnattr_setsigdefault(&attributes.attributes, &defaults);
    // Without these flags posix_spawn ignores the mask and default set given above.
    posix_spawnattr_setflags(&attributes.attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv = pointers(command.arguments);
    std::vector<char*> envp = pointers(command.environment);
    pid_t pid = -1;
    // posix_spawn returns its error number instead of setting errno, hence strerror(result) below.
    int result = posix_spawn(&pid, command.program.c_str(), &actions.actions,
                             &attributes.attributes, argv.data(), envp.data());
    if (result != 0) {
        error = "cannot run " + command.program + ": " + std::strerror(result);
        input_.reset();
        output_.reset();
        error_.reset();
        return false;
    }
    // The child's ends are locals and close when start returns, so the parent sees end of file on
    // output once the child exits.
    pid_ = pid;
    terminated_ = false;
    return true;
}

void FilterProcess::terminate() {
    if (pid_ > 0 && !terminated_) {
        ::kill(pid_, SIGTERM);
        terminated_ = true;
    }
}

int FilterProcess::wait() {
    if (pid_ <= 0) {
        return -1;
    }
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(pid_, &status, 0);
    } while (result < 0 && errno == EINTR);
    pid_ = -1;
    // Returns the raw status for the W* macros, or -1. pid_ is cleared either way, so a second
    // wait returns -1.
    return result < 0 ? -1 : status;
}
