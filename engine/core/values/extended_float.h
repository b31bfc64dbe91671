// The 10-byte x87 extended-precision value of EXTENDED fields.
//
// On x86-64 the compiler's long double is that format, padded to 16 bytes in
// memory; record fields hold only the 10 significant bytes, at any address.
#pragma once

#include <cstring>
#include <limits>

namespace qel {

static_assert(std::numeric_limits<long double>::digits == 64 && sizeof(long double) >= 10,
              "EXTENDED values need the x87 80-bit long double");

inline constexpr int kExtendedSize = 10;

inline long double LoadExtended(const void* p) {
  long double v = 0;
  std::memcpy(&v, p, kExtendedSize);
  return v;
}

inline void StoreExtended(void* p, long double v) { std::memcpy(p, &v, kExtendedSize); }

}  // namespace qel
