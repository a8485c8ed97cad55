/*
 * Collects the raster bytes libcups passes to write() in held_ and sends them to the filter's
 * descriptor in pieces of up to kBufferBytes. attach must come first, and flush sends what remains
 * at the end of a job.
 */
#include "printerapp/driver/RasterPipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

void RasterPipe::attach(int fd) {
    fd_ = fd;
    held_.clear();
    held_.reserve(kBufferBytes);
    // Larger than the default 64 KiB, so a whole piece fits; a refusal
    // (a system limit) leaves the pipe as it was.
    ::fcntl(fd, F_SETPIPE_SZ, int(kBufferBytes));
}

bool RasterPipe::writeAll(const unsigned char* data, size_t length) {
    while (length > 0) {
        // Short writes and EINTR loop until every byte is written; any other error gives false.
        const ssize_t written = ::write(fd_, data, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        length -= size_t(written);
    }
    return true;
}

bool RasterPipe::flush() {
    const bool written = fd_ >= 0 && writeAll(held_.data(), held_.size());
    held_.clear();
    return written;
}

ssize_t RasterPipe::write(void* pipe, unsigned char* data, size_t length) {
    RasterPipe& self = *static_cast<RasterPipe*>(pipe);
    // Held bytes go out first so order is kept. For example, with 200 KiB held and a 100 KiB line,
    // the 200 KiB is flushed and the line is held; a piece of kBufferBytes or more then skips the
    // buffer.
    if (self.held_.size() + length > kBufferBytes && !self.flush()) return -1;
    if (length >= kBufferBytes) {
        return self.writeAll(data, length) ? ssize_t(length) : -1;
    }
    self.held_.insert(self.held_.end(), data, data + length);
    return ssize_t(length);
}
