#ifndef IA_ENUM_H
#define IA_ENUM_H

// Enumeration fields of the records a host fills (and enumeration
// arguments). A C host may store any value in their 32 bits, while C++ code
// must not read a value outside an enumeration's range as that enumeration.
// Such a field is read as the integer it holds and compared with the
// enumeration's values; no other value is ever used as the enumeration.

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "ia_base_type.h"

namespace ia {

// The integer an enumeration field holds, read without loading it as the
// enumeration.
template <typename E> uint32_t enum_value(const E &field) {
    static_assert(std::is_enum<E>::value && sizeof(E) == sizeof(uint32_t), "a 32-bit enumeration");
    uint32_t v;
    std::memcpy(&v, &field, sizeof v);
    return v;
}

inline uint32_t color_space(const IA_IMAGE_INFO_ST &img) { return enum_value(img.colorSpace); }

}  // namespace ia

#endif
