/*
 * Runs an external tool as a FilterProcess found through PATH and collects its standard output and
 * error into one string, polling both pipes every 100 ms. The loop ends when both pipes reach end
 * of file or fail, when `cancelled` returns true, or when kMaxSeconds pass. In the last two cases
 * the result carries only a failure. Only a tool that exits normally is marked ran, with its exit
 * status.
 */
#include "printerapp/driver/ToolRun.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "printerapp/driver/FilterProcess.h"

namespace {

constexpr int kPollMilliseconds = 100;

// Keeps what the tool writes, up to the limit; reads on past it so the tool
// never blocks on a full pipe.
bool drain(int fd, std::string& kept) {
    char buffer[4096];
    const ssize_t count = ::read(fd, buffer, sizeof(buffer));
    if (count <= 0) return false;
    // room is zero once the limit is reached, yet the bytes are still read and dropped. For
    // example, with 65,000 kept and 4,096 read, 536 are appended.
    const size_t room =
        ToolLimits::kMaxOutputBytes - std::min(kept.size(), ToolLimits::kMaxOutputBytes);
    kept.append(buffer, std::min(room, static_cast<size_t>(count)));
    return true;
}

// The program's path through PATH, as a shell would find it.
std::string findProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string directories = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= directories.size()) {
        size_t end = directories.find(':', start);
        if (end == std::string::npos) end = directories.size();
        const std::string candidate = directories.substr(start, end - start) + "/" + name;
        // end > start skips empty entries such as "::" or a trailing colon. start <= size lets the
        // last entry be tried before the loop leaves.
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

}  // namespace

ToolResult runTool(const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment,
                   const std::function<bool()>& cancelled) {
    ToolResult result;
    FilterProcess process;
    FilterProcess::Command command;
    command.program = findProgram(arguments.front());
    if (command.program.empty()) {
        result.failure = arguments.front() + " is not installed";
        return result;
    }
    command.arguments = arguments;
    command.environment = environment;
    std::string error;
    if (!process.start(command, error)) {
        result.failure = "cannot start " + arguments.front() + ": " + error;
        return result;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(ToolLimits::kMaxSeconds);
    bool outputOpen = true, errorOpen = true;
    while (outputOpen || errorOpen) {
        if (cancelled && cancelled()) {
            result.failure = "cancelled";
            return result;  // the process object kills and reaps the tool
        }
        if (std::chrono::steady_clock::now() > deadline) {
            result.failure = arguments.front() + " took longer than " +
                             std::to_string(ToolLimits::kMaxSeconds) + " seconds";
            return result;
        }
        pollfd fds[2] = {{outputOpen ? process.outputFd() : -1, POLLIN, 0},
                         {errorOpen ? process.errorFd() : -1, POLLIN, 0}};
        // A timeout or a poll error just loops again, so the cancel and deadline checks still run.
        if (::poll(fds, 2, kPollMilliseconds) <= 0) continue;
        // Hang-up and error are handled as readable too, so the read returns zero or fails and
        // drain closes that stream.
        if (outputOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            outputOpen = drain(process.outputFd(), result.output);
        }
        if (errorOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            errorOpen = drain(process.errorFd(), result.output);
        }
    }
    // This is reached only after both pipes close; a negative status counts as abnormal, like an
    // end by signal.
    const int status = process.wait();
    if (status < 0 || !WIFEXITED(status)) {
        result.failure = arguments.front() + " ended abnormally";
        return result;
    }
    result.ran = true;
    result.exitStatus = WEXITSTATUS(status);
    return result;
}
