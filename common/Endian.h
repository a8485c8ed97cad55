#pragma once

#include <cstdint>

// Byte order of multi-byte fields; the filter runs on little-endian hosts.
class Endian {
  public:
    static bool isLittleEndian() { return true; }
    static bool isBigEndian() { return false; }
    static unsigned short swap(unsigned short value) {
        return static_cast<unsigned short>((value >> 8) | (value << 8));
    }
    static unsigned int swap(unsigned int value) { return __builtin_bswap32(value); }
};
