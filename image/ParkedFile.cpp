/*
 * Writes bytes to a new file in tempDir() and reads such a file back into a buffer the caller has
 * sized. parkBytes returns the new file's path, or an empty string when the file cannot be created
 * or fully written. readParkedBytes reports how many bytes it read, and the caller compares that
 * with the size it expects.
 */
#include "image/ParkedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/FileDescriptor.h"
#include "common/Helpers.h"
#include "common/Logger.h"

std::string parkBytes(const uint8_t* data, size_t size) {
    Logger& log = Logger::instance();
    char path[100];
    std::snprintf(path, sizeof(path), "%s/image_XXXXXX", tempDir().c_str());
    // mkostemp creates the file exclusively with mode 0600.
    FileDescriptor file(::mkostemp(path, O_CLOEXEC));
    // errno is saved at once, because the logging below may change it.
    const int createError = errno;
    log.debug("Attempting to save image to disk at: %s", path);
    if (!file.isOpen()) {
        log.warning("Could not create temporary file: %s\n", std::strerror(createError));
        return {};
    }
    if (!file.writeAll(data, size)) {
        // A partial file would later be read back as a damaged page.
        ::unlink(path);
        log.warning("Failed to save image to disk at: %s", path);
        return {};
    }
    log.debug("Image saved to disk at: %s", path);
    return path;
}

bool readParkedBytes(const std::string& path, std::vector<uint8_t>& bytes, bool exactSize,
                     size_t& bytesRead) {
    Logger& log = Logger::instance();
    bytesRead = 0;
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status = {};
    // Only a regular file opened without following a symlink is read, and with exactSize its
    // length must equal the buffer's size.
    if (!file.isOpen() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        (exactSize && static_cast<uint64_t>(status.st_size) != bytes.size())) {
        log.warning("Failed to load image from disk at: %s", path.c_str());
        return false;
    }
    // Reads until the buffer is full, retrying a read that a signal interrupted. End of file or an
    // error ends the loop and still returns true, so callers compare bytesRead with the size they
    // need.
    while (bytesRead < bytes.size()) {
        const ssize_t count =
            ::read(file.get(), bytes.data() + bytesRead, bytes.size() - bytesRead);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        bytesRead += static_cast<size_t>(count);
    }
    log.debug("Image loaded from disk at: %s, %zu bytes read", path.c_str(), bytesRead);
    return true;
}
