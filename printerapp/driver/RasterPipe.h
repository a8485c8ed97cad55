#pragma once

#include <sys/types.h>

#include <cstddef>
#include <vector>

// The filter's standard input for a raster job, written in large pieces:
// the raster stream comes a line at a time, and a write per line wakes the
// filter for every line. libcups writes into it through `write`, the
// callback of cupsRasterOpenIO.
class RasterPipe {
  public:
    // Enough lines of the widest page that the filter reads many at a time.
    static constexpr size_t kBufferBytes = 256 * 1024;

    // Writes to `fd` from now on; the pipe is made large where the system allows.
    void attach(int fd);
    // Writes what is held; false when the filter no longer reads.
    bool flush();
    // Forgets what is held, for a filter that is given up on.
    void discard() { held_.clear(); }

    static ssize_t write(void* pipe, unsigned char* data, size_t length);

  private:
    bool writeAll(const unsigned char* data, size_t length);

    int fd_ = -1;
    std::vector<unsigned char> held_;
};
