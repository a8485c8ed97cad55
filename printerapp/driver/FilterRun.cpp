#include "printerapp/driver/FilterRun.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// How often a job that is waiting on its filter looks for a cancel.
constexpr int kCancelPollMilliseconds = 200;
constexpr size_t kCopyBufferBytes = 64 * 1024;
// A longer standard-error line is cut: it is a message, not data.
constexpr size_t kMaxErrorLineBytes = 4096;
// More copies of one side than any job may ask for (copies x qty).
constexpr int kMaxPageCopies = 1000000;

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// The copies of "PAGE: n copies", 1 when the line gives none or nonsense.
int pageCopies(const std::string& line) {
    int page = 0, copies = 0;
    if (std::sscanf(line.c_str(), "PAGE: %d %d", &page, &copies) != 2 || copies < 1 ||
        copies > kMaxPageCopies) {
        return 1;
    }
    return copies;
}

// "1 side", "2 sides".
std::string countOf(int count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

FilterRun::~FilterRun() {
    if (!finished_) {
        finish();
    }
}

bool FilterRun::start(const FilterProcess::Command& command, bool countPages) {
    countPages_ = countPages;
    std::string error;
    if (!process_.start(command, error)) {
        papplLogJob(job_, PAPPL_LOGLEVEL_ERROR, "%s", error.c_str());
        papplJobSetMessage(job_, "The printer driver could not be started");
        papplJobSetReasons(job_, PAPPL_JREASON_ABORTED_BY_SYSTEM, PAPPL_JREASON_NONE);
        finished_ = true;
        return false;
    }
    started_ = true;
    papplLogJob(job_, PAPPL_LOGLEVEL_DEBUG, "Started %s", command.program.c_str());
    return true;
}

void FilterRun::carryOutputInBackground() {
    carrier_ = std::thread([this] { carryOutput(); });
}

void FilterRun::carryOutput() {
    char buffer[kCopyBufferBytes];
    while (process_.outputFd() >= 0 || process_.errorFd() >= 0) {
        if (!process_.terminated() && (deviceFailed_ || papplJobIsCanceled(job_))) {
            cancelled_ = !deviceFailed_;
            process_.terminate();
        }
        pollfd fds[2] = {{process_.outputFd(), POLLIN, 0}, {process_.errorFd(), POLLIN, 0}};
        int ready = ::poll(fds, 2, kCancelPollMilliseconds);
        if (ready < 0 && errno != EINTR) {
            papplLogJob(job_, PAPPL_LOGLEVEL_ERROR, "poll failed: %s", std::strerror(errno));
            break;
        }
        if (ready <= 0) {
            continue;
        }
        if (fds[0].revents) {
            ssize_t bytes = ::read(fds[0].fd, buffer, sizeof(buffer));
            if (bytes > 0) {
                // After a device failure the rest is read and dropped, so the
                // filter is never left blocked on a full pipe.
                if (!deviceFailed_ &&
                    papplDeviceWrite(device_, buffer, static_cast<size_t>(bytes)) < 0) {
                    papplLogJob(job_, PAPPL_LOGLEVEL_ERROR, "The printer stopped taking data");
                    deviceFailed_ = true;
                }
                // PAPPL holds small writes until its buffer fills: what the
                // filter has written so far goes to the printer now, so the
                // job's header does not wait for the first page's bands.
                if (!deviceFailed_ && bytes < static_cast<ssize_t>(sizeof(buffer))) {
                    papplDeviceFlush(device_);
                }
            } else if (bytes == 0 || errno != EINTR) {
                process_.closeOutput();
            }
        }
        if (fds[1].revents) {
            ssize_t bytes = ::read(fds[1].fd, buffer, sizeof(buffer));
            if (bytes > 0) {
                errorBuffer_.append(buffer, static_cast<size_t>(bytes));
                readErrorLines(false);
            } else if (bytes == 0 || errno != EINTR) {
                readErrorLines(true);
                process_.closeError();
            }
        }
    }
    if (!deviceFailed_) {
        papplDeviceFlush(device_);
    }
}

void FilterRun::readErrorLines(bool atEnd) {
    size_t start = 0;
    for (size_t end; (end = errorBuffer_.find('\n', start)) != std::string::npos; start = end + 1) {
        handleErrorLine(errorBuffer_.substr(start, std::min(end - start, kMaxErrorLineBytes)));
    }
    errorBuffer_.erase(0, start);
    if (atEnd || errorBuffer_.size() > kMaxErrorLineBytes) {
        if (!errorBuffer_.empty()) {
            handleErrorLine(errorBuffer_.substr(0, kMaxErrorLineBytes));
        }
        errorBuffer_.clear();
    }
}

void FilterRun::handleErrorLine(const std::string& line) {
    if (startsWith(line, "ERROR: ")) {
        errorMessage_ = line.substr(7);
        papplLogJob(job_, PAPPL_LOGLEVEL_ERROR, "%s", errorMessage_.c_str());
    } else if (startsWith(line, "WARNING: ")) {
        warn(line.substr(9));
    } else if (startsWith(line, "PAGE: ")) {
        ++pagesPrinted_;
        // "PAGE: n copies": the printer makes the side that many times, and
        // job-impressions-completed counts every side it puts out. PAPPL
        // has counted a raster page once already.
        const int copies = pageCopies(line);
        sidesPrinted_ += copies;
        const int uncounted = countPages_ ? copies : copies - 1;
        if (uncounted > 0) {
            papplJobSetImpressionsCompleted(job_, uncounted);
        }
        papplLogJob(job_, PAPPL_LOGLEVEL_DEBUG, "%s", line.c_str());
    } else if (startsWith(line, "INFO: ")) {
        papplJobSetMessage(job_, "%s", line.c_str() + 6);
        papplLogJob(job_, PAPPL_LOGLEVEL_INFO, "%s", line.c_str() + 6);
    } else if (!line.empty()) {
        papplLogJob(job_, PAPPL_LOGLEVEL_DEBUG, "Filter: %s", line.c_str());
    }
}

void FilterRun::warn(const std::string& message) {
    papplLogJob(job_, PAPPL_LOGLEVEL_WARN, "%s", message.c_str());
    // The first warning is the job's message; later ones are in the log.
    if (warningMessage_.empty()) {
        warningMessage_ = message;
    }
}

bool FilterRun::finish() {
    if (finished_) {
        return false;
    }
    finished_ = true;
    if (!started_) {
        return true;  // nothing was asked of the filter
    }
    process_.closeInput();
    if (carrier_.joinable()) {
        carrier_.join();
    } else {
        carryOutput();
    }
    const int status = process_.wait();

    std::string failure;
    pappl_jreason_t reason = PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR;
    if (deviceFailed_) {
        failure = "The printer stopped taking print data after " +
                  countOf(pagesPrinted_, "page", "pages");
        reason = PAPPL_JREASON_ABORTED_BY_SYSTEM;
    } else if (!errorMessage_.empty()) {
        failure = errorMessage_;
    } else if (status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM &&
               process_.terminated()) {
        // Stopped by our own SIGTERM before it could catch it: the cancel or
        // PAPPL's own abort already says what happened.
    } else if (status < 0 || WIFSIGNALED(status)) {
        failure =
            "The printer driver stopped unexpectedly" +
            (status < 0 ? std::string() : " (signal " + std::to_string(WTERMSIG(status)) + ")");
        reason = PAPPL_JREASON_ABORTED_BY_SYSTEM;
    } else if (WEXITSTATUS(status) != 0) {
        failure =
            "The printer driver failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
        reason = PAPPL_JREASON_ABORTED_BY_SYSTEM;
    }
    // A filter that failed says so even when a cancel came meanwhile.
    if (failure.empty()) {
        const std::string sides = countOf(sidesPrinted_, "side", "sides");
        papplLogJob(job_, PAPPL_LOGLEVEL_INFO,
                    cancelled_ ? "Cancelled after %s printed" : "Printed %s", sides.c_str());
        if (!warningMessage_.empty()) {
            papplJobSetMessage(job_, "%s", warningMessage_.c_str());
            papplJobSetReasons(
                job_, PAPPL_JREASON_WARNINGS_DETECTED | PAPPL_JREASON_JOB_COMPLETED_WITH_WARNINGS,
                PAPPL_JREASON_NONE);
        }
        return true;
    }
    papplLogJob(job_, PAPPL_LOGLEVEL_ERROR, "Job failed: %s", failure.c_str());
    papplJobSetMessage(job_, "%s", failure.c_str());
    papplJobSetReasons(job_, reason | PAPPL_JREASON_ERRORS_DETECTED, PAPPL_JREASON_NONE);
    return false;
}
