#include "common/ProcessManager.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

#include "common/Logger.h"
#include "common/PrivateFile.h"

namespace {

struct StreamCloser {
    void operator()(FILE* stream) const { std::fclose(stream); }
};
using Stream = std::unique_ptr<FILE, StreamCloser>;

// Both ends of one pipe; an end that is not made stays closed.
struct Pipe {
    FileDescriptor readEnd;
    FileDescriptor writeEnd;

    // Close-on-exec, so that a program started by one child never holds the
    // pipes of another; dup2 onto a standard descriptor clears the flag.
    bool open() {
        int fds[2] = {-1, -1};
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return false;
        }
        readEnd.reset(fds[0]);
        writeEnd.reset(fds[1]);
        return true;
    }
};

// Hands `end` over to a new stream; the descriptor stays owned by `end` when
// the stream cannot be made.
Stream openStream(FileDescriptor& end, const char* mode) {
    Stream stream(::fdopen(end.get(), mode));
    if (stream) {
        end.release();
    }
    return stream;
}

void writeToStandardError(const char* text) {
    ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

// Runs in the forked child and never returns.
[[noreturn]] void runChild(ProcessCallback const& callback, Pipe& inPipe, Pipe& outPipe,
                           bool wantIn, bool wantOut) {
    // The filter ignores SIGPIPE and catches SIGTERM for itself; a child runs
    // with the defaults, so it ends when its reader goes or the job is cancelled.
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    FileDescriptor errorLog = openPrivateFileForWriting(ProcessManager::kChildErrorLogPath);
    if (errorLog.isOpen() && ::dup2(errorLog.get(), STDERR_FILENO) >= 0) {
        errorLog.reset();
    }

    Stream in;
    if (wantIn) {
        inPipe.writeEnd.reset();
        in = openStream(inPipe.readEnd, "r");
        if (!in) {
            writeToStandardError("child fdopen failed for in\n");
            ::_exit(1);
        }
    }
    Stream out;
    if (wantOut) {
        outPipe.readEnd.reset();
        out = openStream(outPipe.writeEnd, "w");
        if (!out) {
            writeToStandardError("child fdopen failed for out\n");
            ::_exit(1);
        }
    }

    bool succeeded = callback(in.get(), out.get());
    // Only the child's own streams are flushed; _exit leaves the buffers copied
    // from the parent alone.
    in.reset();
    if (out && std::fclose(out.release()) != 0) {
        succeeded = false;
    }
    ::_exit(succeeded ? 0 : 1);
}

// A child whose parent-side streams could not be made is of no use: stop it
// and reap it so that it neither blocks on a pipe nor stays a zombie.
void discardChild(pid_t pid) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

ProcessManager& ProcessManager::instance() {
    static ProcessManager manager;
    return manager;
}

bool ProcessManager::createProcess(std::string const& name, ProcessCallback const& callback,
                                   FILE** in, FILE** out) {
    Logger& logger = Logger::instance();
    logger.info("Start create process: %s", name.c_str());

    Pipe inPipe;
    Pipe outPipe;
    if (in != nullptr && !inPipe.open()) {
        logger.error("Can not create pipe for in");
        return false;
    }
    if (out != nullptr && !outPipe.open()) {
        logger.error("Can not create pipe for out");
        return false;
    }

    // Anything still buffered would otherwise be written twice if a child
    // callback flushed the copied streams.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        runChild(callback, inPipe, outPipe, in != nullptr, out != nullptr);
    }
    if (pid < 0) {
        logger.error("Can not fork for %s", name.c_str());
        return false;
    }

    Stream toChild;
    if (in != nullptr) {
        inPipe.readEnd.reset();
        toChild = openStream(inPipe.writeEnd, "w");
        if (!toChild) {
            logger.error("fdopen failed for in");
            discardChild(pid);
            return false;
        }
    }
    Stream fromChild;
    if (out != nullptr) {
        outPipe.writeEnd.reset();
        fromChild = openStream(outPipe.readEnd, "r");
        if (!fromChild) {
            logger.error("fdopen failed for out");
            discardChild(pid);
            return false;
        }
    }

    processes_[name] = Child{pid, false, kNoStatus};
    if (in != nullptr) {
        *in = toChild.release();
    }
    if (out != nullptr) {
        *out = fromChild.release();
    }
    return true;
}

int ProcessManager::wait(std::string const& name) {
    auto found = processes_.find(name);
    if (found == processes_.end()) {
        Logger::instance().error("No process named %s to wait for", name.c_str());
        return kNoStatus;
    }
    return reap(name, found->second, false);
}

void ProcessManager::wait() {
    for (auto& [name, child] : processes_) {
        reap(name, child, true);
    }
}

int ProcessManager::reap(std::string const& name, Child& child, bool lineFeed) {
    Logger& logger = Logger::instance();
    if (!child.reaped) {
        int status = 0;
        pid_t result;
        do {
            result = ::waitpid(child.pid, &status, 0);
        } while (result < 0 && errno == EINTR);
        if (result < 0) {
            logger.error("Can not wait for %s: %s", name.c_str(), std::strerror(errno));
            return kNoStatus;
        }
        child.reaped = true;
        child.status = status;
    }

    if (WIFEXITED(child.status)) {
        logger.info(lineFeed ? "%s exited with status %d\n" : "%s exited with status %d",
                    name.c_str(), WEXITSTATUS(child.status));
    } else if (WIFSIGNALED(child.status)) {
        logger.info(lineFeed ? "%s received signal %d\n" : "%s received signal %d", name.c_str(),
                    WTERMSIG(child.status));
    }
    return child.status;
}
