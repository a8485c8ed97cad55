/*
 * Repairs the saved PAPPL state file before it is loaded, and drives job start, history trimming
 * and shutdown through timers on the system's main loop. repairState rewrites each processing or
 * stopped job line as aborted and collects the spool prefixes of jobs that still wait.
 * repairStateFile writes the text back in one rename and deletes spool files that match none of
 * those prefixes. catchStopSignals must run before any other thread exists, so that its sigwait
 * thread alone receives SIGTERM and SIGINT; that thread only sets gStopRequested. watch registers
 * three timers, and watchShutdown reads the flag, pauses every printer, cancels printing jobs,
 * then saves the state and exits.
 */
#include "printerapp/server/JobLifecycle.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace JobLifecycle {
namespace {

// IPP job-state values, written as plain numbers in the state file.
constexpr int kJobStateStopped = 6;
constexpr int kJobStateAborted = 8;
// "p00001j000000005-": printer id in 5 digits, job id in 9.
constexpr size_t kSpoolPrefixLength = 17;

// Written by the signal thread and read each second by watchShutdown on the main loop, hence
// atomic.
std::atomic<bool> gStopRequested{false};

using Options = std::vector<std::pair<std::string, std::string>>;

// One line of the state file, "Name key="value" ...", as PAPPL writes it:
// values in double quotes, with backslashes before quotes and backslashes.
bool parseOptions(const std::string& text, Options& options) {
    size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && text[pos] == ' ') ++pos;
        // A '>' ends the options, as at the end of a "<Printer ...>" line.
        if (pos >= text.size() || text[pos] == '>') break;
        const size_t equals = text.find('=', pos);
        // Every option must be key= followed by a quote; otherwise the whole line is rejected and
        // repairState keeps it unchanged.
        if (equals == std::string::npos || equals + 1 >= text.size() || text[equals + 1] != '"') {
            return false;
        }
        std::string name = text.substr(pos, equals - pos), value;
        pos = equals + 2;
        while (pos < text.size() && text[pos] != '"') {
            // A backslash makes the next character literal, so the text a\"b yields the value a"b.
            if (text[pos] == '\\' && pos + 1 < text.size()) ++pos;
            value += text[pos++];
        }
        // An unclosed quote rejects the line.
        if (pos >= text.size()) return false;
        ++pos;
        options.emplace_back(std::move(name), std::move(value));
    }
    return true;
}

// The inverse of parseOptions: a value parsed from a line is escaped the same way when written
// back.
std::string formatOptions(const std::string& name, const Options& options) {
    std::string line = name;
    for (const auto& [key, value] : options) {
        line += " " + key + "=\"";
        for (char c : value) {
            if (c == '\\' || c == '"') line += '\\';
            line += c;
        }
        line += '"';
    }
    return line;
}

// Gives the first value for the name, or an empty string when the name is absent; number() then
// turns that into -1.
std::string option(const Options& options, const std::string& name) {
    for (const auto& [key, value] : options) {
        if (key == name) return value;
    }
    return "";
}

// Overwrites the first matching key in place so the option order is kept, and appends the key when
// it is absent.
void setOption(Options& options, const std::string& name, const std::string& value) {
    for (auto& [key, current] : options) {
        if (key == name) {
            current = value;
            return;
        }
    }
    options.emplace_back(name, value);
}

// The whole text must be a decimal from 0 to 999999999. Anything else, such as "", "12x" or "-3",
// gives -1, which callers treat as missing.
int number(const std::string& text) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    return end != text.c_str() && *end == '\0' && value >= 0 && value < 1000000000
               ? static_cast<int>(value)
               : -1;
}

// For example, printer 1 and job 5 give "p00001j000000005-", the 17-character form that
// removeOrphanSpoolFiles compares.
std::string spoolPrefix(int printerId, int jobId) {
    char prefix[32];
    std::snprintf(prefix, sizeof(prefix), "p%05dj%09d-", printerId, jobId);
    return prefix;
}

// Fails only when the file cannot be opened, which repairStateFile treats as having no state to
// repair.
bool readFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    return true;
}

// Replaces the file by writing a new one beside it, readable by its owner only.
bool replaceFile(const std::string& path, const std::string& text) {
    // The new text is fsynced before the rename, so after a crash the path holds either the old
    // text or the new. O_NOFOLLOW refuses a symlink placed at the temporary name.
    const std::string temporary = path + ".new";
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    written = ::fsync(fd) == 0 && written;
    written = ::close(fd) == 0 && written;
    // On any failure the temporary file is removed and the original is left as it was.
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// Deletes each entry that starts with a well-formed prefix missing from the waiting set; other
// names, such as "." or foreign files, are skipped.
void removeOrphanSpoolFiles(const std::string& spoolDirectory,
                            const std::set<std::string>& waitingJobPrefixes) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(spoolDirectory.c_str()), ::closedir);
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        int printerId = 0, jobId = 0, length = 0;
        // %n must report exactly 17 matched characters. A name like "p1j5-x" matches both numbers
        // but gives 5, so it is skipped. A name that is only the prefix is skipped too.
        if (name.size() <= kSpoolPrefixLength ||
            std::sscanf(name.c_str(), "p%5dj%9d-%n", &printerId, &jobId, &length) != 2 ||
            length != static_cast<int>(kSpoolPrefixLength) ||
            waitingJobPrefixes.count(name.substr(0, kSpoolPrefixLength))) {
            continue;
        }
        const std::string path = spoolDirectory + "/" + name;
        if (::unlink(path.c_str()) == 0) {
            std::fprintf(stderr, "qv-printer-app: removed %s, which no waiting job needs\n",
                         path.c_str());
        }
    }
}

// Iteration callback: appends the id of each processing job to the vector passed as data.
void collectProcessingJob(pappl_job_t* job, void* data) {
    if (papplJobGetState(job) == IPP_JSTATE_PROCESSING) {
        static_cast<std::vector<int>*>(data)->push_back(papplJobGetID(job));
    }
}

// Stops a printer taking its next job and cancels the one it prints.
void stopPrinter(pappl_printer_t* printer, void*) {
    // The printer is paused first, so no waiting job starts once the printing one is cancelled.
    papplPrinterPause(printer);
    std::vector<int> printing;
    papplPrinterIterateActiveJobs(printer, collectProcessingJob, &printing, 1, 0);
    // Cancelled outside the iteration, which holds the printer's lock.
    for (int id : printing) {
        // Looked up again by id, because the job may have ended between the iteration and the
        // cancel.
        if (pappl_job_t* job = papplPrinterFindJob(printer, id)) {
            papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Cancelled: the server is stopping");
            papplJobCancel(job);
        }
    }
}

// first accumulates printing jobs and second all active jobs, printing ones included; the
// difference is the waiting count that is logged at exit.
void countJobs(pappl_printer_t* printer, void* data) {
    auto& counts = *static_cast<std::pair<int, int>*>(data);
    std::vector<int> printing;
    papplPrinterIterateActiveJobs(printer, collectProcessingJob, &printing, 1, 0);
    counts.first += static_cast<int>(printing.size());
    counts.second += papplPrinterGetNumberOfActiveJobs(printer);
}

// A printer in the stopped state is left alone; only one holding restored active jobs is resumed.
void startWaitingJobs(pappl_printer_t* printer, void*) {
    if (papplPrinterGetNumberOfActiveJobs(printer) > 0 &&
        papplPrinterGetState(printer) != IPP_PSTATE_STOPPED) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO,
                        "Starting the jobs restored from the last run");
        papplPrinterResume(printer);
    }
}

// Returning false ends the timer, so this runs once, a second after watch().
bool startRestoredJobs(pappl_system_t* system, void*) {
    papplSystemIteratePrinters(system, startWaitingJobs, nullptr);
    return false;
}

// PAPPL 1.3.1 walks a printer's ended jobs newest first and stops at the
// first that ended within the last minute, so under steady load it trims
// nothing and the history grows without end. With a limit of preserved jobs
// it walks on past them: that limit is set for the one pass. It would keep
// the newest ended job's document, but PAPPL removed every ended job's
// document when the job ended (the limit was 0 then), and a document kept by
// a job ending during the pass goes with that job when it is trimmed.
void allowTrimmingPastRecentJobs(pappl_printer_t* printer, void* data) {
    // Only a printer that preserves nothing and holds more completed jobs than its limit is
    // widened, for example a limit of 100 with 130 completed. It is recorded so that trimHistory
    // can set it back.
    auto& widened = *static_cast<std::vector<pappl_printer_t*>*>(data);
    if (papplPrinterGetMaxPreservedJobs(printer) == 0 &&
        papplPrinterGetNumberOfCompletedJobs(printer) > papplPrinterGetMaxCompletedJobs(printer)) {
        papplPrinterSetMaxPreservedJobs(printer, 1);
        widened.push_back(printer);
    }
}

// Only the printers widened here get 0 back, so a printer configured to preserve jobs is never
// touched. Returning true repeats the timer every interval.
bool trimHistory(pappl_system_t* system, void*) {
    std::vector<pappl_printer_t*> widened;
    papplSystemIteratePrinters(system, allowTrimmingPastRecentJobs, &widened);
    papplSystemCleanJobs(system);
    for (pappl_printer_t* printer : widened) papplPrinterSetMaxPreservedJobs(printer, 0);
    return true;
}

// save comes from watch(). deadline stays 0 until the shutdown is first seen, then holds the time
// by which printing jobs must have ended.
struct ShutdownWatch {
    pappl_save_cb_t save = nullptr;
    std::time_t deadline = 0;
};

// Runs every second on the main loop, which also wakes it for a shutdown
// request that came meanwhile.
bool watchShutdown(pappl_system_t* system, void* data) {
    ShutdownWatch& watch = *static_cast<ShutdownWatch*>(data);
    // Turns the signal flag into a PAPPL shutdown once; later ticks see it already shut down.
    if (gStopRequested && !papplSystemIsShutdown(system)) {
        papplLog(system, PAPPL_LOGLEVEL_INFO, "Stop signal received");
        papplSystemShutdown(system);
    }
    if (!papplSystemIsShutdown(system)) return true;
    // On the first tick after shutdown, the deadline is set and printers are stopped. The function
    // returns so that cancelled jobs get time to end their page.
    if (watch.deadline == 0) {
        watch.deadline = std::time(nullptr) + kShutdownGraceSeconds;
        papplSystemIteratePrinters(system, stopPrinter, nullptr);
        return true;
    }
    std::pair<int, int> counts{0, 0};  // printing, active
    papplSystemIteratePrinters(system, countJobs, &counts);
    // Waits while any job still prints and the deadline has not passed. If shutdown is seen at
    // t=100, the deadline is 103, and the process exits at the first tick with nothing printing or
    // at t>=103.
    if (counts.first > 0 && std::time(nullptr) < watch.deadline) return true;
    // PAPPL would wait a minute for the jobs still waiting, or print them:
    // they are kept for the next start instead.
    papplLog(system, PAPPL_LOGLEVEL_INFO, "Stopping with %d waiting jobs kept for the next start",
             counts.second - counts.first);
    // Saves the state so the waiting jobs are on disk before the process ends.
    if (watch.save) watch.save(system, nullptr);
    // _exit skips atexit handlers and PAPPL's own shutdown path, which would otherwise wait for or
    // print the waiting jobs.
    _exit(0);
}

// sigwait receives the blocked signals synchronously, so the flag is set in ordinary code rather
// than in a handler. Signals after the first only set it again.
void waitForStopSignals(sigset_t signals) {
    for (;;) {
        int signal = 0;
        if (sigwait(&signals, &signal) == 0) gStopRequested = true;
    }
}

}  // namespace

RepairedState repairState(const std::string& text, std::time_t now) {
    RepairedState repaired;
    std::istringstream lines(text);
    std::string line;
    // The id from the latest "<Printer" line applies to the Job lines that follow; it is -1 before
    // any such line.
    int printerId = -1;
    while (std::getline(lines, line)) {
        Options options;
        const size_t space = line.find(' ');
        const std::string directive = line.substr(0, space);
        // Lines that fail to parse, and all other directives, are copied unchanged.
        if (directive == "<Printer" && space != std::string::npos &&
            parseOptions(line.substr(space + 1), options)) {
            printerId = number(option(options, "id"));
        } else if (directive == "Job" && space != std::string::npos &&
                   parseOptions(line.substr(space + 1), options)) {
            const int state = number(option(options, "state"));
            const int jobId = number(option(options, "id"));
            if (state == IPP_JSTATE_PROCESSING || state == kJobStateStopped) {
                // Missing or malformed reasons give -1, clamped to 0 before the system-abort bits
                // are ORed in.
                const int reasons = std::max(0, number(option(options, "state_reasons")));
                setOption(options, "state", std::to_string(kJobStateAborted));
                setOption(options, "state_reasons",
                          std::to_string(reasons | PAPPL_JREASON_ABORTED_BY_SYSTEM |
                                         PAPPL_JREASON_ERRORS_DETECTED));
                setOption(options, "completed", std::to_string(static_cast<long long>(now)));
                // The filename is dropped so the aborted job no longer names its document. Its
                // spool prefix is not added to the waiting set, so the file is deleted.
                Options kept;
                for (auto& entry : options) {
                    if (entry.first != "filename") kept.push_back(std::move(entry));
                }
                line = formatOptions(directive, kept);
                ++repaired.interruptedJobs;
            } else if (state >= 0 && state < kJobStateStopped && printerId >= 0 && jobId > 0) {
                repaired.waitingJobPrefixes.insert(spoolPrefix(printerId, jobId));
            }
        }
        // Every line is re-emitted with a newline, so the text is rebuilt even when nothing
        // changed.
        repaired.text += line + "\n";
    }
    return repaired;
}

bool repairStateFile(const std::string& stateFile, const std::string& spoolDirectory) {
    std::string text;
    // A missing or unreadable file counts as success, since there is nothing to repair.
    if (!readFile(stateFile, text)) return true;
    const RepairedState repaired = repairState(text, std::time(nullptr));
    // The file is rewritten only when some job was interrupted; when the rewrite fails, the
    // function returns before any spool file is removed.
    if (repaired.interruptedJobs > 0) {
        if (!replaceFile(stateFile, repaired.text)) {
            std::fprintf(stderr, "qv-printer-app: cannot repair %s: %s\n", stateFile.c_str(),
                         std::strerror(errno));
            return false;
        }
        std::fprintf(stderr,
                     "qv-printer-app: %d jobs were cut off by the last stop and are aborted\n",
                     repaired.interruptedJobs);
    }
    // Runs even when no line changed, so leftover files of ended jobs are removed on every start.
    removeOrphanSpoolFiles(spoolDirectory, repaired.waitingJobPrefixes);
    return true;
}

void catchStopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // The blocked mask is inherited by threads created afterwards, which leaves the sigwait thread
    // as the only receiver.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Lives as long as the process; it only ever sets a flag.
    std::thread(waitForStopSignals, signals).detach();
}

void watch(pappl_system_t* system, pappl_save_cb_t save) {
    // Static so that it outlives this call, because the timer keeps its address.
    static ShutdownWatch shutdownWatch;
    shutdownWatch.save = save;
    const std::time_t now = std::time(nullptr);
    // A one-shot timer at one second, followed by trimming every kCleanIntervalSeconds and a
    // shutdown check every second.
    papplSystemAddTimerCallback(system, now + 1, 0, startRestoredJobs, nullptr);
    papplSystemAddTimerCallback(system, now + kCleanIntervalSeconds, kCleanIntervalSeconds,
                                trimHistory, nullptr);
    papplSystemAddTimerCallback(system, now + 1, 1, watchShutdown, &shutdownWatch);
}

}  // namespace JobLifecycle
