#pragma once

// Print streams built with the printer's own writers, in the order the driver
// calls them, from one-bit page rasters: input for decoder and tool tests.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "printer/JbigEncoder.h"
#include "printer/Printer.h"
#include "tests/support/PrintStreamTestSupport.h"
#include "tools/decoder/StreamDecoder.h"

namespace printed_stream {

using qvpdl::Rect;

// A one-bit page raster in band layout: 1 = black, most significant bit leftmost.
struct Raster {
    int width;
    int height;
    std::vector<uint8_t> bits;

    Raster(int w, int h) : width(w), height(h), bits(static_cast<size_t>(w / 8) * h, 0) {}
    int bytesPerLine() const { return width / 8; }
    void fill(const Rect& r) {
        for (int y = r.y; y < r.y + r.height; ++y)
            for (int x = r.x; x < r.x + r.width; ++x)
                bits[y * bytesPerLine() + x / 8] |= 0x80 >> (x % 8);
    }
    const uint8_t* band(int index) const { return &bits[index * 128 * bytesPerLine()]; }
    bool bandIsBlank(int index) const {
        const uint8_t* start = band(index);
        return std::all_of(start, start + 128 * bytesPerLine(), [](uint8_t b) { return b == 0; });
    }
};

// A job with a fixed date and time, 2 copies and four different margins.
inline PrintJob sampleJob() {
    PrintJob job;
    job.docName = "report";
    job.userName = "u1";
    job.date = "2024/03/01";
    job.time = "10:15:02";
    job.copies = 2;
    job.margin.left = 100;
    job.margin.top = 120;
    job.margin.right = 140;
    job.margin.bottom = 160;
    return job;
}

// Both headers, as the driver writes them before its first page.
inline void writeJobHeaders(Printer& printer) {
    printer.writePjlJobHeader();
    printer.writeQvpdlJobHeader();
}

inline void writePage(Printer& printer, const Raster& raster) {
    const int bandCount = raster.height / 128;
    printer.writePageHeader(bandCount, raster.width, 128);
    JbigEncoder encoder;
    for (int band = 0; band < bandCount; ++band) {
        if (raster.bandIsBlank(band)) {
            printer.writeBlankBand();
            continue;
        }
        unsigned char* data = nullptr;
        unsigned long length = 0;
        encoder.encode(raster.band(band), raster.width, 128, raster.bytesPerLine(), data, length);
        printer.writeBandData(data, length);
    }
    printer.writePageEnd();
}

// A whole job as the printer's writers produce it.
inline std::vector<uint8_t> printStream(const PrintJob& job, const std::vector<Raster>& pages) {
    print_stream_test::CapturedOutput out;
    Printer printer(out.file());
    printer.setJob(job);
    writeJobHeaders(printer);
    for (const Raster& page : pages) writePage(printer, page);
    printer.writeGdiCommandEnd();
    printer.writeJobEnd();
    const std::string bytes = out.bytes();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace printed_stream
