// Helpers of the engine core tests: values in their record representation,
// built byte by byte, and the fixed C-locale formats every test expects.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/codec/byte_io.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/values/extended_float.h"
#include "platform/text/format_settings.h"

namespace qel::test {

using Bytes = std::vector<uint8_t>;

template <typename T>
Bytes LE(T v) {
  Bytes b(sizeof(T));
  StoreLE<T>(b.data(), v);
  return b;
}
inline Bytes Ext(long double v) {
  Bytes b(kExtendedSize);
  StoreExtended(b.data(), v);
  return b;
}
inline Bytes Text(std::string_view s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}
inline Bytes Raw(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline Bytes Wide(std::u16string_view s, bool terminator = true) {
  Bytes b;
  for (char16_t c : s) {
    b.push_back(static_cast<uint8_t>(c & 0xFF));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  if (terminator) b.insert(b.end(), {0, 0});
  return b;
}
inline Bytes DT(int32_t day, int32_t ms) {
  Bytes b = LE<int32_t>(day);
  Bytes m = LE<int32_t>(ms);
  b.insert(b.end(), m.begin(), m.end());
  return b;
}

// Runs `f` and returns the native code of the EQELException it raises, 0
// when it raises nothing.
template <typename F>
int32_t CodeOf(F&& f) {
  try {
    f();
  } catch (const EQELException& e) {
    return e.NativeError();
  }
  return 0;
}

// Every test of the engine core runs with the C/POSIX locale's formats.
class CLocaleTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetFormatSettings(platform::TFormatSettings::CLocale()); }
};

}  // namespace qel::test
