#include "printerapp/documents/DocumentKind.h"

#include <cstring>

namespace DocumentKind {
namespace {

bool startsWith(const unsigned char* bytes, size_t size, const char* magic, size_t length) {
    return size >= length && std::memcmp(bytes, magic, length) == 0;
}

// "%PDF-" within the first kilobyte, as PDF readers look for it.
bool isPdf(const unsigned char* bytes, size_t size) {
    static const char kMagic[] = "%PDF-";
    const size_t length = sizeof(kMagic) - 1;
    const size_t limit = size < kSniffBytes ? size : kSniffBytes;
    for (size_t at = 0; at + length <= limit; ++at) {
        if (std::memcmp(bytes + at, kMagic, length) == 0) return true;
    }
    return false;
}

}  // namespace

const char* formatOf(const unsigned char* bytes, size_t size, const char* nativeFormat) {
    if (!bytes || size == 0) return nullptr;
    // The printer's own stream opens with the universal exit language and PJL.
    if (startsWith(bytes, size, "\x1b%-12345X@PJL", 13)) return nativeFormat;
    if (startsWith(bytes, size, "RaS2PwgR", 8)) return "image/pwg-raster";
    if (startsWith(bytes, size, "UNIRAST\0", 8)) return "image/urf";
    if (startsWith(bytes, size, "\x89PNG\r\n\x1a\n", 8)) return "image/png";
    if (startsWith(bytes, size, "\xff\xd8\xff", 3)) return "image/jpeg";
    // PostScript, also after a Ctrl-D or inside a DOS EPS binary header.
    if (startsWith(bytes, size, "%!", 2) || startsWith(bytes, size, "\x04%!", 3) ||
        startsWith(bytes, size, "\xc5\xd0\xd3\xc6", 4)) {
        return "application/postscript";
    }
    if (isPdf(bytes, size)) return "application/pdf";
    return nullptr;
}

}  // namespace DocumentKind
