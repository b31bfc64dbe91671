#include "engine/codec/engine_crc32.h"

#include <gtest/gtest.h>

#include <string>

namespace qel {
namespace {

TEST(EngineCrc32Test, KnownValues) {
  EXPECT_EQ(EngineCrc32("abc", 3), 0xCA6598D0u);
  EXPECT_EQ(EngineCrc32("", 0), 0u);
  // Not the zlib CRC (0x352441C2 for "abc"): no initial or final inversion.
  EXPECT_NE(EngineCrc32("abc", 3), 0x352441C2u);
}

TEST(EngineCrc32Test, ContinuesFromTheCallersValue) {
  const std::string text = "The quick brown fox jumps over the lazy dog";
  const uint32_t whole = EngineCrc32(text.data(), text.size());
  const uint32_t first = EngineCrc32(text.data(), 10);
  EXPECT_EQ(EngineCrc32(text.data() + 10, text.size() - 10, first), whole);
}

}  // namespace
}  // namespace qel
