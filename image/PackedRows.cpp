// A page's rows kept compressed band by band.

#include "image/PackedRows.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>

#include "common/Logger.h"

namespace {

// The fastest level: most of a page is white, which every level packs
// alike, and the rows are unpacked again within the same page.
constexpr int kCompressionLevel = 1;

}  // namespace

void PackedRows::CompressFree::operator()(ZSTD_CCtx_s* context) const {
    ZSTD_freeCCtx(context);
}

void PackedRows::DecompressFree::operator()(ZSTD_DCtx_s* context) const {
    ZSTD_freeDCtx(context);
}

PackedRows::PackedRows() : compressor_(ZSTD_createCCtx()), decompressor_(ZSTD_createDCtx()) {}

PackedRows::~PackedRows() = default;

void PackedRows::start(int rowBytes, int rows) {
    rowBytes_ = rowBytes > 0 ? rowBytes : 0;
    rowCount_ = 0;
    band_.resize(static_cast<size_t>(rowBytes_) * kBandRows);
    bandInBuffer_ = -1;
    packed_.clear();
    bandEnds_.clear();
    // Room for the page as it is: only address space until it is written,
    // and the store then never moves (nor touches new memory) as it grows.
    packed_.reserve(static_cast<size_t>(rowBytes_) * static_cast<size_t>(rows > 0 ? rows : 0));
}

bool PackedRows::add(const uint8_t* row) {
    const size_t inBand = static_cast<size_t>(rowCount_ % kBandRows);
    std::memcpy(band_.data() + inBand * rowBytes_, row, static_cast<size_t>(rowBytes_));
    ++rowCount_;
    return rowCount_ % kBandRows != 0 || packBand();
}

bool PackedRows::finish() {
    return rowCount_ % kBandRows == 0 || packBand();
}

bool PackedRows::packBand() {
    const int rows = rowCount_ % kBandRows == 0 ? kBandRows : rowCount_ % kBandRows;
    const size_t size = static_cast<size_t>(rows) * static_cast<size_t>(rowBytes_);
    if (!compressor_) {
        Logger::instance().error("Could not compress rows of the page: no codec");
        return false;
    }
    // Packed into a buffer of its own first: appending only the packed bytes
    // lets the page's store grow by doubling, not by a band's worth a band.
    scratch_.resize(ZSTD_compressBound(size));
    const size_t packedSize = ZSTD_compressCCtx(compressor_.get(), scratch_.data(), scratch_.size(),
                                                band_.data(), size, kCompressionLevel);
    if (ZSTD_isError(packedSize)) {
        Logger::instance().error("Could not compress rows of the page: %s",
                                 ZSTD_getErrorName(packedSize));
        return false;
    }
    packed_.insert(packed_.end(), scratch_.begin(), scratch_.begin() + packedSize);
    bandEnds_.push_back(packed_.size());
    return true;
}

const uint8_t* PackedRows::row(int y) {
    const int band = y / kBandRows;
    if (y < 0 || y >= rowCount_ || static_cast<size_t>(band) >= bandEnds_.size()) {
        Logger::instance().error("Row %d of a page of %d rows is not held", y, rowCount_);
        return nullptr;
    }
    if (band != bandInBuffer_) {
        const size_t begin = band == 0 ? 0 : bandEnds_[static_cast<size_t>(band) - 1];
        const int rows = std::min(kBandRows, rowCount_ - band * kBandRows);
        const size_t size = static_cast<size_t>(rows) * static_cast<size_t>(rowBytes_);
        const size_t unpacked =
            decompressor_ ? ZSTD_decompressDCtx(decompressor_.get(), band_.data(), size,
                                                packed_.data() + begin, bandEnds_[band] - begin)
                          : 0;
        if (ZSTD_isError(unpacked) || unpacked != size) {
            Logger::instance().error("Could not unpack rows %d to %d of the page", band * kBandRows,
                                     band * kBandRows + rows - 1);
            bandInBuffer_ = -1;
            return nullptr;
        }
        bandInBuffer_ = band;
    }
    return band_.data() + static_cast<size_t>(y % kBandRows) * static_cast<size_t>(rowBytes_);
}
