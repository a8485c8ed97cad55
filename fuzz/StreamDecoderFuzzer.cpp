// Fuzzes the print-stream decoder: any byte string is either read as a
// well-formed stream or refused with an error offset inside the input.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/FuzzSupport.h"
#include "tools/decoder/StreamDecoder.h"

using qvfuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvpdl::DecodeOptions options;
    // Enough for an A4 page at 1200 dpi; keeps single inputs fast.
    options.maxPageBytes = size_t(32) << 20;
    const qvpdl::DecodeResult result = qvpdl::decodeStream(data, size, options);
    check(result.ok || result.errorOffset <= size, "error offset inside the input");
    check(result.ok != !result.error.empty(), "an error message exactly when refused");
    check(result.empty == (size == 0), "empty only for no bytes");
    for (const qvpdl::Page& page : result.pages) {
        check(page.endOffset < size && page.offset < page.endOffset, "page inside the input");
        check(static_cast<int>(page.bands.size()) == page.bandCount, "complete pages only");
        if (page.rendered) {
            check(page.bits.size() == static_cast<size_t>(page.bytesPerLine) * page.height,
                  "bitmap size matches the page");
            (void)page.blackDots();
        }
    }
    (void)result.listing();
    return 0;
}
