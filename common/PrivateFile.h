#pragma once

#include <string>

#include "common/FileDescriptor.h"

// Opens a file in a shared directory such as /tmp for private writing: a
// symbolic link is never followed, a new file gets mode 0600, and an existing
// file is used only when it is a regular file owned by the effective user; it
// is then emptied. Returns a closed descriptor when any of this fails.
FileDescriptor openPrivateFileForWriting(const std::string& path);
