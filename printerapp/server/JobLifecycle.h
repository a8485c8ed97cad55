#pragma once

#include <pappl/pappl.h>

#include <ctime>
#include <set>
#include <string>

// What PAPPL 1.3.1 leaves undone around a job's life, done by the app:
// - a job that was printing when the server died is restored as "processing"
//   and never ends; before the state is loaded such a job is aborted and its
//   spool files removed (printing it again could repeat sheets the printer
//   already took, and a job that ended the server would end it again);
// - spool files no job refers to are removed;
// - pending jobs restored at start wait for the next submission; they are
//   started at once;
// - completed jobs past the history limit stay until the next job ends, and
//   under steady load (a job ending every minute) never go; they are
//   trimmed every 30 s;
// - a shutdown request or SIGTERM waits up to 30 s for the main loop to wake
//   and up to 60 s for the printing job; the printing job is cancelled (it
//   ends its page and closes the stream), pending jobs are kept for the next
//   start, and the server ends within a few seconds.
namespace JobLifecycle {

// Seconds a cancelled job is given to end its page before the server stops.
constexpr int kShutdownGraceSeconds = 3;
// How often completed jobs are trimmed to the history limit.
constexpr int kCleanIntervalSeconds = 30;

// The state file's text with every job that was processing or stopped made
// aborted by the system, as of `now`.
struct RepairedState {
    std::string text;
    int interruptedJobs = 0;
    // "pPPPPPjJJJJJJJJJ-": the spool file prefixes of jobs that still wait.
    std::set<std::string> waitingJobPrefixes;
};
RepairedState repairState(const std::string& text, std::time_t now);

// Repairs the state file in place and removes spool files of jobs that are
// not waiting any more. False (with a line on standard error) when the file
// exists but cannot be repaired; a missing file is fine.
bool repairStateFile(const std::string& stateFile, const std::string& spoolDirectory);

// Blocks SIGTERM and SIGINT in this and every later thread and turns them
// into a shutdown request; call before the system creates any thread.
void catchStopSignals();

// Adds the start, trimming and shutdown timers to `system`; `save` keeps the
// state before a shutdown that leaves pending jobs.
void watch(pappl_system_t* system, pappl_save_cb_t save);

}  // namespace JobLifecycle
