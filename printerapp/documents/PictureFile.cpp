/*
 * Opens a picture file for binary reading, closing any file held before; on failure the message
 * names the kind of file and the errno text.
 */
#include "printerapp/documents/PictureFile.h"

#include <cerrno>
#include <cstring>

bool PictureFile::open(const std::string& path, const char* kind, std::string& error) {
    file_.reset(std::fopen(path.c_str(), "rb"));
    if (!file_) {
        error = std::string("The ") + kind +
                " file cannot be opened: " + std::string(std::strerror(errno));
        return false;
    }
    return true;
}
