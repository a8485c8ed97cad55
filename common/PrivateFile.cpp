#include "common/PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

FileDescriptor openPrivateFileForWriting(const std::string& path) {
    // No O_TRUNC here: a file is emptied only after it proved to be ours.
    // O_NONBLOCK keeps a FIFO planted at the path from blocking the open.
    FileDescriptor file(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    if (!file.isOpen()) {
        return file;
    }
    struct stat status = {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::geteuid() || ::ftruncate(file.get(), 0) != 0) {
        file.reset();
        return file;
    }
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        file.reset();
    }
    return file;
}
