// Documents told by their first bytes, whatever they are labelled.
#include <gtest/gtest.h>

#include <string>

#include "printerapp/documents/DocumentKind.h"

namespace {

// Format name passed as the printer's own stream type; formatOf returns it for a recognised native
// stream.
constexpr const char* kNative = "application/vnd.qvpdl";

// Adapts a std::string to formatOf's byte pointer and length.
const char* formatOf(const std::string& bytes) {
    return DocumentKind::formatOf(reinterpret_cast<const unsigned char*>(bytes.data()),
                                  bytes.size(), kNative);
}

TEST(DocumentKindTest, FirstBytesTellTheFormat) {
    // Each case pairs leading bytes with the format formatOf must return. A PDF header counts at
    // byte 500 but not at byte 1100, so it is sought only within the first kilobyte.
    struct Case {
        const char* name;
        std::string bytes;
        const char* format;  // nullptr: none of the printer's formats
    } cases[] = {
        {"pdf", "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n", "application/pdf"},
        {"pdf after other bytes", std::string(500, ' ') + "%PDF-1.4\n", "application/pdf"},
        {"pdf header beyond the first kilobyte", std::string(1100, ' ') + "%PDF-1.4\n", nullptr},
        {"postscript", "%!PS-Adobe-3.0\n", "application/postscript"},
        {"postscript after ctrl-d", "\x04%!PS\n", "application/postscript"},
        {"dos eps", std::string("\xc5\xd0\xd3\xc6\x20\0\0\0", 8), "application/postscript"},
        {"jfif jpeg", std::string("\xff\xd8\xff\xe0\0\x10JFIF", 10), "image/jpeg"},
        {"jpeg with tables first", std::string("\xff\xd8\xff\xdb\0\x43", 6), "image/jpeg"},
        {"png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "image/png"},
        {"pwg raster", "RaS2PwgRaster", "image/pwg-raster"},
        {"cups raster is not pwg", "RaS2\0\0\0\0", nullptr},
        {"apple raster", std::string("UNIRAST\0\0\0\0\1", 12), "image/urf"},
        {"native stream", "\x1b%-12345X@PJL COMMENT QV PRINTER Driver\n", kNative},
        {"another printer's pjl", "\x1b%-12345X", nullptr},
        {"png signature cut short", "\x89PNG", nullptr},
        {"plain text", "Hello, printer\n", nullptr},
        {"zeros", std::string(64, '\0'), nullptr},
        {"empty", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* found = formatOf(c.bytes);
        // EXPECT_STREQ treats two null pointers as equal, so the unrecognised cases compare
        // directly.
        EXPECT_STREQ(found, c.format);
    }
}

}  // namespace
