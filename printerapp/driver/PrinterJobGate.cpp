/*
 * Serializes printing per printer through one shared map from printer to the ID of the job holding
 * it, guarded by one mutex. A Ticket waits until the printer is free, already its own, or held by
 * a job that is gone or no longer pending, held, processing or stopped. It then records itself,
 * and its destructor removes only its own entry and wakes all waiters.
 */
#include "printerapp/driver/PrinterJobGate.h"

#include <chrono>

std::mutex PrinterJobGate::mutex_;
std::condition_variable PrinterJobGate::released_;
std::map<pappl_printer_t*, int> PrinterJobGate::holders_;

namespace {
// How often a waiting job looks whether the holder still exists.
constexpr std::chrono::milliseconds kRecheck(200);
}  // namespace

bool PrinterJobGate::holderActive(pappl_printer_t* printer, int jobId) {
    pappl_job_t* holder = papplPrinterFindJob(printer, jobId);
    if (!holder) return false;
    const ipp_jstate_t state = papplJobGetState(holder);
    return state == IPP_JSTATE_PENDING || state == IPP_JSTATE_HELD ||
           state == IPP_JSTATE_PROCESSING || state == IPP_JSTATE_STOPPED;
}

PrinterJobGate::Ticket::Ticket(pappl_job_t* job)
    : printer_(papplJobGetPrinter(job)), jobId_(papplJobGetID(job)) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        auto holder = holders_.find(printer_);
        if (holder == holders_.end() || holder->second == jobId_ ||
            !holderActive(printer_, holder->second)) {
            break;
        }
        papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "Waiting for job %d to finish printing",
                    holder->second);
        // The wait is timed because a holder that ends without destroying its Ticket never
        // notifies; rechecking every 200 ms lets holderActive find it gone.
        released_.wait_for(lock, kRecheck);
    }
    holders_[printer_] = jobId_;
}

PrinterJobGate::Ticket::~Ticket() {
    std::lock_guard<std::mutex> lock(mutex_);
    auto holder = holders_.find(printer_);
    // A waiter may already have replaced a stale holder's entry, so only an entry naming this job
    // is erased.
    if (holder != holders_.end() && holder->second == jobId_) {
        holders_.erase(holder);
    }
    released_.notify_all();
}
