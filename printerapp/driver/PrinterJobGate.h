#pragma once

#include <pappl/pappl.h>

#include <condition_variable>
#include <map>
#include <mutex>

// Lets one job at a time print on a printer. PAPPL 1.3.1 prints a PWG or
// Apple raster job at once on the client's connection when no job is
// printing, even while a spooled job is about to start on the printer's own
// thread; both would then write to the one device. A job holds the gate from
// its first callback to its end; a job whose holder is no longer pending or
// printing (PAPPL ended it without the end callback) does not wait for it.
class PrinterJobGate {
  public:
    // Waits for the printer, then holds it for `job` until destroyed.
    class Ticket {
      public:
        explicit Ticket(pappl_job_t* job);
        ~Ticket();
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;

      private:
        pappl_printer_t* printer_;
        int jobId_;
    };

  private:
    static bool holderActive(pappl_printer_t* printer, int jobId);

    static std::mutex mutex_;
    static std::condition_variable released_;
    static std::map<pappl_printer_t*, int> holders_;
};
