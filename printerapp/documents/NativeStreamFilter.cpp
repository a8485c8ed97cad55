/*
 * Sends a job already in the printer's own stream format, unchanged, to the device. The spool file
 * is mapped read-only, decoded once without bitmaps only to check it and find where each page
 * ends, and then written page by page followed by the stream's trailer. A cancel between pages
 * skips the remaining pages but still sends the trailer.
 */
#include "printerapp/documents/NativeStreamFilter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "common/FileDescriptor.h"
#include "printerapp/driver/PrinterJobGate.h"
#include "tools/decoder/StreamDecoder.h"

namespace NativeStreamFilter {
namespace {

constexpr size_t kWriteChunkBytes = 64 * 1024;

// A read-only view of the spool file.
class MappedFile {
  public:
    MappedFile() = default;
    ~MappedFile() {
        if (data_ != MAP_FAILED) ::munmap(data_, size_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    bool open(const char* path, std::string& error) {
        // O_NOFOLLOW refuses a spool path that is a symbolic link.
        FileDescriptor fd(::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        struct stat info = {};
        if (!fd.isOpen() || ::fstat(fd.get(), &info) != 0) {
            error = std::string("The print file cannot be read: ") + std::strerror(errno);
            return false;
        }
        if (info.st_size > kMaxJobBytes) {
            error = "The print stream is larger than " + std::to_string(kMaxJobBytes >> 20) + " MB";
            return false;
        }
        size_ = static_cast<size_t>(info.st_size);
        // An empty file is not mapped; bytes() then returns null and the decoder is given a null
        // pointer with size 0.
        if (size_ == 0) return true;
        data_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd.get(), 0);
        if (data_ == MAP_FAILED) {
            error = std::string("The print file cannot be mapped: ") + std::strerror(errno);
            return false;
        }
        return true;
    }
    const uint8_t* bytes() const {
        return data_ == MAP_FAILED ? nullptr : static_cast<const uint8_t*>(data_);
    }
    size_t size() const { return size_; }

  private:
    void* data_ = MAP_FAILED;
    size_t size_ = 0;
};

// Read and write failures are reported as aborted-by-system, a stream that does not decode as
// document-format-error.
void refuse(pappl_job_t* job, const std::string& message, pappl_jreason_t reason) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", message.c_str());
    papplJobSetMessage(job, "%s", message.c_str());
    papplJobSetReasons(job, reason, PAPPL_JREASON_NONE);
}

bool sendRange(pappl_device_t* device, const uint8_t* bytes, size_t from, size_t to) {
    // Writes in pieces of at most 64 KiB: 150 KiB goes as 64, 64 and 22 KiB, and the first failed
    // write stops the rest.
    for (size_t offset = from; offset < to; offset += kWriteChunkBytes) {
        const size_t length = std::min(kWriteChunkBytes, to - offset);
        if (papplDeviceWrite(device, bytes + offset, length) < 0) return false;
    }
    return true;
}

}  // namespace

bool print(pappl_job_t* job, pappl_device_t* device, void*) {
    MappedFile file;
    std::string error;
    // A job cancelled just before it started has no file any more.
    const char* path = papplJobGetFilename(job);
    if (!path) {
        refuse(job, "The job's document is gone", PAPPL_JREASON_ABORTED_BY_SYSTEM);
        return false;
    }
    if (!file.open(path, error)) {
        refuse(job, error, PAPPL_JREASON_ABORTED_BY_SYSTEM);
        return false;
    }
    qvpdl::DecodeOptions check;
    // The decode only checks the stream and reports page offsets, so no page bitmaps are kept.
    check.keepBitmaps = false;
    const qvpdl::DecodeResult stream = qvpdl::decodeStream(file.bytes(), file.size(), check);
    if (!stream.ok || stream.pages.empty()) {
        refuse(job,
               "Not a valid QVPDL print stream: " +
                   (stream.ok ? std::string("it holds no page") : stream.errorLine()),
               PAPPL_JREASON_DOCUMENT_FORMAT_ERROR);
        return false;
    }
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Checked a print stream of %zu bytes and %zu pages",
                file.size(), stream.pages.size());

    // Held until print returns, across every write to the device.
    PrinterJobGate::Ticket ticket(job);
    // Sent page by page: a cancel lets the page being sent finish and then
    // closes the job with the stream's own trailer, so the printer always
    // gets a whole job.
    constexpr size_t kPageEndBytes = 3;
    // Each page is taken to end kPageEndBytes after its endOffset, and the trailer is everything
    // after the last page. For pages ending at 100 and 250, the sends are bytes 0 to 103, then 103
    // to 253, then 253 to the end.
    const size_t trailerOffset = stream.pages.back().endOffset + kPageEndBytes;
    size_t sent = 0;
    int pagesSent = 0;
    for (const qvpdl::Page& page : stream.pages) {
        const size_t pageEnd = page.endOffset + kPageEndBytes;
        if (!sendRange(device, file.bytes(), sent, pageEnd)) {
            refuse(job, "The printer stopped taking data", PAPPL_JREASON_ABORTED_BY_SYSTEM);
            return false;
        }
        sent = pageEnd;
        papplJobSetImpressionsCompleted(job, 1);
        ++pagesSent;
        // Checked only after a page has been fully sent, so the trailer that follows always comes
        // after a page boundary.
        if (papplJobIsCanceled(job)) break;
    }
    // Sent from the last page's end rather than from `sent`, so the pages a cancel skipped are
    // left out.
    if (!sendRange(device, file.bytes(), trailerOffset, file.size())) {
        refuse(job, "The printer stopped taking data", PAPPL_JREASON_ABORTED_BY_SYSTEM);
        return false;
    }
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Sent %d of %zu pages", pagesSent, stream.pages.size());
    papplDeviceFlush(device);
    return true;
}

}  // namespace NativeStreamFilter
