// A PostScript document's first page size read from its text: what the DSC
// comments and the prolog say, and nothing from what only running it tells.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "printerapp/documents/PostScriptMedia.h"

namespace {

// Each case writes its text into the same temporary file and reads it back. postScriptPageSize
// must return true exactly when a positive width is expected. Both sizes must match in points; a
// width of 0 expects a refusal with the outputs left at 0.
TEST(PostScriptMediaTest, ReadsTheSizeTheTextSays) {
    // A minimal first page and trailer. It is appended to cases whose size must be found before
    // the first %%Page marker, or placed ahead of a trailing %%DocumentMedia in the atend case.
    const std::string pages = "%%Page: 1 1\n0 0 moveto showpage\n%%Trailer\n";
    struct Case {
        const char* name;
        std::string text;
        double width, height;  // 0 when nothing is read
    } cases[] = {
        {"the first medium of %%DocumentMedia",
         "%!PS-Adobe-3.0\n%%DocumentMedia: A5 420 595 0 () ()\n%%+ A4 595 842 0 () ()\n"
         "%%EndComments\n" +
             pages,
         420, 595},
        {"a medium whose name has blanks", "%!PS\n%%DocumentMedia: (Big one) 1000 2000 0 () ()\n",
         1000, 2000},
        {"%%DocumentMedia at the end",
         "%!PS\n%%DocumentMedia: (atend)\n" + pages + "%%DocumentMedia: Letter 612 792 0 () ()\n",
         612, 792},
        {"DSC before the prolog's page size",
         "%!PS\n%%DocumentMedia: A5 420 595 0 () ()\n<< /PageSize [595.2 841.8] >> "
         "setpagedevice\n" +
             pages,
         420, 595},
        {"the prolog's page size", "%!PS\n<< /PageSize [595.2 841.8] >> setpagedevice\n" + pages,
         595.2, 841.8},
        {"the last page size before the first page",
         "%!PS\n<< /PageSize [100 200] >> setpagedevice\n<< /PageSize [ 300 400 ] /Duplex false >>"
         "\nsetpagedevice\nshowpage << /PageSize [500 600] >> setpagedevice showpage\n",
         300, 400},
        {"a computed page size is not read",
         "%!PS\n<< /PageSize [200 10 add 400] >> setpagedevice\n" + pages, 0, 0},
        {"a page size never set is not read", "%!PS\n/size [300 400] def\n" + pages, 0, 0},
        {"the bounding box bounds the ink, not the page",
         "%!PS-Adobe-3.0\n%%BoundingBox: 72 72 540 720\n%%EndComments\n" + pages, 0, 0},
        {"an absurd medium", "%!PS\n%%DocumentMedia: huge 99999 842 0 () ()\n", 0, 0},
        {"a medium without its size", "%!PS\n%%DocumentMedia: A4\n", 0, 0},
        {"nothing at all", "", 0, 0},
    };
    // mkstemp rewrites the six X's in place, so pattern becomes the real file name used by every
    // case and by the final check.
    char pattern[] = "/tmp/qv-ps-media-XXXXXX";
    const int fd = ::mkstemp(pattern);
    // Only the name is needed; the descriptor is closed at once, and each case reopens the file
    // through std::ofstream.
    ASSERT_GE(fd, 0);
    ::close(fd);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Truncating gives each case only its own text, with no tail left from a longer previous
        // case.
        std::ofstream(pattern, std::ios::trunc) << c.text;
        // Reset for every case, so a refusal that leaves the outputs untouched compares equal to
        // the expected 0.
        double width = 0, height = 0;
        EXPECT_EQ(postScriptPageSize(pattern, width, height), c.width > 0);
        EXPECT_DOUBLE_EQ(width, c.width);
        EXPECT_DOUBLE_EQ(height, c.height);
    }
    ::unlink(pattern);
    // After the unlink the path names no file, so the reader's failure on an unopenable file is
    // checked.
    double width = 0, height = 0;
    EXPECT_FALSE(postScriptPageSize(pattern, width, height)) << "a file that is gone";
}

}  // namespace
