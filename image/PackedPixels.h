#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The pixel data of one collected page, Zstandard-compressed, either in
// memory or parked in a private file in tempDir(). A parked file belongs to
// this object alone: it is removed when the page is read back, discarded or
// destroyed, so nothing of the user's document stays on disk.
//
// The file holds one Zstandard frame per part, each with its content size
// and checksum; nothing outside the filter reads it.
class PackedPixels {
  public:
    PackedPixels() = default;
    ~PackedPixels();
    PackedPixels(PackedPixels&& other) noexcept;
    PackedPixels& operator=(PackedPixels&& other) noexcept;
    PackedPixels(const PackedPixels&) = delete;
    PackedPixels& operator=(const PackedPixels&) = delete;

    // Compresses size bytes of pixel data, replacing anything held before;
    // false, with a warning, when the codec fails (nothing is held then).
    bool pack(const uint8_t* pixels, size_t size);
    // Adds what `other` holds in memory as a further part after this one's,
    // so each page has one file at most; false, leaving both as they were,
    // when either is parked or empty.
    bool append(PackedPixels&& other);
    // Moves the compressed bytes to a fresh private file and releases their
    // memory; false, with a warning, when the file cannot be created or
    // written (the bytes then stay in memory and no file is left).
    bool park();
    // Decompresses exactly size bytes into pixels, reading a parked file
    // back first; false, with a warning, when the data is lost, damaged or of
    // another size. Either way the object is empty afterwards.
    bool unpack(std::vector<uint8_t>& pixels, size_t size) { return unpack(pixels, {size}, 0); }
    // The same for one of several parts packed together, given the sizes of
    // all of them; the other parts are not decoded.
    bool unpack(std::vector<uint8_t>& pixels, const std::vector<size_t>& partSizes, size_t wanted);
    // Releases the compressed bytes and removes the parked file.
    void discard();

    bool holdsPage() const { return !packed_.empty() || isParked(); }
    bool isParked() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    // Compressed bytes held in memory (0 once parked).
    size_t bytesInMemory() const { return packed_.size(); }
    // Compressed size, in memory or on disk.
    size_t packedSize() const { return packedSize_; }

  private:
    bool readParkedFile();
    bool decode(std::vector<uint8_t>& pixels, const std::vector<size_t>& partSizes,
                size_t wanted) const;
    void removeParkedFile();

    std::vector<uint8_t> packed_;
    std::string path_;
    size_t packedSize_ = 0;
};
