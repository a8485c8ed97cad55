#pragma once

#include <string>

#include "job/Option.h"
#include "job/PrintJob.h"

// Turns the filter arguments, the PPD file and the job's option string into
// the one PrintJob of a run. The PPD file decides which options exist: a user
// option changes the job only through a PPD option of the same name, except
// "Collate" and "media".
class JobManager {
  public:
    // Copies the printer makes of each page (uncollated).
    static constexpr int32_t kMinCopies = 1;
    static constexpr int32_t kMaxCopies = 999;
    // "Zoom" in percent; the page image grows at most four times per axis.
    static constexpr int32_t kMinZoomPercent = 10;
    static constexpr int32_t kMaxZoomPercent = 400;
    static constexpr int32_t kMinPagesPerSide = 1;
    static constexpr int32_t kMaxPagesPerSide = 9;
    // A poster of up to 4 x 4 sheets.
    static constexpr int32_t kMinPagesPerPoster = 1;
    static constexpr int32_t kMaxPagesPerPoster = 16;

    PrintJob createPrintJob(std::string printerName, std::string id, std::string userName,
                            std::string title, std::string copies, std::string options,
                            std::string filePath) const;

    OptionList parseUserOptions(const std::string& options) const;
    void applyUserOptions(OptionList& ppdOptions, const OptionList& userOptions) const;
    void buildPrintJob(PrintJob& job, const OptionList& options) const;

  private:
    int32_t parseCopies(const std::string& copies) const;
    // Sets the job fields the options name (buildPrintJob without its start line).
    void setJobFields(PrintJob& job, const OptionList& options) const;
    void computeAutoCustomSizeLimits() const;
};
