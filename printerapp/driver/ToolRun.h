#pragma once

#include <functional>
#include <string>
#include <vector>

// One run of a document tool (qpdf, Ghostscript) on a job's file: started
// like the filter, its standard output and error kept (up to a limit), and
// ended when it takes longer than its time or the job is cancelled, so a
// hostile document can hold the printer only so long.
struct ToolResult {
    bool ran = false;     // started and ended by itself
    int exitStatus = -1;  // when it ran
    std::string output;   // standard output and error, as far as kept
    std::string failure;  // why it did not run to its end, when it did not
};

struct ToolLimits {
    static constexpr int kMaxSeconds = 300;
    static constexpr size_t kMaxOutputBytes = 64 * 1024;
};

// `arguments` includes argv[0], the program found through PATH.
// `cancelled` is asked about every 100 ms.
ToolResult runTool(const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment,
                   const std::function<bool()>& cancelled);
