// Fuzzes the whole job driver: a raster stream of any bytes, printed with job
// settings picked by the first bytes of the input from the ranges job
// creation allows. Whatever the input, the driver writes either nothing or a
// print stream that reads back as well-formed (every page complete, JBIG
// bands decodable, checksums right, the trailer present), and leaves no
// parked page file behind.
//
// Input layout:
//   byte 0  mode (bits 0-1: normal, N-up, booklet, poster), flip (bit 2),
//           skip blank pages (bit 3), left binding (bit 4), orientation (bits 5-6)
//   byte 1  pages per side 1-9 (value mod 9), N-up layout (bits 4-6)
//   byte 2  pages per poster 1-16 (low nibble), duplex (bits 4-5)
//   byte 3  page size: below 0x80 a small sheet or Custom, else any size
//   byte 4  resolution (mod 3), toner save (bits 2-3), paper source (bits 4-6 mod 5)
//   byte 5  zoom: 0 Auto, else 10 + (value * 3) mod 391 percent
//   byte 6  raster sync word (mod 6), hardware margins on (bit 3)
//   rest    the raster stream after its sync word
// The sync word is always written, so the stream opens on the first attempt.

#include <dirent.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "job/JobManager.h"
#include "printer/Printer.h"
#include "tools/decoder/StreamDecoder.h"

namespace {

using qvfuzz::check;

constexpr size_t kSettingsBytes = 7;
const char* const kSyncWords[] = {"RaSt", "tSaR", "RaS2", "2SaR", "RaS3", "3SaR"};
const PageSize kSmallSizes[] = {PageSize::A6,  PageSize::B6,        PageSize::C6,
                                PageSize::JB6, PageSize::Statement, PageSize::Size32K,
                                PageSize::A5,  PageSize::Custom};
const PageSize kAllSizes[] = {
    PageSize::A3,        PageSize::A4,         PageSize::A4L,        PageSize::A5,
    PageSize::A5L,       PageSize::A6,         PageSize::B4,         PageSize::B5,
    PageSize::B6,        PageSize::C4,         PageSize::C5,         PageSize::C6,
    PageSize::JB4,       PageSize::JB5,        PageSize::JB6,        PageSize::Letter,
    PageSize::LetterL,   PageSize::Legal,      PageSize::BankPaper1, PageSize::BankPaper2,
    PageSize::Executive, PageSize::ExecutiveL, PageSize::Statement,  PageSize::StatementL,
    PageSize::Size8K,    PageSize::Size16K,    PageSize::Size32K,    PageSize::Custom};

const qvfuzz::MediaTablesSnapshot* gTables = nullptr;
std::string gParkDir;

template <typename T, size_t N>
T pick(const T (&values)[N], unsigned index) {
    return values[index % N];
}

PrintJob jobFromSettings(const uint8_t* s) {
    PrintJob job;
    job.inputIsPdf = false;
    job.nUpEnabled = (s[0] & 3) == 1;
    job.bookletEnabled = (s[0] & 3) == 2;
    job.posterEnabled = (s[0] & 3) == 3;
    job.flipHorizontal = (s[0] & 4) != 0;
    job.skipBlankPages = (s[0] & 8) != 0;
    job.leftBinding = (s[0] & 16) != 0;
    job.orientation = static_cast<Orientation>((s[0] >> 5) & 3);
    job.pagesPerSide = JobManager::kMinPagesPerSide + s[1] % JobManager::kMaxPagesPerSide;
    job.nUpLayout = static_cast<NUpLayout>((s[1] >> 4) & 7);
    job.pagesPerPoster = JobManager::kMinPagesPerPoster + (s[2] & 15);
    job.duplex = static_cast<Duplex>((s[2] >> 4) & 3);
    job.pageSize = s[3] < 0x80 ? pick(kSmallSizes, s[3]) : pick(kAllSizes, s[3]);
    job.resolution = static_cast<Resolution>(s[4] % 3);
    job.quality = job.resolution == Resolution::Fineness ? Quality::Fineness : Quality::Normal;
    job.tonerSaveMode = static_cast<TonerSaveMode>((s[4] >> 2) & 3);
    job.paperSource = static_cast<PaperSource>(((s[4] >> 4) & 7) % 5);
    job.scalefactor = s[5] == 0 ? 0.0f : static_cast<float>((10 + (s[5] * 3) % 391) / 100.0);
    if ((s[6] & 8) != 0) {
        // The shipped PPD's margins: 12 points left and right, 18 top and bottom.
        job.margin = Margin{100, 100, 150, 150};
    }
    return job;
}

bool isEmptyDir(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        return false;
    }
    bool empty = true;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            std::fprintf(stderr, "left behind: %s/%s\n", path.c_str(), name.c_str());
            empty = false;
        }
    }
    ::closedir(dir);
    return empty;
}

// The raster as a readable stream with a real descriptor, as libcups needs.
std::FILE* rasterStream(const uint8_t* s, const uint8_t* data, size_t size) {
    const int fd = ::memfd_create("raster", MFD_CLOEXEC);
    check(fd >= 0, "memfd_create");
    const char* sync = pick(kSyncWords, s[6] & 7);
    check(::write(fd, sync, 4) == 4, "write sync word");
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        check(written > 0, "write raster");
        data += written;
        size -= static_cast<size_t>(written);
    }
    check(::lseek(fd, 0, SEEK_SET) == 0, "rewind raster");
    std::FILE* stream = ::fdopen(fd, "rb");
    check(stream != nullptr, "fdopen");
    return stream;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qvfuzz::initLogging();
    gParkDir = qvfuzz::scratchDir() + "/park";
    check(::mkdir(gParkDir.c_str(), 0700) == 0, "mkdir park");
    ::setenv("TMPDIR", gParkDir.c_str(), 1);
    static const qvfuzz::MediaTablesSnapshot tables;
    gTables = &tables;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kSettingsBytes) {
        return -1;  // not worth keeping in the corpus
    }
    qvfuzz::trimLogs();
    const uint8_t* settings = data;
    PrintJob job = jobFromSettings(settings);
    job.inputStream = rasterStream(settings, data + kSettingsBytes, size - kSettingsBytes);

    char* buffer = nullptr;
    size_t length = 0;
    std::FILE* output = ::open_memstream(&buffer, &length);
    check(output != nullptr, "open_memstream");
    {
        Printer printer(output);
        printer.doJob(job);
    }
    std::fclose(job.inputStream);
    std::fclose(output);

    qvpdl::DecodeOptions options;
    options.keepBitmaps = false;
    const qvpdl::DecodeResult decoded =
        qvpdl::decodeStream(reinterpret_cast<const uint8_t*>(buffer), length, options);
    if (!decoded.ok) {
        std::fprintf(stderr, "%s\n", decoded.errorLine().c_str());
    }
    check(decoded.ok, "the print stream reads back as well-formed");
    check(decoded.empty || (decoded.hasTrailer && !decoded.pages.empty()),
          "a stream that has begun holds a page and ends with the trailer");
    std::free(buffer);
    check(isEmptyDir(gParkDir), "no parked page left behind");
    gTables->restore();
    return 0;
}
