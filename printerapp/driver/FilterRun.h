#pragma once

#include <pappl/pappl.h>

#include <string>
#include <thread>

#include "printerapp/driver/FilterProcess.h"

// Runs the filter for one job and carries its output: standard output goes
// to the printer's device, standard error is read as the spooler reads it
// ("ERROR:" becomes the job's message, "PAGE:" counts printed sides, "INFO:"
// is shown as the job's state). A cancel over IPP reaches the filter as
// SIGTERM; the filter then finishes the page it is on and closes the job, and
// everything it writes still goes to the printer.
class FilterRun {
  public:
    FilterRun(pappl_job_t* job, pappl_device_t* device) : job_(job), device_(device) {}
    ~FilterRun();
    FilterRun(const FilterRun&) = delete;
    FilterRun& operator=(const FilterRun&) = delete;

    // Starts the filter. The PAGE lines advance the job's impression count
    // by the copies of each side; without `countPages` by one less (PAPPL
    // counts raster pages itself, once).
    bool start(const FilterProcess::Command& command, bool countPages);
    // The filter's standard input, when the command asked for a pipe.
    int inputFd() const { return process_.inputFd(); }

    // Carries the output on a thread of its own, for jobs whose input the
    // caller writes meanwhile.
    void carryOutputInBackground();
    // Ends the input, carries the rest of the output, reaps the filter and
    // reports the outcome on the job. True when the job printed or was cancelled;
    // a job that printed with warnings says so in its state.
    bool finish();

    // Something the user should know about a job that still prints, such as
    // a setting that was replaced or a document the renderer only partly drew.
    void warn(const std::string& message);

  private:
    void carryOutput();
    void readErrorLines(bool atEnd);
    void handleErrorLine(const std::string& line);

    pappl_job_t* job_;
    pappl_device_t* device_;
    FilterProcess process_;
    std::thread carrier_;
    bool countPages_ = false;
    std::string errorBuffer_;
    std::string errorMessage_;
    std::string warningMessage_;
    int pagesPrinted_ = 0;  // PAGE lines: sides of one copy
    int sidesPrinted_ = 0;  // sides the printer puts out, copies included
    bool deviceFailed_ = false;
    bool cancelled_ = false;
    bool started_ = false;
    bool finished_ = false;
};
