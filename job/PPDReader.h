#pragma once

#include <istream>
#include <string>

#include "job/MediaTypes.h"
#include "job/Option.h"

// Reads the few things the filter needs from the printer's PPD file (named by
// the environment variable PPD): the options with their defaults and choices,
// the "cupsFilter" lines, the hardware margins, and the custom paper size
// limits of the manual feeder and tray 1, which go straight into the
// process-wide limit tables. Every other line is skipped.
class PPDReader {
  public:
    // A PPD file larger than this is refused rather than read into memory.
    static constexpr long long kMaxFileBytes = 16LL * 1024 * 1024;
    // Custom paper sizes in millimetres (A0's long side is 1189 mm).
    static constexpr double kMinCustomSizeMm = 1.0;
    static constexpr double kMaxCustomSizeMm = 1200.0;
    // Hardware margins in points (two inches).
    static constexpr double kMaxHardwareMarginPoints = 144.0;

    PPDReader() = default;
    ~PPDReader() = default;

    // Reads the file named by PPD. Trouble is logged; the reader then stays as it was.
    void init();
    // Scans PPD lines from a stream.
    void read(std::istream& in);

    OptionList options;
    Margin margin;

  private:
    bool readCustomSizeLimit(const std::string& line);
    void readHardwareMargins(const std::string& line);
    void readOptionBlock(std::istream& in, const std::string& openLine);
};
