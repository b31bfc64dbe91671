// Loads and stores of little-endian values at any address.
//
// Engine buffers come from the memory manager 9 bytes past an allocation, and
// records, page headers and keys pack their fields without padding, so no
// multi-byte field is aligned. Every multi-byte access therefore goes through
// memcpy, which compiles to a plain load or store on x86 and is defined
// behaviour everywhere.
#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace qel {

template <typename T>
concept ByteIoValue = std::is_arithmetic_v<T> && !std::is_same_v<T, bool>;

template <ByteIoValue T>
inline T LoadLE(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1) {
    auto* b = reinterpret_cast<unsigned char*>(&v);
    for (size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(b[i], b[sizeof(T) - 1 - i]);
  }
  return v;
}

template <ByteIoValue T>
inline void StoreLE(void* p, T v) {
  if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1) {
    auto* b = reinterpret_cast<unsigned char*>(&v);
    for (size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(b[i], b[sizeof(T) - 1 - i]);
  }
  std::memcpy(p, &v, sizeof v);
}

}  // namespace qel
