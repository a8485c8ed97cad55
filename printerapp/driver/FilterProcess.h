#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "common/FileDescriptor.h"

// One run of the filter executable, started as the CUPS spooler starts it:
// its own argument vector and environment, standard output and standard
// error on pipes to the caller, standard input on a pipe or /dev/null. The
// object owns the child: a child still running when it goes away is killed
// and reaped, so no job leaves a process behind.
class FilterProcess {
  public:
    struct Command {
        std::string program;                   // path of the executable
        std::vector<std::string> arguments;    // argv, argv[0] included
        std::vector<std::string> environment;  // "NAME=value"
        bool pipeInput = false;                // standard input from inputFd(), else /dev/null
    };

    FilterProcess() = default;
    ~FilterProcess();
    FilterProcess(const FilterProcess&) = delete;
    FilterProcess& operator=(const FilterProcess&) = delete;

    // False with the reason in `error` when the child cannot be started.
    bool start(const Command& command, std::string& error);

    int inputFd() const { return input_.get(); }
    int outputFd() const { return output_.get(); }
    int errorFd() const { return error_.get(); }
    // Closing the input lets the filter see the end of its data.
    void closeInput() { input_.reset(); }
    void closeOutput() { output_.reset(); }
    void closeError() { error_.reset(); }

    // Asks the filter to stop as the spooler does on a cancel (SIGTERM), once.
    void terminate();
    bool terminated() const { return terminated_; }

    // Waits for the child and returns its wait status (-1 when there is none).
    int wait();

  private:
    pid_t pid_ = -1;
    bool terminated_ = false;
    FileDescriptor input_;
    FileDescriptor output_;
    FileDescriptor error_;
};
