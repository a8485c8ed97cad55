/*
 * Runs one print job from raster input to print stream. doJob copies and checks the job, opens the
 * raster stream under a cancel watch with retries, runs exactly one print mode and reports the
 * outcome to the spooler. Every mode reads pages through readPageHeader, which checks each header.
 * readPage then either fits rows straight into the printable frame (planReadFit, readFittedPixels)
 * or reads the whole page (readPixels), while readPageRows hands rows to a sink. CMYK input is
 * merged to gray as it is read, through one shared lookup converter. sendPage orients, screens,
 * JBIG-encodes and writes each page band by band. RasterSession carries the header, counters and
 * row buffers between these steps, and buffers_ is reused from page to page.
 */
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "common/CancelSignal.h"
#include "common/Helpers.h"
#include "common/Logger.h"
#include "image/ImageKernels.h"
#include "job/MediaTables.h"
#include "printer/JbigEncoder.h"
#include "printer/Printer.h"
#include "printer/RasterHeaderField.h"

namespace {

// The open is retried up to 10 times, one second apart, so waiting for input adds at most about 10
// seconds.
constexpr int kRasterOpenRetries = 10;
constexpr unsigned kRasterOpenRetryPauseSeconds = 1;
// Tolerance for comparing the float scalefactor against 0 and 1.
constexpr float kScaleTolerance = 0.00001f;
// Row alignment handed to the band rasterizer.
constexpr int kRasterLineAlignment = 32;
// Each page is screened, encoded and sent in bands of 128 rows.
constexpr int kBandHeight = 128;

// Limits on what a page header may ask the filter to hold. An A3 sheet at
// 1200 dpi is 14032 x 19843 pixels, 278 MB at one byte per pixel; the limits
// leave several times that and still refuse headers that would make the
// filter allocate gigabytes or index past its buffers.
constexpr uint32_t kMaxPageSidePixels = 131072;
// This is 1 GiB.
constexpr uint64_t kMaxPageBytes = uint64_t{1} << 30;
constexpr unsigned kSupportedBitsPerColor = 8;

// unique_ptr calls the deleter only for a non-null handle, so a failed open is never closed.
struct RasterCloser {
    void operator()(cups_raster_t* raster) const { cupsRasterClose(raster); }
};
using RasterHandle = std::unique_ptr<cups_raster_t, RasterCloser>;

// While a job reads its input, a cancel from the spooler ends that input.
class CancelWatch {
  public:
    // The watch holds only while this object lives. The destructor passes -1 on every return path
    // from doJob, and copying is deleted so the watch cannot be cleared twice.
    explicit CancelWatch(int inputFd) { CancelSignal::watchInput(inputFd); }
    ~CancelWatch() { CancelSignal::watchInput(-1); }
    CancelWatch(const CancelWatch&) = delete;
    CancelWatch& operator=(const CancelWatch&) = delete;
};

// Colorant amounts of a CMYK pixel to one gray colorant amount: the pixel is
// taken to RGB (each colorant with black removes its primary), weighted by
// luminance (0.299, 0.587, 0.114 in 1/256 steps) and turned back into a
// colorant amount. Black and rich black give 255, paper gives 0, and every
// pure colour stays visible (yellow, the lightest, gives 29).
class CmykToGray {
  public:
    CmykToGray() {
        // The index is a colorant plus black, from 0 to 510, hence 511 entries. Sums above 255
        // clamp to no light.
        for (int sum = 0; sum < kSums; ++sum) {
            const int light = 255 - std::min(sum, 255);
            // The weights sum to 256, so full light gives 255 × 256 = 65280 in all, and 150 × 255
            // = 38250 fits in uint16.
            red_[sum] = static_cast<uint16_t>(77 * light);
            green_[sum] = static_cast<uint16_t>(150 * light);
            blue_[sum] = static_cast<uint16_t>(29 * light);
        }
    }

    uint8_t operator()(unsigned c, unsigned m, unsigned y, unsigned k) const {
        // Adding 128 rounds to nearest before the shift. For yellow (y=255): 77×255 + 150×255 + 0
        // = 57885, and (57885 + 128) >> 8 = 226, so 255 − 226 = 29. Paper gives 65408 >> 8 = 255,
        // so the result is 0.
        const unsigned luma = (red_[c + k] + green_[m + k] + blue_[y + k] + 128u) >> 8;
        return static_cast<uint8_t>(255u - luma);
    }

  private:
    static constexpr int kSums = 511;
    std::array<uint16_t, kSums> red_{};
    std::array<uint16_t, kSums> green_{};
    std::array<uint16_t, kSums> blue_{};
};

const CmykToGray& cmykToGray() {
    // A function-local static builds the tables once, on first use, with initialisation that C++
    // makes thread-safe.
    static const CmykToGray converter;
    return converter;
}

// Merges the four planes of a Cmyk image into one Gray plane.
void mergeCmykPlanes(Image& image) {
    const size_t plane = image.planeSize();
    // An image whose data is smaller than four planes is left unchanged, still Cmyk.
    if (image.data.size() < plane * 4) {
        return;
    }
    std::vector<uint8_t> gray(static_cast<size_t>(image.width) * image.height);
    const CmykToGray& convert = cmykToGray();
    for (int32_t y = 0; y < image.height; ++y) {
        // The four planes lie one after another, so row y sits at the same offset within each
        // plane.
        const uint8_t* c = image.data.data() + static_cast<size_t>(y) * image.bytesPerLine;
        const uint8_t* m = c + plane;
        const uint8_t* ye = m + plane;
        const uint8_t* k = ye + plane;
        // Output rows are packed at width bytes with no padding, which is why bytesPerLine becomes
        // width below.
        uint8_t* out = gray.data() + static_cast<size_t>(y) * image.width;
        for (int32_t x = 0; x < image.width; ++x) {
            out[x] = convert(c[x], m[x], ye[x], k[x]);
        }
    }
    image.format = Image::Format::Gray;
    image.channels = 1;
    image.bytesPerLine = image.width;
    image.data = std::move(gray);
    // Any raster held for the old four-plane layout is dropped.
    image.raster.clear();
}

// Why the filter cannot hold a page with this header, or nullptr when it can.
// Only the pixel layouts the reader handles pass: 8 bits per colour, one
// byte per pixel for K, four interleaved bytes per pixel for CMYK.
const char* pageHeaderProblem(const cups_page_header2_t& header, Image::Format format) {
    // Zero and oversize sides are rejected first, so the products below only ever see bounded
    // numbers.
    if (header.cupsWidth == 0 || header.cupsHeight == 0) {
        return "the page has no pixels";
    }
    if (header.cupsWidth > kMaxPageSidePixels || header.cupsHeight > kMaxPageSidePixels) {
        return "the page is larger than the filter accepts";
    }
    if (header.cupsBitsPerColor != kSupportedBitsPerColor) {
        return "only 8 bits per colour are supported";
    }
    const unsigned colours = format == Image::Format::Cmyk ? 4 : 1;
    // CMYK must be interleaved because readPixels and readSampleRow take four consecutive bytes
    // per pixel.
    if (colours > 1 && rasterHeaderNumber(header.cupsColorOrder) != CUPS_ORDER_CHUNKED) {
        return "only interleaved (chunky) colour order is supported";
    }
    // K needs exactly 8 bits per pixel and CMYK exactly 32.
    if (header.cupsBitsPerPixel != kSupportedBitsPerColor * colours) {
        return "bits per pixel do not match the colour space";
    }
    // The 64-bit arithmetic keeps width × 4 from overflowing the 32-bit header field.
    const uint64_t minBytesPerLine = uint64_t{header.cupsWidth} * colours;
    if (header.cupsBytesPerLine < minBytesPerLine) {
        return "bytes per line are fewer than the pixels need";
    }
    // Gray pages are read as they come (rows of cupsBytesPerLine bytes);
    // CMYK pages are merged row by row into rows of cupsWidth bytes.
    const uint64_t rowBytes = colours == 1 ? header.cupsBytesPerLine : header.cupsWidth;
    // A 10000 × 10000 gray page with 10016 bytes per line needs 100,160,000 bytes and passes. The
    // second clause caps row padding at kMaxPageSidePixels bytes beyond the pixels.
    if (rowBytes * header.cupsHeight > kMaxPageBytes ||
        header.cupsBytesPerLine > minBytesPerLine + kMaxPageSidePixels) {
        return "the page data is larger than the filter accepts";
    }
    return nullptr;
}

}  // namespace

Image::Format Printer::unsupportedImageFormat(uint32_t colorSpace) {
    Logger::instance().error("Unsupported image format: cupsColorSpace = %d",
                             static_cast<int>(colorSpace));
    return Image::Format::Unsupported;
}

// Only K and CMYK are printable. Any other colour space is logged and returns Unsupported.
Image::Format Printer::determineImageFormat(cups_cspace_t colorSpace) {
    switch (colorSpace) {
        case CUPS_CSPACE_K:
            return Image::Format::Gray;
        case CUPS_CSPACE_CMYK:
            return Image::Format::Cmyk;
        default:
            return unsupportedImageFormat(static_cast<uint32_t>(colorSpace));
    }
}

void Printer::doJob(const PrintJob& job) {
    Logger& log = Logger::instance();
    log.info("Start do print job\n");
    // The caller's job is logged before being copied into job_.
    logJobInfo(job);
    // Every writer and checkJobSettings read job_, so the copy must come first.
    job_ = job;

    // Refused jobs stop before any input is read or any byte is written.
    if (!checkJobSettings()) {
        log.error("Print job refused: the job has settings the printer does not support");
        status_.error("The job has settings the printer does not support; nothing was printed");
        return;
    }
    if (job_.inputStream == nullptr) {
        log.error("Failed to open raster stream: the job has no input");
        status_.error("The job has no input; nothing was printed");
        return;
    }

    log.info("Open raster stream");
    // The raster reader and the cancel watch both work on the descriptor under the input stream.
    const int inputFd = fileno(job_.inputStream);
    // The watch is set up before the open, so a cancel also ends the retry waits.
    CancelWatch cancelWatch(inputFd);
    RasterHandle raster(cupsRasterOpen(inputFd, CUPS_RASTER_READ));
    // The loop runs only while the open has failed. Cancel is checked before each pause, and the
    // worst case is 11 open attempts.
    for (int attempt = 1; !raster && attempt <= kRasterOpenRetries; ++attempt) {
        if (CancelSignal::requested()) {
            break;
        }
        log.warning("Raster stream is not ready, retrying... (attempt %d)", attempt);
        sleep(kRasterOpenRetryPauseSeconds);
        raster.reset(cupsRasterOpen(inputFd, CUPS_RASTER_READ));
    }
    if (!raster) {
        // A cancel is reported as information, not as an unreadable document.
        if (CancelSignal::requested()) {
            log.info("Print job cancelled before any page was read");
            status_.info("Job cancelled; nothing was printed");
        } else {
            log.error("Failed to open raster stream");
            status_.error("The document could not be read (no raster data); nothing was printed");
        }
        return;
    }

    RasterSession session;
    // The session borrows the handle's pointer. The handle keeps the stream open until the mode
    // returns.
    session.raster = raster.get();
    // Only one mode runs, and N-up takes precedence over booklet, which takes precedence over
    // poster.
    if (job_.nUpEnabled) {
        printNUp(session);
    } else if (job_.bookletEnabled) {
        printBooklet(session);
    } else if (job_.posterEnabled) {
        printPoster(session);
    } else {
        printNormal(session);
    }

    // The input is closed before the outcome is reported.
    raster.reset();
    reportJobEnd(session);
    log.info("Print job completed");
}

namespace {

// "1 page", "2 pages".
std::string pageCount(int pages) {
    return std::to_string(pages) + (pages == 1 ? " page" : " pages");
}

}  // namespace

void Printer::reportJobEnd(const RasterSession& session) {
    // pagesPrinted grows by copies × qty per sent side (see sendPage). For example, 3 sides at 2
    // copies count as 6.
    const int printed = status_.pagesPrinted();
    const std::string pages = pageCount(printed);
    // The checks run in a fixed priority: cancel, output failure, pages printed, input problem,
    // empty input, and finally "all blank or failed".
    if (CancelSignal::requested()) {
        Logger::instance().info("Print job cancelled after %d printed %s", printed,
                                printed == 1 ? "page" : "pages");
        status_.info("Job cancelled after %d printed %s", printed, printed == 1 ? "page" : "pages");
    } else if (outputFailed()) {
        status_.error("The printer stopped taking print data after %s", pages.c_str());
    } else if (printed > 0) {
        status_.info("Printed %s", pages.c_str());
    } else if (session.inputProblem != nullptr) {
        // readIndex was already incremented for the failing page, so it is that page's number
        // counted from 1.
        status_.error("The document could not be read (page %d: %s); nothing was printed",
                      session.readIndex, session.inputProblem);
    } else if (session.readIndex == 0) {
        status_.info("The document has no pages; nothing was printed");
    } else {
        status_.info("Every page was blank or could not be printed; nothing was printed");
    }
}

bool Printer::readPageHeader(RasterSession& session) {
    Logger& log = Logger::instance();
    // Cancel and output failure are checked before every header, so reading stops only at a page
    // boundary.
    if (CancelSignal::requested()) {
        log.info("Print job cancelled, reading stops after page %d", session.readIndex);
        return false;
    }
    if (outputFailed()) {
        // The printer side is gone; rendering more pages would be wasted.
        log.error("Print data can no longer be written, reading stops");
        return false;
    }
    cups_page_header2_t& header = session.header;
    // Zero means the stream ended or the header could not be read. Either way input ends without
    // an inputProblem.
    if (cupsRasterReadHeader2(session.raster, &header) == 0) {
        return false;
    }
    // readIndex counts every header read, refused pages included.
    ++session.readIndex;
    log.info("Reading image %d: %dx%d, %d bpp", session.readIndex,
             static_cast<int>(header.cupsWidth), static_cast<int>(header.cupsHeight),
             static_cast<int>(header.cupsBitsPerPixel));

    const uint32_t colorSpace = rasterHeaderNumber(header.cupsColorSpace);
    // determineImageFormat is reached only for K and CMYK, so the cast to cups_cspace_t stays
    // within that enum. Other numbers are logged directly.
    const Image::Format format = colorSpace == CUPS_CSPACE_K || colorSpace == CUPS_CSPACE_CMYK
                                     ? determineImageFormat(static_cast<cups_cspace_t>(colorSpace))
                                     : unsupportedImageFormat(colorSpace);
    if (format == Image::Format::Unsupported) {
        log.error("Failed to determine image format for page %d", session.readIndex);
        session.inputProblem = "unsupported colour space";
        return false;
    }
    if (const char* problem = pageHeaderProblem(header, format)) {
        log.error(
            "Refusing page %d (%ux%u, %u bits per colour, %u bits per pixel, %u bytes per "
            "line): %s",
            session.readIndex, header.cupsWidth, header.cupsHeight, header.cupsBitsPerColor,
            header.cupsBitsPerPixel, header.cupsBytesPerLine, problem);
        // Storing the reason lets reportJobEnd name it when nothing was printed.
        session.inputProblem = problem;
        return false;
    }
    return true;
}

void Printer::reportUnreadPage(RasterSession& session) {
    Logger& log = Logger::instance();
    // A cancel during a page is not an input problem, so no inputProblem is set.
    if (CancelSignal::requested()) {
        log.info("Print job cancelled while page %d was read", session.readIndex);
    } else {
        log.error("Failed to read pixels for image %d", session.readIndex);
        session.inputProblem = "the page data ends early";
    }
}

bool Printer::readPage(RasterSession& session, Image& image, bool keepBuffer) {
    // The loop passes over skipped blank pages and reads the next header.
    while (readPageHeader(session)) {
        // CMYK pages are merged into one gray plane as they are read, so
        // every page the driver holds is Gray.
        const cups_page_header2_t& header = session.header;
        const bool cmyk = rasterHeaderNumber(header.cupsColorSpace) == CUPS_CSPACE_CMYK;
        const int32_t width = static_cast<int32_t>(header.cupsWidth);
        const int32_t height = static_cast<int32_t>(header.cupsHeight);
        // Merged CMYK rows are width bytes, while gray rows keep the header's padded length.
        const int32_t bytesPerLine = cmyk ? width : static_cast<int32_t>(header.cupsBytesPerLine);
        ReadFit fit;
        // The flags are reset per page so a fit from the previous page cannot carry over.
        session.page = PagePreparation{};
        bool inked = true;
        bool complete = false;
        // Fitting while reading needs a reusable buffer, a session that allows it and a frame
        // planReadFit accepts.
        if (keepBuffer && session.fitWhileReading && planReadFit(header, fit)) {
            complete = readFittedPixels(session, image, fit, inked);
            session.page.fitted = true;
            session.page.halved = fit.halve;
        } else {
            if (keepBuffer) {
                // Of the job's two page-sized buffers, read into one that holds the page.
                const size_t needed = static_cast<size_t>(bytesPerLine) * height;
                // The two buffers are swapped only when that avoids growing one. For example, if
                // the image holds 8 MB, work holds 16 MB and the page needs 12 MB, they swap.
                if (image.data.capacity() < needed && buffers_.work.capacity() >= needed) {
                    image.data.swap(buffers_.work);
                }
            }
            // Every byte is read over: the old ones need no clearing.
            image.reshape(width, height, bytesPerLine, Image::Format::Gray);
            complete = readPixels(session, image);
            // Without skipBlankPages the page counts as inked and is never scanned.
            inked = !job_.skipBlankPages || !image.isBlank();
        }

        if (!complete) {
            reportUnreadPage(session);
            return false;
        }
        if (job_.skipBlankPages && !inked) {
            // sentCount is the number of pages sent so far, not the number of this page.
            Logger::instance().info("Skip blank page, page number: %d", session.sentCount);
            continue;
        }
        return true;
    }
    return false;
}

bool Printer::readPageRows(RasterSession& session, Image& turnBuffer, const PageRowSink& sink) {
    Logger& log = Logger::instance();
    // A quarter turn needs every row before the first output row exists, so the whole page is
    // read, then turned, then handed over.
    if (job_.orientation == Orientation::Landscape) {
        // A page turned a quarter has no row before all of its rows are read.
        if (!readPage(session, turnBuffer, true)) {
            return false;
        }
        // buffers_.work is the second buffer for the turn.
        turnBuffer.rotate90Angle(buffers_.work);
        if (job_.flipHorizontal) {
            log.info("Start flip image horizontally");
            turnBuffer.flipHorizontal();
        }
        sink.begin(turnBuffer.width, turnBuffer.height);
        const size_t stride = static_cast<size_t>(turnBuffer.bytesPerLine);
        for (int32_t y = 0; y < turnBuffer.height; ++y) {
            sink.take(y, turnBuffer.data.data() + static_cast<size_t>(y) * stride);
        }
        return true;
    }

    while (readPageHeader(session)) {
        const cups_page_header2_t& header = session.header;
        const bool cmyk = rasterHeaderNumber(header.cupsColorSpace) == CUPS_CSPACE_CMYK;
        const int32_t width = static_cast<int32_t>(header.cupsWidth);
        const int32_t height = static_cast<int32_t>(header.cupsHeight);
        // A gray row as read keeps its padding, as a whole page would.
        const size_t rowBytes = cmyk ? static_cast<size_t>(width) : header.cupsBytesPerLine;
        sink.begin(width, height);
        if (job_.flipHorizontal) {
            log.info("Start flip image horizontally");
        }
        // When blank pages are kept, inked starts true and no row is scanned.
        bool inked = !job_.skipBlankPages;
        bool complete = true;
        for (int32_t y = 0; y < height && complete; ++y) {
            uint8_t* samples = nullptr;
            complete = readSampleRow(session, samples);
            if (complete) {
                if (!inked) {
                    // Scanning stops once one row with ink is found.
                    inked = !isAllZero(samples, rowBytes);
                }
                if (job_.flipHorizontal) {
                    // The whole row is reversed in the session buffer, padding included, before
                    // the sink sees it.
                    reverseBytes(samples, rowBytes);
                }
                sink.take(y, samples);
            }
        }
        if (!complete) {
            reportUnreadPage(session);
            return false;
        }
        if (!inked) {
            log.info("Skip blank page, page number: %d", session.sentCount);
            continue;
        }
        return true;
    }
    return false;
}

bool Printer::readPixels(RasterSession& session, Image& image) {
    const cups_page_header2_t& header = session.header;
    if (rasterHeaderNumber(header.cupsColorSpace) != CUPS_CSPACE_CMYK) {
        // The whole page in one call, straight into the image.
        const size_t size = image.dataSize();
        // The cast fits unsigned because pageHeaderProblem caps the page at 1 GiB. A short read
        // marks the page incomplete.
        return cupsRasterReadPixels(session.raster, image.data.data(),
                                    static_cast<unsigned>(size)) == size;
    }

    // A CMYK row is read at its full padded length, then merged four bytes per pixel into width
    // bytes.
    const unsigned rowBytes = header.cupsBytesPerLine;
    session.rowBuffer.resize(rowBytes);
    const CmykToGray& convert = cmykToGray();
    for (int32_t y = 0; y < image.height; ++y) {
        if (cupsRasterReadPixels(session.raster, session.rowBuffer.data(), rowBytes) != rowBytes) {
            return false;
        }
        const uint8_t* in = session.rowBuffer.data();
        uint8_t* out = image.data.data() + static_cast<size_t>(y) * image.bytesPerLine;
        for (int32_t x = 0; x < image.width; ++x, in += 4) {
            out[x] = convert(in[0], in[1], in[2], in[3]);
        }
    }
    return true;
}

bool Printer::readSampleRow(RasterSession& session, uint8_t*& samples) {
    const cups_page_header2_t& header = session.header;
    const unsigned rowBytes = header.cupsBytesPerLine;
    // After the first row, resize reuses the buffer's capacity.
    session.rowBuffer.resize(rowBytes);
    if (cupsRasterReadPixels(session.raster, session.rowBuffer.data(), rowBytes) != rowBytes) {
        return false;
    }
    // samples points into a session buffer and is valid only until the next row is read.
    samples = session.rowBuffer.data();
    if (rasterHeaderNumber(header.cupsColorSpace) != CUPS_CSPACE_CMYK) {
        return true;
    }
    const CmykToGray& convert = cmykToGray();
    session.sampleRow.resize(header.cupsWidth);
    const uint8_t* in = session.rowBuffer.data();
    for (uint8_t& out : session.sampleRow) {
        out = convert(in[0], in[1], in[2], in[3]);
        in += 4;
    }
    samples = session.sampleRow.data();
    return true;
}

bool Printer::planReadFit(const cups_page_header2_t& header, ReadFit& fit) const {
    // The frame sendImage fits the page to: the printable area in the page's
    // own orientation. A frame of the other shape would be taken for the
    // other orientation there, so such a page is fitted after reading.
    const int width = static_cast<int>(header.cupsWidth);
    const int height = static_cast<int>(header.cupsHeight);
    // A square page counts as landscape, matching sendPage.
    const bool landscape = width >= height;
    const PageArea area =
        getPrintableArea(job_.pageSize, job_.margin, job_.resolution,
                         landscape ? Orientation::Landscape : Orientation::Portrait);
    // A plan is refused when the area is empty or its shape disagrees with the page's shape.
    if (area.width <= 0 || area.height <= 0 || (area.width >= area.height) != landscape) {
        return false;
    }
    fit.frameWidth = area.width;
    fit.frameHeight = area.height;
    fit.sourceRowBytes = rasterHeaderNumber(header.cupsColorSpace) == CUPS_CSPACE_CMYK
                             ? width
                             : static_cast<int>(header.cupsBytesPerLine);
    fit.columns = centredSpan(width, area.width);
    // The run is clamped to stay inside the source row and the frame, and never below zero.
    fit.columns.length =
        std::max(0, std::min({fit.columns.length, fit.sourceRowBytes - fit.columns.sourceStart,
                              area.width - fit.columns.destinationStart}));
    fit.rows = centredSpan(height, area.height);
    fit.flip = job_.flipHorizontal;
    // Averaging 2 x 2 pixels before the feed and duplex turns gives what
    // averaging after them gives only when the frame has even sides.
    fit.halve = job_.quality == Quality::Fineness && area.width % 2 == 0 && area.height % 2 == 0;
    return true;
}

bool Printer::readFittedPixels(RasterSession& session, Image& image, const ReadFit& fit,
                               bool& inked) {
    const int frameWidth = fit.frameWidth;
    const int outWidth = fit.halve ? frameWidth / 2 : frameWidth;
    const int outHeight = fit.halve ? fit.frameHeight / 2 : fit.frameHeight;
    image.reshape(outWidth, outHeight, outWidth, Image::Format::Gray);
    if (fit.halve) {
        // Two frame rows are held so that each pair can be averaged into one output row.
        session.frameRows.resize(2 * static_cast<size_t>(frameWidth));
    }
    const bool checkInk = job_.skipBlankPages;
    inked = !checkInk;
    const int sourceHeight = static_cast<int>(session.header.cupsHeight);
    int rowsRead = 0;
    uint8_t* samples = nullptr;
    auto readRow = [&]() {
        if (!readSampleRow(session, samples)) {
            return false;
        }
        ++rowsRead;
        if (checkInk && !inked) {
            // The full source row is checked for ink, including columns cropped off, as the
            // whole-page read would check it.
            inked = !isAllZero(samples, static_cast<size_t>(fit.sourceRowBytes));
        }
        return true;
    };

    // Rows cropped off the top are read and dropped.
    while (rowsRead < fit.rows.sourceStart) {
        if (!readRow()) return false;
    }
    const size_t runEnd = static_cast<size_t>(fit.columns.destinationStart + fit.columns.length);
    for (int row = 0; row < fit.frameHeight; ++row) {
        uint8_t* frameRow =
            fit.halve ? session.frameRows.data() + (row % 2) * static_cast<size_t>(frameWidth)
                      : image.data.data() + static_cast<size_t>(row) * frameWidth;
        // Frame rows outside the source span are filled with zeros and consume no input.
        if (row < fit.rows.destinationStart || row >= fit.rows.destinationStart + fit.rows.length) {
            std::memset(frameRow, 0, static_cast<size_t>(frameWidth));
        } else {
            if (!readRow()) return false;
            if (fit.flip) {
                // Mirrored as a whole row, padding bytes included, before it is placed.
                reverseBytes(samples, static_cast<size_t>(fit.sourceRowBytes));
            }
            // The margins left and right of the copied run are zeroed, so stale bytes from the
            // reused buffer never show.
            std::memset(frameRow, 0, static_cast<size_t>(fit.columns.destinationStart));
            std::memcpy(frameRow + fit.columns.destinationStart, samples + fit.columns.sourceStart,
                        static_cast<size_t>(fit.columns.length));
            std::memset(frameRow + runEnd, 0, static_cast<size_t>(frameWidth) - runEnd);
        }
        if (fit.halve && row % 2 == 1) {
            // After each odd frame row the pair is averaged: rows 4 and 5 become output row 2.
            halveRow(session.frameRows.data(), session.frameRows.data() + frameWidth,
                     image.data.data() + static_cast<size_t>(row / 2) * outWidth,
                     static_cast<size_t>(outWidth));
        }
    }
    // Rows cropped off the bottom are read too: the next page follows them.
    while (rowsRead < sourceHeight) {
        if (!readRow()) return false;
    }
    return true;
}

void Printer::printNormal(RasterSession& session) {
    Logger::instance().info("Start normal print");
    session.sentCount = 0;
    // Without a turn or a scaling before the fit, a page is fitted as it is read.
    session.fitWhileReading = job_.orientation != Orientation::Landscape &&
                              isEqual(job_.scalefactor, 1.0f, kScaleTolerance) &&
                              job_.pageSize != PageSize::Custom;
    Image image;
    while (readPage(session, image, true)) {
        ++session.sentCount;
        if (session.sentCount == 1) {
            // The custom size comes from the first page only and must be set before the headers
            // that carry it.
            if (job_.pageSize == PageSize::Custom) {
                calculateCustomPageSize(image);
            }
            // Headers are written only once a page exists, so a job with no printable page writes
            // nothing.
            startSendImage();
            logPageInfo(session.header);
        }
        // A page fitted while read skips these steps because fitWhileReading already excludes
        // turns and scaling.
        if (!session.page.fitted) {
            if (job_.orientation == Orientation::Landscape) {
                image.rotate90Angle(buffers_.work);
            }
            if (job_.flipHorizontal) {
                image.flipHorizontal();
            }
            // A scalefactor of 0 means fit to the printable area, and 1 means leave the size
            // alone.
            if (isEqual(job_.scalefactor, 0.0f, kScaleTolerance)) {
                const PageArea area =
                    getPrintableArea(job_.pageSize, job_.margin, job_.resolution, job_.orientation);
                image.scaleTo(area.width, area.height, true, buffers_.work);
            } else if (!isEqual(job_.scalefactor, 1.0f, kScaleTolerance)) {
                image.scale(job_.scalefactor, job_.scalefactor, buffers_.work);
            }
        }
        sendPage(image, session.sentCount, session.page);
    }
    // The flag is cleared so no later reader fits pages while reading.
    session.fitWhileReading = false;
    // The trailer is written only when the headers went out.
    if (session.sentCount > 0) {
        endSendImage();
    }
}

void Printer::startSendImage() {
    Logger& log = Logger::instance();
    log.info("Start write PJL command");
    // The PJL header ends by entering QVPDL, so the QVPDL job header must follow it directly.
    writePjlJobHeader();

    log.info("Start write GDI data");
    writeQvpdlJobHeader();
}

void Printer::sendImage(Image& image, const int& pageNumber) {
    sendPage(image, pageNumber, PagePreparation{});
}

void Printer::sendPage(Image& image, int pageNumber, const PagePreparation& prepared) {
    Logger& log = Logger::instance();
    if (image.format == Image::Format::Cmyk) {
        // The stream carries gray bands only: colour prints in gray.
        mergeCmykPlanes(image);
    }

    // Orientation is taken from the page's shape, with a square page counting as landscape, as in
    // planReadFit.
    const bool landscape = image.width >= image.height;
    const PageArea area =
        getPrintableArea(job_.pageSize, job_.margin, job_.resolution,
                         landscape ? Orientation::Landscape : Orientation::Portrait);
    if (!prepared.fitted) {
        image.adjustTo(area.width, area.height);
    }

    const bool longEdge = isLongEdgePageSize(job_.pageSize);
    // The page is turned a quarter when its shape disagrees with isLongEdgePageSize for the job's
    // page size.
    if (landscape != longEdge) {
        image.rotate270Angle(buffers_.work);
    }
    // Every even-numbered page is turned half a turn for tumble or booklet duplex on long-edge
    // sizes, or for no-tumble duplex on the others.
    if (pageNumber % 2 == 0) {
        const bool turnLongEdge =
            longEdge && (job_.duplex == Duplex::DuplexTumble || job_.duplex == Duplex::Booklet);
        const bool turnShortEdge = !longEdge && job_.duplex == Duplex::DuplexNoTumble;
        if (turnLongEdge || turnShortEdge) {
            image.rotate180Angle();
        }
    }

    status_.info("Printing page %d", status_.pagesPrinted() + 1);
    log.info("Start rasterize image");
    // Screened band by band as the bands are sent: the page's raster is
    // never held whole.
    if (job_.quality == Quality::Fineness && !prepared.halved) {
        image.to600Dpi();
    }
    // If screening cannot start, the page is dropped before its page header, so the stream holds
    // no partial page.
    if (!buffers_.bands.start(image, job_.quality, job_.tonerSaveMode, kRasterLineAlignment,
                              kBandHeight) ||
        image.bandHeight <= 0) {
        log.error("Failed to rasterize image for page %d", pageNumber);
        return;
    }

    // For example, a raster 7040 rows high gives 7040 / 128 = 55 bands.
    const int bandCount = image.rasterHeight / image.bandHeight;
    writePageHeader(bandCount, image.rasterWidth, image.bandHeight);

    JbigEncoder& encoder = buffers_.encoder;
    const size_t bandBytes = image.bandSize();
    for (int band = 0; band < bandCount; ++band) {
        const uint8_t* bits = buffers_.bands.nextBand();
        // An all-zero band is sent as the short blank marker without being encoded.
        if (isAllZero(bits, bandBytes)) {
            writeBlankBand();
            continue;
        }
        unsigned char* data = nullptr;
        unsigned long length = 0;
        if (!encoder.encode(bits, image.rasterWidth, image.bandHeight, image.rasterBytesPerLine,
                            data, length) ||
            length == 0) {
            // A blank mark keeps the page's band count and the stream intact.
            log.error("Failed to compress band %d of page %d, the band is sent blank", band,
                      pageNumber);
            writeBlankBand();
            continue;
        }
        writeBandData(data, length);
    }

    writePageEnd();
    log.info("Page %d printed successfully", pageNumber);
    // The page leaves now, so the spooler counts only what reached the printer.
    flushOutput();
    if (!outputFailed()) {
        // The printer makes every side copies x qty times: uncollated copies
        // or collated sets, one of the two being 1.
        status_.pagePrinted(job_.copies * job_.qty);
    }
}

void Printer::endSendImage() {
    // The QVPDL end must precede the closing UEL, and writeJobEnd flushes the stream.
    writeGdiCommandEnd();
    writeJobEnd();
}
