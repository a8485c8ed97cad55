#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Compresses one band bitmap at a time into a complete JBIG1 bi-level image
// entity (BIE). The output lives in a buffer the encoder owns: it starts at
// 1024 bytes, only ever doubles, and is reused by every later band, so a page
// allocates no more than its largest band needs.
//
// Bitmaps follow JBIG-KIT: one bit per pixel, 1 = black, the most significant
// bit is the leftmost pixel, rows top to bottom.
class JbigEncoder {
  public:
    static constexpr std::size_t kInitialBufferSize = 1024;
    static constexpr int kLinesPerStripe = 128;

    JbigEncoder();
    ~JbigEncoder();

    JbigEncoder(const JbigEncoder&) = delete;
    JbigEncoder& operator=(const JbigEncoder&) = delete;

    // Encodes `height` rows of `width` pixels, each row `bytesPerLine` bytes
    // apart. On success outData points at the BIE in the encoder's buffer and
    // outLength holds its size; the pointer stays valid until the next encode
    // or the encoder's destruction. On failure (bad geometry, no memory for
    // the output) outLength is 0 and the result is false.
    bool encode(unsigned char const* bitmap, int const& width, int const& height,
                int const& bytesPerLine, unsigned char*& outData, unsigned long& outLength);

    // Output callback for JBIG-KIT; `file` is the encoder being run.
    static void dataOut(unsigned char* start, std::size_t length, void* file);

    // Current size of the output buffer (not the length of the last BIE).
    std::size_t bufferSize() const { return buffer.size(); }

  private:
    void append(unsigned char const* start, std::size_t length);

    std::vector<unsigned char> buffer;
    std::uint64_t dataLength = 0;
    // Tightly packed copy of the rows when the caller's stride is wider.
    std::vector<unsigned char> packedRows;
    bool outputFailed = false;
};
