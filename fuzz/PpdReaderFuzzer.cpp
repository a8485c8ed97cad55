// Fuzzes the PPD reader with whole files. Whatever the file says, the margins
// and the custom-size limits it sets stay inside the reader's limits, and
// every option it returns has a name.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "job/PPDReader.h"

namespace {

using qvfuzz::check;

// Points to a snapshot made once in LLVMFuzzerInitialize before any input, so restore always
// returns to the starting tables.
const qvfuzz::MediaTablesSnapshot* gTables = nullptr;

// Millimetres to 600-dpi pixels as the reader converts them.
int32_t pixels(double millimetres) {
    // The product is taken in float, then divided in double and truncated. For example, 127 mm
    // gives 76200 / 25.4 = 3000 pixels.
    return static_cast<int32_t>(static_cast<double>(static_cast<float>(millimetres) * 600.0f) /
                                25.4);
}

void checkLimits(const std::map<PaperSource, PageArea>& table,
                 const std::map<PaperSource, PageArea>& before) {
    for (const auto& [source, area] : table) {
        // A row the input left unchanged is skipped. Only rows the reader added or changed must
        // lie within its limits.
        if (before.count(source) != 0 && before.at(source).width == area.width &&
            before.at(source).height == area.height) {
            continue;
        }
        check(area.width >= pixels(PPDReader::kMinCustomSizeMm) &&
                  area.width <= pixels(PPDReader::kMaxCustomSizeMm) &&
                  area.height >= pixels(PPDReader::kMinCustomSizeMm) &&
                  area.height <= pixels(PPDReader::kMaxCustomSizeMm),
              "custom-size limit within the reader's limits");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qvfuzz::initLogging();
    static const qvfuzz::MediaTablesSnapshot tables;
    gTables = &tables;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::trimLogs();
    // Copied before reading, so checkLimits can tell rows this input changed from rows carried
    // over.
    const std::map<PaperSource, PageArea> minBefore = gMinCustomPageAreaTable;
    const std::map<PaperSource, PageArea> maxBefore = gMaxCustomPageAreaTable;

    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    PPDReader reader;
    reader.read(in);

    // Points to 600-dpi pixels, multiplying before dividing so only the result is truncated. For
    // example, 72 points gives 600.
    const int32_t maxMargin = static_cast<int32_t>(PPDReader::kMaxHardwareMarginPoints) * 600 / 72;
    for (int32_t side :
         {reader.margin.left, reader.margin.top, reader.margin.right, reader.margin.bottom}) {
        check(side >= 0 && side <= maxMargin, "margin within the reader's limits");
    }
    for (const Option& option : reader.options) {
        check(!option.name.empty(), "every option has a name");
    }
    checkLimits(gMinCustomPageAreaTable, minBefore);
    checkLimits(gMaxCustomPageAreaTable, maxBefore);
    // Undoes this input's table changes so the next input starts from the same tables and its
    // checks see only its own changes.
    gTables->restore();
    return 0;
}
