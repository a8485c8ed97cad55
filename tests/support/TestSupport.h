#pragma once

// Helpers shared by the unit and end-to-end tests: temporary directories,
// environment overrides, log capture, file contents and child processes.

#include <sys/resource.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/Logger.h"
#include "job/MediaTables.h"

namespace qvtest {

// A fresh directory under /tmp, removed with everything in it when the object goes away.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // The path of a file inside the directory.
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Sets (or, with nullopt, unsets) an environment variable and restores it afterwards.
class ScopedEnvironment {
  public:
    ScopedEnvironment(std::string name, const std::optional<std::string>& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Limits the size of files this process writes (RLIMIT_FSIZE) while it lives,
// as on a full disk: a write past the limit fails with EFBIG instead of
// raising SIGXFSZ. Keep it short-lived: the log file obeys it too.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(size_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // False when the limit could not be set.
    bool active() const { return active_; }

  private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
    bool active_ = false;
};

// Sends the process-wide log and its print-data copy to private files at the
// given level while it lives; the level is restored afterwards.
class LogCapture {
  public:
    explicit LogCapture(LogLevel level = LogLevel::Debug);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string contents() const;
    bool contains(const std::string& text) const;
    // The log's lines without their "[time] " prefix, e.g. "[Info] App started".
    std::vector<std::string> messages() const;
    const std::string& path() const { return path_; }
    // The copy of the print stream the logger keeps at Debug level.
    std::string printData() const;

  private:
    TempDir dir_;
    std::string path_;
    std::string printDataPath_;
    LogLevel previousLevel_;
};

// Saves the media tables a run writes (custom-size limits, page areas) and
// puts them back, so tests do not leak table rows into each other.
class ScopedMediaTables {
  public:
    ScopedMediaTables();
    ~ScopedMediaTables();
    ScopedMediaTables(const ScopedMediaTables&) = delete;
    ScopedMediaTables& operator=(const ScopedMediaTables&) = delete;

  private:
    std::map<PaperSource, PageArea> minCustom_;
    std::map<PaperSource, PageArea> maxCustom_;
    std::map<PageSize, PageArea> pageAreas_;
};

std::string readFile(const std::string& path);
// The names in a directory, without "." and "..", sorted; empty when it cannot be read.
std::vector<std::string> listDirectory(const std::string& path);
// Everything left in a stdio stream.
std::string readStream(std::FILE* stream);
void writeFile(const std::string& path, const std::string& contents);
// Splits at line feeds; the text after the last line feed is a line when not empty.
std::vector<std::string> splitLines(const std::string& text);
// A log line without its "[YYYY-MM-DD HH:MM:SS] " prefix.
std::string stripTimestamp(const std::string& line);

struct ProcessOptions {
    std::string stdinData;
    // When not empty, standard input is this file instead (opened without
    // waiting, so a FIFO without a writer reads as end of file until one comes).
    std::string stdinPath;
    // Variables to set; a nullopt value removes the variable.
    std::map<std::string, std::optional<std::string>> environment;
    // When not empty, the child runs in its own mount namespace and sees this
    // directory as /tmp, so runs never share the filter's fixed /tmp files.
    std::string privateTmp;
    int timeoutSeconds = 120;
    // When not negative, standard output is read up to this many bytes and
    // then closed, as when the reader on the other side goes away.
    long stdoutLimit = -1;
    // When not 0, the child's address space is limited to this many bytes
    // (RLIMIT_AS), as on a print server with little memory.
    size_t addressSpaceLimit = 0;
};

struct ProcessResult {
    int exitStatus = -1;  // 0-255, or -1 when the child did not exit normally
    int termSignal = 0;   // the signal that ended the child, 0 if none
    bool timedOut = false;
    bool privateTmpUsed = false;    // false when a mount namespace was not available
    std::string privateTmpProblem;  // why not, when a private /tmp was asked for
    std::string stdoutData;
    std::string stderrData;
    std::string tmpDir = "/tmp";  // where the child's /tmp really is

    std::string tmpFile(const std::string& name) const { return tmpDir + "/" + name; }
};

// In a mount namespace of the caller's own: makes the mounts that a mount on
// or below /tmp joins private, so that it never reaches the namespace the
// caller came from. That is "/" and everything below it; in a chroot whose
// root is no mount point, /tmp when it is one. False when neither can be
// made private: mounts on /tmp are unsafe then. Async-signal-safe.
bool makeTmpMountsPrivate();

// Runs program (found through PATH when it has no slash) with the given
// argument vector, argv[0] included, feeding stdinData and collecting both
// output streams. A child that outlives the timeout is killed.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& argv,
                         const ProcessOptions& options = {});

}  // namespace qvtest
