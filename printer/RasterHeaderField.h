#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

// The enumerated fields of a CUPS raster page header (colour space, colour
// order, orientation, ...) hold whatever number the stream carries, not only
// the enumerators of their types. Loading such a field as its enumeration is
// undefined for other numbers, so the driver reads them as plain numbers.
template <typename Field>
uint32_t rasterHeaderNumber(const Field& field) {
    static_assert(std::is_enum<Field>::value && sizeof(Field) == sizeof(uint32_t),
                  "a 32-bit enumerated header field");
    uint32_t number = 0;
    std::memcpy(&number, &field, sizeof number);
    return number;
}
