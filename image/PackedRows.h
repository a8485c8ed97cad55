#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct ZSTD_CCtx_s;
struct ZSTD_DCtx_s;

// The rows of one page, compressed in bands of kBandRows rows as they are
// added and handed out again one at a time, unpacking one band at a time.
// A text page held this way costs about a fiftieth of its raw size, so a
// poster's pieces can be cut from it beside the buffer of one piece. The
// memory is kept from page to page.
class PackedRows {
  public:
    static constexpr int kBandRows = 32;

    PackedRows();
    ~PackedRows();
    PackedRows(const PackedRows&) = delete;
    PackedRows& operator=(const PackedRows&) = delete;

    // Starts a page of `rows` rows of rowBytes bytes.
    void start(int rowBytes, int rows);
    // Adds the page's next row; false, logged, when it cannot be packed.
    bool add(const uint8_t* row);
    // Packs the rows added since the last full band; false, logged, when
    // they cannot be packed.
    bool finish();

    int rowCount() const { return rowCount_; }
    // Row y of the page (below rowCount, after finish); nullptr, logged,
    // when its band cannot be unpacked.
    const uint8_t* row(int y);

  private:
    struct CompressFree {
        void operator()(ZSTD_CCtx_s* context) const;
    };
    struct DecompressFree {
        void operator()(ZSTD_DCtx_s* context) const;
    };

    bool packBand();

    int rowBytes_ = 0;
    int rowCount_ = 0;
    // The band being filled, or the band unpacked last.
    std::vector<uint8_t> band_;
    int bandInBuffer_ = -1;
    // The packed bands one after the other; band b ends at bandEnds_[b].
    std::vector<uint8_t> packed_;
    std::vector<uint8_t> scratch_;  // one band as the codec packs it
    std::vector<size_t> bandEnds_;
    std::unique_ptr<ZSTD_CCtx_s, CompressFree> compressor_;
    std::unique_ptr<ZSTD_DCtx_s, DecompressFree> decompressor_;
};
