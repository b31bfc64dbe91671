// The allocation bitmap of the in-process page managers.
#include "engine/storage/pages/page_bitmap.h"

#include <gtest/gtest.h>

#include <vector>

namespace qel {
namespace {

// Resize starts with all bits clear, so only the bits in `set` are on.
TQELPageBitmap WithBits(int32_t size, const std::vector<int32_t>& set) {
  TQELPageBitmap bitmap;
  bitmap.Resize(size);
  for (int32_t i : set) bitmap.Set(i);
  return bitmap;
}

TEST(PageBitmapTest, FirstClearFindsTheLowestFreeBit) {
  struct Case {
    int32_t size;
    std::vector<int32_t> set;
    int32_t from;
    int32_t expected;
  };
  std::vector<int32_t> first_twenty;
  for (int32_t i = 0; i < 20; ++i) first_twenty.push_back(i);
  // {24, 0-7 and 9} skips the full first byte in one step and stops at 8. {21, 0-19} skips two
  // full bytes and finds 20 in the partial third. {16, 0-14} ends at 15 because a byte that is not
  // 0xFF is scanned bit by bit.
  const Case cases[] = {
      {0, {}, 0, -1},
      {5, {}, 0, 0},
      {5, {0, 1, 2, 3, 4}, 0, -1},
      {20, {0, 1, 2, 4}, 0, 3},
      {20, first_twenty, 0, -1},
      {21, first_twenty, 0, 20},  // past two full bytes, in a partial one
      {24, {0, 1, 2, 3, 4, 5, 6, 7, 9}, 0, 8},
      {24, {}, 10, 10},
      {24, {10, 11}, 10, 12},
      {16, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, 0, 15},
  };
  for (const Case& c : cases) {
    TQELPageBitmap bitmap = WithBits(c.size, c.set);
    EXPECT_EQ(bitmap.FirstClear(c.from), c.expected) << c.size << " from " << c.from;
  }
}

TEST(PageBitmapTest, ABitClearedBelowTheScanPointIsFoundAgain) {
  TQELPageBitmap bitmap = WithBits(40, {});
  // Each FirstClear moves the hint to the bit it returns, so the scans run 0 to 39 and then give
  // -1.
  for (int32_t i = 0; i < 40; ++i) {
    ASSERT_EQ(bitmap.FirstClear(), i);
    bitmap.Set(i);
  }
  EXPECT_EQ(bitmap.FirstClear(), -1);
  // Clear lowers the hint to 3, so the next scan finds 3 and, once 3 is set, 17.
  bitmap.Clear(17);
  bitmap.Clear(3);
  EXPECT_EQ(bitmap.FirstClear(), 3);
  bitmap.Set(3);
  EXPECT_EQ(bitmap.FirstClear(), 17);
  bitmap.Set(17);
  bitmap.Resize(50);
  EXPECT_EQ(bitmap.FirstClear(), 40) << "new bits are clear";
  // Shrinking clamps the hint to 10, and every bit below 10 is set.
  bitmap.Resize(10);
  EXPECT_EQ(bitmap.FirstClear(), -1);
  bitmap.Clear(9);
  EXPECT_EQ(bitmap.FirstClear(), 9);
}

TEST(PageBitmapTest, CountsAndFindsTheHighestSetBit) {
  TQELPageBitmap bitmap = WithBits(30, {0, 7, 8, 29});
  EXPECT_EQ(bitmap.CountSet(), 4);
  EXPECT_EQ(bitmap.LastSet(30), 29);
  EXPECT_EQ(bitmap.LastSet(29), 8);
  EXPECT_EQ(bitmap.LastSet(8), 7);
  EXPECT_EQ(bitmap.LastSet(0), -1);
  // Byte 0 holds bits 0 and 7 (0x81) and byte 1 holds bit 8. Byte 3 holds bit 29 as its bit 29 -
  // 24 = 5, 0x20.
  EXPECT_EQ(bitmap.Bytes(), (std::vector<uint8_t>{0x81, 0x01, 0x00, 0x20}));
  EXPECT_TRUE(bitmap.Test(29));
  EXPECT_FALSE(bitmap.Test(30)) << "outside";
  EXPECT_FALSE(bitmap.Test(-1));
  // Resize masks byte 3 to its low 5 bits, so bit 29 is cleared in the bytes and stays clear when
  // the bitmap grows again.
  bitmap.Resize(29);
  EXPECT_EQ(bitmap.CountSet(), 3) << "a dropped bit is gone from the bytes too";
  bitmap.Resize(30);
  EXPECT_FALSE(bitmap.Test(29));
}

TEST(PageBitmapTest, AssignTakesOnlyBytesThatFitTheBitCount) {
  struct Case {
    std::vector<uint8_t> bytes;
    int32_t bits;
    bool accepted;
  };
  // {0x1F}, 4 sets bit 4 past the last bit. {0xFF, 0x00}, 8 and {0xFF}, 9 have the wrong byte
  // count, and -1 bits is refused.
  const Case cases[] = {
      {{}, 0, true},           {{0xFF}, 8, true},        {{0x0F}, 4, true},
      {{0x1F}, 4, false},      {{0xFF, 0x00}, 8, false}, {{0xFF}, 9, false},
      {{0xFF, 0x01}, 9, true}, {{}, -1, false},
  };
  for (const Case& c : cases) {
    TQELPageBitmap bitmap = WithBits(3, {1});
    EXPECT_EQ(bitmap.Assign(c.bytes, c.bits), c.accepted) << c.bits;
    if (c.accepted) {
      EXPECT_EQ(bitmap.Size(), c.bits);
      EXPECT_EQ(bitmap.Bytes(), c.bytes);
    } else {
      EXPECT_EQ(bitmap.Size(), 3) << "a refused assignment keeps the old bits";
      EXPECT_TRUE(bitmap.Test(1));
    }
  }
  TQELPageBitmap loaded;
  // Bit 9 is set and bit 8 is clear. Assign resets the hint to 0, so the full first byte is
  // skipped and 8 is found.
  ASSERT_TRUE(loaded.Assign({0xFF, 0x02}, 12));
  EXPECT_EQ(loaded.FirstClear(), 8) << "scans from the front after an assignment";
}

}  // namespace
}  // namespace qel
