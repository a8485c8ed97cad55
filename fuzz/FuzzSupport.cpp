/*
 * Gives the fuzz targets a per-process scratch directory, Debug-level logging into it, a saved
 * copy of the media tables and an aborting check. scratchDir makes the directory on its first call
 * and registers its removal at exit. initLogging, trimLogs and writeScratchFile all build their
 * paths from it.
 */
#include "fuzz/FuzzSupport.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "common/Logger.h"
#include "common/PrivateFile.h"

namespace qvfuzz {

namespace {

constexpr unsigned kInputsBetweenTrims = 256;

void removeScratchDir() {
    std::error_code ignored;
    // The error_code overload never throws inside the exit handler, and a directory that is
    // already gone is ignored.
    std::filesystem::remove_all(scratchDir(), ignored);
}

}  // namespace

const std::string& scratchDir() {
    static const std::string dir = [] {
        const char* base = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset. mkdtemp replaces the six X characters in place, which
        // is why pattern.data() is passed.
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/qv_fuzz_XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        return pattern;
    }();
    // This runs after dir is initialised, so removal is registered only once a directory exists,
    // and only once.
    static const bool registered = [] { return std::atexit(removeScratchDir) == 0; }();
    (void)registered;
    return dir;
}

void initLogging() {
    Logger& logger = Logger::instance();
    logger.setLevel(LogLevel::Debug);
    logger.setLogFilePath(scratchDir() + "/fuzz.log");
    logger.setPrintDataPath(scratchDir() + "/fuzz.prn");
}

void trimLogs() {
    static unsigned inputs = 0;
    // The counter starts at 0, so inputs 256, 512 and so on re-run initLogging.
    if (++inputs % kInputsBetweenTrims == 0) {
        initLogging();
    }
}

// Takes copies of the three global tables, and restore assigns these copies back.
MediaTablesSnapshot::MediaTablesSnapshot()
    : minCustom_(gMinCustomPageAreaTable),
      maxCustom_(gMaxCustomPageAreaTable),
      pageAreas_(gPageSizeAreaTable) {}

void MediaTablesSnapshot::restore() const {
    gMinCustomPageAreaTable = minCustom_;
    gMaxCustomPageAreaTable = maxCustom_;
    gPageSizeAreaTable = pageAreas_;
}

std::string writeScratchFile(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = scratchDir() + "/" + name;
    FileDescriptor file = openPrivateFileForWriting(path);
    if (!file.isOpen() || !file.writeAll(data, size)) {
        std::perror(path.c_str());
        std::abort();
    }
    return path;
}

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

}  // namespace qvfuzz
