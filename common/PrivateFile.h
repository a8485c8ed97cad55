#pragma once

#include <string>

// An owned file descriptor: closed when the object goes away.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    void reset(int fd = -1);
    // Gives up ownership without closing, e.g. once a stdio stream owns the descriptor.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Writes every byte, retrying short writes and EINTR; false on error.
    bool writeAll(const void* data, size_t length) const;

private:
    int fd_ = -1;
};

// Opens a file in a shared directory such as /tmp for private writing: a
// symbolic link is never followed, a new file gets mode 0600, and an existing
// file is used only when it is a regular file owned by the effective user; it
// is then emptied. Returns a closed descriptor when any of this fails.
FileDescriptor openPrivateFileForWriting(const std::string& path);
