#pragma once

#include <cstdio>
#include <map>
#include <string>

// The function a child runs: `in` is the child's stream on its input pipe (to
// read from), `out` its stream on its output pipe (to write to); either is
// null when that pipe was not asked for. A callback that replaces the process
// image never returns; one that returns ends the child with status 0 when it
// returns true and 1 when it returns false.
using ProcessCallback = bool (*)(FILE* in, FILE* out);

// Starts child processes connected by pipes, remembers them by name and reaps
// them. Every child's standard error goes to one private log file so that its
// messages never mix with the print stream or the filter's own log.
class ProcessManager {
  public:
    static constexpr const char* kChildErrorLogPath = "/tmp/qv_gs.log";
    // wait(name) result when no wait status can be had.
    static constexpr int kNoStatus = -1;

    static ProcessManager& instance();

    // Forks a child that runs `callback`. A non-null `in` asks for a stream to
    // the child's standard-input pipe, a non-null `out` for a stream from its
    // standard-output pipe; the caller owns and closes the streams stored there.
    // A second child under a name already known replaces the recorded one.
    bool createProcess(std::string const& name, ProcessCallback const& callback, FILE** in,
                       FILE** out);

    // Waits for the named child, logs how it ended and returns the raw wait
    // status. A child already reaped gives its recorded status again; an unknown
    // name or a failed waitpid gives kNoStatus after an error line.
    int wait(std::string const& name);
    // Waits for every recorded child, in name order.
    void wait();

    ~ProcessManager() = default;
    ProcessManager(const ProcessManager&) = delete;
    ProcessManager& operator=(const ProcessManager&) = delete;

  private:
    struct Child {
        int pid = -1;
        bool reaped = false;
        int status = kNoStatus;
    };

    ProcessManager() = default;

    // Reaps `child` once (retrying on EINTR) and logs how it ended.
    int reap(std::string const& name, Child& child, bool lineFeed);

    std::map<std::string, Child> processes_;
};
