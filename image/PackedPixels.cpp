/*
 * Compresses a page's pixels into Zstandard frames held in memory, can move those bytes to a
 * private file with parkBytes, and decompresses one chosen part again, reading the file back with
 * readParkedBytes first. packed_ holds the bytes in memory, path_ names the parked file, and
 * packedSize_ keeps the compressed length so a parked page can be read back exactly. Parts are
 * joined with append before parking, because append refuses parked objects. unpack always leaves
 * the object empty, and a parked file is unlinked whenever the object is discarded, unpacked,
 * reassigned or destroyed.
 */
#include "image/PackedPixels.h"

#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "common/Logger.h"
#include "image/ParkedFile.h"

namespace {

// Level 3 packs text pages about 50:1 and photo-like pages about 15:1 at
// over 1 GB/s either way; faster levels lose a third of the ratio for no
// measurable gain, since the page scaling costs more than the codec.
constexpr int kCompressionLevel = 3;
// Output grows in steps of this size, so a well-compressing page never
// holds a buffer as large as the page itself.
constexpr size_t kOutputStep = size_t{1} << 20;

// Deleter for the unique_ptr below, so the compression context is freed on every return path of
// pack.
struct CompressContextFree {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
using CompressContext = std::unique_ptr<ZSTD_CCtx, CompressContextFree>;

// Swapping with an empty vector gives up the capacity too; clear() would keep the memory
// allocated.
void releaseBuffer(std::vector<uint8_t>& buffer) {
    std::vector<uint8_t>().swap(buffer);
}

}  // namespace

PackedPixels::~PackedPixels() {
    removeParkedFile();
}

// The source's path_ is cleared, so its destructor will not unlink the file this object now owns.
PackedPixels::PackedPixels(PackedPixels&& other) noexcept
    : packed_(std::move(other.packed_)),
      path_(std::move(other.path_)),
      packedSize_(other.packedSize_) {
    other.packed_.clear();
    other.path_.clear();
    other.packedSize_ = 0;
}

PackedPixels& PackedPixels::operator=(PackedPixels&& other) noexcept {
    if (this != &other) {
        // This object's own parked file is removed before it takes the other's, since nothing else
        // would remove it.
        removeParkedFile();
        packed_ = std::move(other.packed_);
        path_ = std::move(other.path_);
        packedSize_ = other.packedSize_;
        other.packed_.clear();
        other.path_.clear();
        other.packedSize_ = 0;
    }
    return *this;
}

bool PackedPixels::pack(const uint8_t* pixels, size_t size) {
    Logger& log = Logger::instance();
    discard();
    // The pledged size makes the frame header record the content size, which decode later compares
    // with partSizes.
    CompressContext context(ZSTD_createCCtx());
    if (!context ||
        ZSTD_isError(
            ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, kCompressionLevel)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1)) ||
        ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(context.get(), size))) {
        log.warning("Could not set up page compression");
        return false;
    }
    std::vector<uint8_t> packed;
    ZSTD_inBuffer input{pixels, size, 0};
    // Each pass adds kOutputStep bytes of room and trims the vector to what was written; with
    // ZSTD_e_end the call returns 0 once the whole frame is flushed, so a 2.5 MiB result takes
    // three passes.
    while (true) {
        const size_t used = packed.size();
        packed.resize(used + kOutputStep);
        ZSTD_outBuffer output{packed.data() + used, kOutputStep, 0};
        const size_t remaining = ZSTD_compressStream2(context.get(), &output, &input, ZSTD_e_end);
        packed.resize(used + output.pos);
        if (ZSTD_isError(remaining)) {
            log.warning("Could not compress page: %s", ZSTD_getErrorName(remaining));
            return false;
        }
        if (remaining == 0) {
            break;
        }
    }
    // Drops the unused tail of the last step.
    packed.shrink_to_fit();
    // packed_ changes only on success; discard has already emptied it, so a failure leaves nothing
    // held.
    packed_.swap(packed);
    packedSize_ = packed_.size();
    log.debug("Page of %zu bytes packed into %zu bytes", size, packedSize_);
    return true;
}

bool PackedPixels::append(PackedPixels&& other) {
    // Concatenated frames give the one-frame-per-part layout that decode walks in order.
    if (this == &other || isParked() || other.isParked() || packed_.empty() ||
        other.packed_.empty()) {
        return false;
    }
    std::vector<uint8_t> joined;
    joined.reserve(packed_.size() + other.packed_.size());
    joined.insert(joined.end(), packed_.begin(), packed_.end());
    joined.insert(joined.end(), other.packed_.begin(), other.packed_.end());
    packed_.swap(joined);
    packedSize_ = packed_.size();
    other.discard();
    return true;
}

bool PackedPixels::park() {
    if (isParked() || packed_.empty()) {
        // An already parked object counts as success; one with nothing in memory and no file
        // counts as failure.
        return isParked();
    }
    std::string path = parkBytes(packed_.data(), packed_.size());
    if (path.empty()) {
        return false;
    }
    path_ = std::move(path);
    // packedSize_ is kept, since readParkedFile needs it to size the buffer and check the file
    // length.
    releaseBuffer(packed_);
    return true;
}

bool PackedPixels::readParkedFile() {
    std::vector<uint8_t> packed(packedSize_);
    size_t bytesRead = 0;
    // exactSize rejects a file of any other length, and the bytesRead check rejects a short read.
    if (!readParkedBytes(path_, packed, true, bytesRead) || bytesRead != packed.size()) {
        return false;
    }
    packed_.swap(packed);
    return true;
}

bool PackedPixels::unpack(std::vector<uint8_t>& pixels, const std::vector<size_t>& partSizes,
                          size_t wanted) {
    const bool available = !isParked() || readParkedFile();
    // The file is removed even when reading it back failed, so no copy of the page stays on disk.
    removeParkedFile();
    const bool unpacked = available && decode(pixels, partSizes, wanted);
    if (available && !unpacked) {
        Logger::instance().warning("Packed page of %zu bytes is damaged", packedSize_);
    }
    discard();
    return unpacked;
}

bool PackedPixels::decode(std::vector<uint8_t>& pixels, const std::vector<size_t>& partSizes,
                          size_t wanted) const {
    // wanted must name one of the parts.
    if (wanted >= partSizes.size()) {
        return false;
    }
    // One frame per part; each states its size and carries its checksum.
    size_t offset = 0;
    std::vector<uint8_t> result;
    // Every frame's size is checked, not only the wanted one's. With partSizes {100, 200} and
    // wanted 1, frame 0 is checked and skipped, and frame 1 is decompressed into 200 bytes.
    for (size_t index = 0; index < partSizes.size(); ++index) {
        const uint8_t* frame = packed_.data() + offset;
        const size_t frameSize = ZSTD_findFrameCompressedSize(frame, packed_.size() - offset);
        if (ZSTD_isError(frameSize) ||
            ZSTD_getFrameContentSize(frame, frameSize) != partSizes[index]) {
            return false;  // damaged, or not the page these sizes describe
        }
        if (index == wanted) {
            result.resize(partSizes[index]);
            const size_t produced = ZSTD_decompress(result.data(), result.size(), frame, frameSize);
            if (ZSTD_isError(produced) || produced != result.size()) {
                return false;
            }
        }
        offset += frameSize;
    }
    // Bytes left after the last frame mean the data does not match the given parts.
    if (offset != packed_.size()) {
        return false;
    }
    pixels.swap(result);
    return true;
}

void PackedPixels::discard() {
    releaseBuffer(packed_);
    removeParkedFile();
    packedSize_ = 0;
}

void PackedPixels::removeParkedFile() {
    if (path_.empty()) {
        return;
    }
    if (::unlink(path_.c_str()) == 0) {
        Logger::instance().debug("Removed parked page file %s", path_.c_str());
    } else if (errno != ENOENT) {
        Logger::instance().error("Could not remove parked page file %s: %s", path_.c_str(),
                                 std::strerror(errno));
    }
    // The path is forgotten even if unlink failed, so it is never tried again.
    path_.clear();
}
