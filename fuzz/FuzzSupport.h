#pragma once

// Shared set-up for the fuzz targets: a private scratch directory, the log at
// Debug level in a file that is emptied now and then (so every message is
// formatted but the disk never fills), and the media tables a run may write
// put back after every input.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "job/MediaTables.h"

namespace qvfuzz {

// Made once per process: mkdtemp under TMPDIR or /tmp, removed at exit.
const std::string& scratchDir();

// Sends the log and the print-data copy to files in the scratch directory at
// Debug level; call once from LLVMFuzzerInitialize.
void initLogging();
// Empties the two files every few hundred inputs; call once per input.
void trimLogs();

// The rows of the process-wide media tables that job creation, the PPD reader
// and the driver write, saved once and restored after each input.
class MediaTablesSnapshot {
  public:
    MediaTablesSnapshot();
    void restore() const;

  private:
    std::map<PaperSource, PageArea> minCustom_;
    std::map<PaperSource, PageArea> maxCustom_;
    std::map<PageSize, PageArea> pageAreas_;
};

// Ends the run with "invariant broken: <what>" (a finding) unless condition holds.
void check(bool condition, const char* what);

// Writes bytes to a new file in the scratch directory; returns its path.
std::string writeScratchFile(const std::string& name, const uint8_t* data, size_t size);

}  // namespace qvfuzz
