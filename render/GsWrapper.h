#pragma once

#include <cstdio>
#include <string>

#include "job/PrintJob.h"

// Renders a PDF or PostScript job to CUPS raster with a Ghostscript child
// whose standard output becomes the job's input stream.
class GsWrapper {
  public:
    // The command line built last; the child runs what it holds at fork time.
    static std::string gsCommand_;
    // The child's name in the process table and in its log lines.
    static const std::string pdfToRasterProcessName_;

    // Builds the Ghostscript command line for `job` into gsCommand_.
    static void buildGsCommand(PrintJob const& job);
    // Builds the command and starts the renderer; on success the job's
    // inputStream is the read end of the renderer's output pipe, which the
    // caller closes. Does not wait for the renderer.
    static bool pdfToRasterAsyc(PrintJob& job);
    // The child's entry: runs gsCommand_ through /bin/bash and never returns.
    static bool runGsCommand(FILE* in, FILE* out);
    // Blocks until the renderer has ended and logs how it ended.
    static void wait();
    // After wait(): the first error Ghostscript reported while drawing, such
    // as a damaged page it drew only in part, or empty when it reported none.
    // Ghostscript still ends with success then, so its own words are the
    // only sign that pages may be missing parts.
    static std::string drawingError();

    // `text` as one word for the shell: single-quoted, with each embedded
    // quote written as '\''.
    static std::string quoteForShell(std::string const& text);
    // The input argument for Ghostscript: "-_" for standard input, otherwise
    // the file name, kept from being read as a switch and quoted for the shell.
    static std::string inputArgument(std::string const& filePath);
};
