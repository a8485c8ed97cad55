/*
 * Test helpers, several of them guards that undo on destruction what they set up: a temporary
 * directory, one environment variable, the file-size limit with its SIGXFSZ handler, the logger's
 * level, and the three global media tables. Small file and line utilities back the log checks.
 * runProcess forks a program with a merged environment, an optional private /tmp in its own mount
 * namespace and an optional address-space limit. The child reports through a one-byte pipe whether
 * the private /tmp took effect. The parent then feeds stdin and collects stdout and stderr with
 * poll until both close or the deadline passes, and finally reaps the child.
 */
#include "tests/support/TestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace qvtest {

// mkdtemp overwrites the XXXXXX in pattern, so after success pattern holds the created directory's
// path. A failure throws with the errno text.
TempDir::TempDir() {
    char pattern[] = "/tmp/qv_test_XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        throw std::runtime_error(std::string("mkdtemp failed: ") + std::strerror(errno));
    }
    path_ = pattern;
}

// The error_code overload keeps remove_all from throwing in a destructor. Removal errors are
// dropped.
TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
    // The old value is copied before setenv or unsetenv, because those calls may change the
    // storage getenv pointed into. previous_ stays empty when the variable was unset.
    if (const char* old = std::getenv(name_.c_str())) {
        previous_ = old;
    }
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

// A variable that was unset before the guard is unset again instead of being set to some value.
ScopedEnvironment::~ScopedEnvironment() {
    if (previous_) {
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

// If getrlimit fails, the constructor returns without touching either the limit or the SIGXFSZ
// handler.
FileSizeLimit::FileSizeLimit(size_t bytes) {
    if (::getrlimit(RLIMIT_FSIZE, &previous_) != 0) {
        return;
    }
    // Only the soft limit is lowered. The hard limit is unchanged, so the destructor can raise the
    // soft limit back.
    rlimit small = previous_;
    small.rlim_cur = bytes;
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the process.
    // The signal is ignored before the limit is set.
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    // active_ records whether the destructor must put the old limit back.
    active_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
}

FileSizeLimit::~FileSizeLimit() {
    if (active_) {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
    }
    if (previousHandler_ != nullptr) {
        std::signal(SIGXFSZ, previousHandler_);
    }
}

// path_ and printDataPath_ are built from dir_, which depends on dir_ being declared before them,
// since members are initialized in declaration order.
LogCapture::LogCapture(LogLevel level)
    : path_(dir_.file("test.log")),
      printDataPath_(dir_.file("test.prn")),
      previousLevel_(Logger::instance().level()) {
    // The logger singleton now writes to the temp files. The destructor restores only the level,
    // not these paths.
    Logger::instance().setLogFilePath(path_);
    Logger::instance().setPrintDataPath(printDataPath_);
    Logger::instance().setLevel(level);
}

LogCapture::~LogCapture() {
    Logger::instance().setLevel(previousLevel_);
}

std::string LogCapture::contents() const {
    return readFile(path_);
}

std::string LogCapture::printData() const {
    return readFile(printDataPath_);
}

// Searches the raw log, timestamps included, so the text may span the prefix.
bool LogCapture::contains(const std::string& text) const {
    return contents().find(text) != std::string::npos;
}

// The timestamp prefixes are removed, so tests can compare whole message lines.
std::vector<std::string> LogCapture::messages() const {
    std::vector<std::string> lines = splitLines(contents());
    for (std::string& line : lines) {
        line = stripTimestamp(line);
    }
    return lines;
}

// Copies the three global tables so that any change a test makes to them within the scope is
// undone by the destructor.
ScopedMediaTables::ScopedMediaTables()
    : minCustom_(gMinCustomPageAreaTable),
      maxCustom_(gMaxCustomPageAreaTable),
      pageAreas_(gPageSizeAreaTable) {}

ScopedMediaTables::~ScopedMediaTables() {
    gMinCustomPageAreaTable = minCustom_;
    gMaxCustomPageAreaTable = maxCustom_;
    gPageSizeAreaTable = pageAreas_;
}

// A file that cannot be opened reads as an empty string rather than an error.
std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

// Names come back sorted, with "." and ".." left out. A directory that cannot be opened gives an
// empty list.
std::vector<std::string> listDirectory(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* stream = ::opendir(path.c_str())) {
        while (const dirent* entry = ::readdir(stream)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        ::closedir(stream);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Reads until fread returns 0, and end of file and read errors are treated alike.
std::string readStream(std::FILE* stream) {
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0) {
        text.append(buffer, got);
    }
    return text;
}

// The stream state is checked after writing, so a failed open also throws.
void writeFile(const std::string& path, const std::string& contents) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << contents;
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
}

// Splits on '\n' only. For example, "a\n\nb\n" gives {"a", "", "b"}: a trailing newline adds no
// empty last line, and empty text gives no lines.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Strips a prefix only when it is at least 22 characters with '[' at 0, ']' at 20 and a space at
// 21. For example, "[2024-03-01 10:15:02] ready" becomes "ready", and any other line is returned
// as it is.
std::string stripTimestamp(const std::string& line) {
    // "[2024-03-01 10:15:02] " is 22 characters.
    static const size_t kPrefixLength = 22;
    if (line.size() >= kPrefixLength && line[0] == '[' && line[20] == ']' && line[21] == ' ') {
        return line.substr(kPrefixLength);
    }
    return line;
}

namespace {

// Owns both ends of a pipe. -1 marks a closed end, so closing twice does nothing. O_CLOEXEC keeps
// the ends out of the exec'd program except the ones dup2 places on 0, 1 and 2.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    void closeRead() {
        if (read >= 0) ::close(read);
        read = -1;
    }
    void closeWrite() {
        if (write >= 0) ::close(write);
        write = -1;
    }
};

// Starts from environ, then applies options.environment, where a value sets the name and nullopt
// removes it. The std::map makes the result sorted by name, and environ entries without '=' are
// dropped.
std::vector<std::string> buildEnvironment(const ProcessOptions& options) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        size_t equals = text.find('=');
        if (equals != std::string::npos) {
            variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    for (const auto& [name, value] : options.environment) {
        if (value) {
            variables[name] = *value;
        } else {
            variables.erase(name);
        }
    }
    std::vector<std::string> environment;
    for (const auto& [name, value] : variables) {
        environment.push_back(name + "=" + value);
    }
    return environment;
}

// What the child tells when its mounts could not be kept to itself.
constexpr char kTmpNotAMountPoint = '2';

// A directory of the real /tmp that stays visible inside a private /tmp:
// the build tree, test fixtures and tools may all live under /tmp, and only
// the loose files there (the filter's fixed paths) are meant to be private.
struct TmpPassThrough {
    std::string name;
    std::string target;  // the same name under the private /tmp
};

// Lists the real /tmp subdirectories to bind into the private /tmp. It skips the private directory
// itself, matched by its last path component, and any name that already exists inside it. The
// target is the path the entry has in the child once the private directory covers /tmp.
std::vector<TmpPassThrough> tmpPassThrough(const std::string& privateTmp) {
    std::vector<TmpPassThrough> entries;
    DIR* directory = ::opendir("/tmp");
    if (directory == nullptr) {
        return entries;
    }
    const std::string privateName = std::filesystem::path(privateTmp).filename();
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        std::error_code ignored;
        if (name == "." || name == ".." || name == privateName ||
            !std::filesystem::is_directory("/tmp/" + name, ignored) ||
            std::filesystem::exists(privateTmp + "/" + name, ignored)) {
            continue;
        }
        entries.push_back({name, "/tmp/" + name});
    }
    ::closedir(directory);
    return entries;
}

// Runs in the forked child: only async-signal-safe calls and exec.
[[noreturn]] void execChild(const std::string& program, std::vector<char*>& argv,
                            std::vector<char*>& envp, Pipe& in, Pipe& out, Pipe& err,
                            Pipe& tmpStatus, const std::string& privateTmp,
                            const std::vector<TmpPassThrough>& passThrough,
                            const std::string& stdinPath, size_t addressSpaceLimit) {
    ::dup2(in.read, STDIN_FILENO);
    // Opening with O_NONBLOCK keeps a FIFO from blocking the open while it waits for a writer. The
    // flag is then cleared so that reads block normally. Any failure exits with 125.
    if (!stdinPath.empty()) {
        const int fd = ::open(stdinPath.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0 || ::fcntl(fd, F_SETFL, 0) < 0 || ::dup2(fd, STDIN_FILENO) < 0) {
            _exit(125);
        }
        ::close(fd);
    }
    ::dup2(out.write, STDOUT_FILENO);
    ::dup2(err.write, STDERR_FILENO);
    // '0' means no private /tmp, '1' means it is in place, and kTmpNotAMountPoint means the mounts
    // could not be made private.
    char status = '0';
    // The real /tmp is held open (in the new namespace) so that its
    // directories can still be reached once the private one covers it.
    int realTmp = -1;
    // The namespace is only attempted when a private /tmp was asked for. A failed unshare leaves
    // status at '0'.
    const bool ownNamespace = !privateTmp.empty() && ::unshare(CLONE_NEWNS) == 0;
    // When propagation cannot be made private, nothing is bound, so no mount on /tmp can reach
    // outside the namespace.
    if (ownNamespace && !makeTmpMountsPrivate()) {
        status = kTmpNotAMountPoint;
    } else if (ownNamespace && (realTmp = ::open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC)) >= 0 &&
               ::mount(privateTmp.c_str(), "/tmp", nullptr, MS_BIND, nullptr) == 0) {
        status = '1';
        char source[4096];
        for (const TmpPassThrough& entry : passThrough) {
            // realTmp was opened before the bind, so /proc/self/fd/<realTmp>/<name> still reaches
            // the real directory. For example, fd 5 and "build" give "/proc/self/fd/5/build",
            // which is bound onto "/tmp/build" in the covered view.
            std::snprintf(source, sizeof source, "/proc/self/fd/%d/%s", realTmp,
                          entry.name.c_str());
            // A failed mkdir skips that entry, and failures of the mount itself are ignored.
            if (::mkdir(entry.target.c_str(), 0700) == 0) {
                ::mount(source, entry.target.c_str(), nullptr, MS_BIND | MS_REC, nullptr);
            }
        }
    }
    // The parent blocks reading this byte, so it must be written before exec. If the byte cannot
    // be sent, the child exits with 126.
    if (::write(tmpStatus.write, &status, 1) != 1) {
        _exit(126);
    }
    ::signal(SIGPIPE, SIG_DFL);
    // The soft and hard limits are set to the same value, so the program cannot raise its address
    // space again. A failure exits with 124.
    if (addressSpaceLimit > 0) {
        const struct rlimit limit = {addressSpaceLimit, addressSpaceLimit};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) {
            _exit(124);
        }
    }
    ::execvpe(program.c_str(), argv.data(), envp.data());
    // Reached only when execvpe fails. Exit codes 124 to 127 let a caller tell setup failures
    // apart through exitStatus.
    _exit(127);
}

}  // namespace

// Makes mount propagation private recursively from / or, if that fails, from /tmp. It returns true
// when either call succeeds, so a bind made afterwards in the new namespace stays out of the outer
// one.
bool makeTmpMountsPrivate() {
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 ||
           ::mount(nullptr, "/tmp", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& argv,
                         const ProcessOptions& options) {
    // The environment and argv pointer arrays are built before the fork so the child only has to
    // pass them to exec. They borrow the strings in environment and argv, which outlive the fork.
    std::vector<std::string> environment = buildEnvironment(options);
    std::vector<char*> argvPointers;
    for (const std::string& argument : argv) {
        argvPointers.push_back(const_cast<char*>(argument.c_str()));
    }
    argvPointers.push_back(nullptr);
    std::vector<char*> envPointers;
    for (const std::string& variable : environment) {
        envPointers.push_back(const_cast<char*>(variable.c_str()));
    }
    envPointers.push_back(nullptr);

    ::signal(SIGPIPE, SIG_IGN);  // a child that stops reading must not end the test
    Pipe in, out, err, tmpStatus;
    // The /tmp scan uses opendir and allocation, so it runs in the parent before forking.
    const std::vector<TmpPassThrough> passThrough = options.privateTmp.empty()
                                                        ? std::vector<TmpPassThrough>{}
                                                        : tmpPassThrough(options.privateTmp);
    pid_t child = ::fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        execChild(program, argvPointers, envPointers, in, out, err, tmpStatus, options.privateTmp,
                  passThrough, options.stdinPath, options.addressSpaceLimit);
    }
    // The parent closes the child's ends so that its own reads see EOF once the child's copies are
    // closed.
    in.closeRead();
    out.closeWrite();
    err.closeWrite();
    // With this write end closed, the read below returns 0 if the child exits before reporting, as
    // on the _exit(125) path, and status stays '0'.
    tmpStatus.closeWrite();

    ProcessResult result;
    char status = '0';
    if (::read(tmpStatus.read, &status, 1) == 1 && status == '1') {
        result.privateTmpUsed = true;
        result.tmpDir = options.privateTmp;
    } else if (status == kTmpNotAMountPoint) {
        result.privateTmpProblem =
            "neither / nor /tmp is a mount point (a chroot?): a mount on /tmp could reach the "
            "namespace outside";
    } else if (!options.privateTmp.empty()) {
        // A private /tmp was requested but none was reported: unshare failed, the bind failed, or
        // the child exited first.
        result.privateTmpProblem = "no mount namespace could be made";
    }

    ::fcntl(in.write, F_SETFL, O_NONBLOCK);
    size_t written = 0;
    // With no input, stdin is closed at once so the child reads EOF.
    if (options.stdinData.empty()) {
        in.closeWrite();
    }
    // A stdoutLimit of 0 drops stdout entirely. A child that writes to it then gets SIGPIPE, whose
    // default action execChild restored, because an ignored signal would otherwise stay ignored
    // across exec.
    if (options.stdoutLimit == 0) {
        out.closeRead();
    }
    // The deadline is measured in whole seconds with time().
    const std::time_t deadline = std::time(nullptr) + options.timeoutSeconds;
    char buffer[65536];
    // The loop ends once both output pipes are closed. A stdin that is still open does not keep it
    // running.
    while (out.read >= 0 || err.read >= 0) {
        std::vector<pollfd> fds;
        if (in.write >= 0) fds.push_back({in.write, POLLOUT, 0});
        if (out.read >= 0) fds.push_back({out.read, POLLIN, 0});
        if (err.read >= 0) fds.push_back({err.read, POLLIN, 0});
        const long remaining = static_cast<long>(deadline - std::time(nullptr));
        if (remaining <= 0) {
            result.timedOut = true;
            ::kill(child, SIGKILL);
            break;
        }
        // The poll timeout is the remaining time in milliseconds. A poll interrupted by a signal
        // is retried, and any other error ends the loop.
        if (::poll(fds.data(), fds.size(), static_cast<int>(remaining * 1000)) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (const pollfd& fd : fds) {
            if (fd.revents == 0) continue;
            if (fd.fd == in.write) {
                // Writes the part not yet sent. Partial writes advance written.
                ssize_t n = ::write(in.write, options.stdinData.data() + written,
                                    options.stdinData.size() - written);
                if (n > 0) written += static_cast<size_t>(n);
                // A hard error such as EPIPE, seen after the child closes stdin, stops any further
                // feeding.
                if (n < 0 && errno != EAGAIN && errno != EINTR) in.closeWrite();
                if (written == options.stdinData.size()) in.closeWrite();
            } else {
                ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
                // stdout is capped at stdoutLimit. For example, with a limit of 100, 90 bytes held
                // and 4096 read, only 10 bytes are appended and the read end is closed.
                if (n > 0 && fd.fd == out.read && options.stdoutLimit > 0) {
                    const size_t room =
                        static_cast<size_t>(options.stdoutLimit) - result.stdoutData.size();
                    result.stdoutData.append(buffer, std::min(room, static_cast<size_t>(n)));
                    if (result.stdoutData.size() >= static_cast<size_t>(options.stdoutLimit)) {
                        out.closeRead();
                    }
                } else if (n > 0) {
                    (fd.fd == out.read ? result.stdoutData : result.stderrData)
                        .append(buffer, static_cast<size_t>(n));
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    (fd.fd == out.read ? out : err).closeRead();
                }
            }
        }
    }
    // Closes stdin in case the loop ended by timeout or a poll error with input still pending.
    in.closeWrite();
    // The output pipes are closed; the child may still be running.
    int waitStatus = 0;
    while (true) {
        // After a kill, waitpid blocks. Otherwise WNOHANG polls every 10 ms until the deadline,
        // then kills the child and blocks on the next pass.
        pid_t done = ::waitpid(child, &waitStatus, result.timedOut ? 0 : WNOHANG);
        if (done == child || (done < 0 && errno != EINTR)) {
            break;
        }
        if (done == 0 && std::time(nullptr) >= deadline) {
            result.timedOut = true;
            ::kill(child, SIGKILL);
        } else if (done == 0) {
            ::usleep(10000);
        }
    }
    // The mount points made for the pass-through directories are empty
    // directories in the private /tmp once the child's namespace is gone.
    for (const TmpPassThrough& entry : passThrough) {
        ::rmdir((options.privateTmp + "/" + entry.name).c_str());
    }
    // A normal exit sets exitStatus, and death by a signal sets termSignal instead.
    if (WIFEXITED(waitStatus)) {
        result.exitStatus = WEXITSTATUS(waitStatus);
    } else if (WIFSIGNALED(waitStatus)) {
        result.termSignal = WTERMSIG(waitStatus);
    }
    return result;
}

}  // namespace qvtest
