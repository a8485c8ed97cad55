// qv_raster_floor: the least work any filter must do to print a gray CUPS
// raster, as a yardstick for the filter's speed and memory. It reads the
// raster row by row with libcupsimage, thresholds each row to one bit per
// pixel in 32-byte aligned rows, collects 128 of them into one band and
// JBIG-encodes each band that is not white with JBIG-KIT, using the options
// the filter's band encoder uses. It holds one band and one or two rows,
// never a page, so its peak memory is that of the libraries alone.
//
// Usage: qv_raster_floor [--halve] [RASTER]   (standard input when missing)
// --halve first averages 2 x 2 pixels, as the filter does for fine 1200 dpi
// jobs that it prints at 600 dpi.
// Prints one line: pages, bands encoded, bytes of JBIG data.

#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

extern "C" {
#include <jbig.h>
}

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kBandHeight = 128;
constexpr size_t kLineAlignment = 32;
constexpr unsigned char kThreshold = 127;

void countBytes(unsigned char*, size_t length, void* total) {
    *static_cast<uint64_t*>(total) += length;
}

struct Totals {
    unsigned long bandsEncoded = 0;
    uint64_t jbigBytes = 0;
};

// Encodes the band unless it is white; the band is cleared for the next one.
void flushBand(std::vector<uint8_t>& band, size_t rowBytes, Totals& totals) {
    bool blank = true;
    for (size_t i = 0; i < band.size() && blank; ++i) {
        blank = band[i] == 0;
    }
    if (!blank) {
        unsigned char* planes[1] = {band.data()};
        jbg_enc_state state;
        jbg_enc_init(&state, rowBytes * 8, kBandHeight, 1, planes, countBytes, &totals.jbigBytes);
        jbg_enc_options(&state, 0, JBG_TPBON | JBG_SDRST, kBandHeight, 0, -1);
        jbg_enc_out(&state);
        jbg_enc_free(&state);
        ++totals.bandsEncoded;
    }
    std::memset(band.data(), 0, band.size());
}

bool readRow(cups_raster_t* raster, std::vector<uint8_t>& row) {
    return cupsRasterReadPixels(raster, row.data(), unsigned(row.size())) == row.size();
}

}  // namespace

int main(int argc, char** argv) {
    bool halve = false;
    int arg = 1;
    if (arg < argc && std::strcmp(argv[arg], "--halve") == 0) {
        halve = true;
        ++arg;
    }
    int fd = STDIN_FILENO;
    if (arg < argc && (fd = open(argv[arg], O_RDONLY)) < 0) {
        std::perror(argv[arg]);
        return 2;
    }
    cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
    if (raster == nullptr) {
        std::fprintf(stderr, "qv_raster_floor: not a CUPS raster stream\n");
        return 2;
    }

    std::vector<uint8_t> upper, lower, halved, band;
    cups_page_header2_t header;
    unsigned long pages = 0;
    Totals totals;
    while (cupsRasterReadHeader2(raster, &header)) {
        if (header.cupsBitsPerPixel != 8) {
            std::fprintf(stderr, "qv_raster_floor: page %lu is not 8-bit gray\n", pages + 1);
            return 2;
        }
        const size_t bytesPerLine = header.cupsBytesPerLine;
        const size_t width = halve ? header.cupsWidth / 2 : header.cupsWidth;
        const size_t height = halve ? header.cupsHeight / 2 : header.cupsHeight;
        const size_t rowBytes =
            ((width + 7) / 8 + kLineAlignment - 1) / kLineAlignment * kLineAlignment;
        upper.resize(bytesPerLine);
        lower.resize(bytesPerLine);
        halved.resize(width);
        band.assign(rowBytes * kBandHeight, 0);

        bool complete = true;
        for (size_t y = 0; y < height && complete; ++y) {
            const uint8_t* samples = upper.data();
            complete = readRow(raster, upper);
            if (halve && complete) {
                complete = readRow(raster, lower);
                for (size_t x = 0; x < width; ++x) {
                    halved[x] = uint8_t(
                        (upper[2 * x] + upper[2 * x + 1] + lower[2 * x] + lower[2 * x + 1]) >> 2);
                }
                samples = halved.data();
            }
            uint8_t* out = band.data() + (y % kBandHeight) * rowBytes;
            for (size_t x = 0; x < width; ++x) {
                if (samples[x] > kThreshold) {
                    out[x >> 3] |= uint8_t(0x80 >> (x & 7));
                }
            }
            if (y % kBandHeight == kBandHeight - 1 || y + 1 == height) {
                flushBand(band, rowBytes, totals);
            }
        }
        // An odd last row has no partner to be averaged with: it is dropped.
        if (complete && halve && header.cupsHeight % 2 != 0) {
            complete = readRow(raster, upper);
        }
        if (!complete) {
            std::fprintf(stderr, "qv_raster_floor: page %lu is cut short\n", pages + 1);
            return 2;
        }
        ++pages;
    }
    cupsRasterClose(raster);
    if (fd != STDIN_FILENO) {
        close(fd);
    }
    std::printf("%lu pages, %lu bands encoded, %llu bytes of JBIG data\n", pages,
                totals.bandsEncoded, static_cast<unsigned long long>(totals.jbigBytes));
    return 0;
}
