// Page-number keys: their sizes and the signed order of their numbers.
#include "engine/index/btree/page_key_ref.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>

#include "engine/codec/byte_io.h"

namespace qel {
namespace {

// Checks the page-number key format: one 4-byte integer column with 2-byte references, zero-filled
// new keys, and comparisons that follow the signed value of the little-endian page number rather
// than its bytes or its reference. KeyOf builds the 4-byte key each case compares. Record-ID
// ordering is checked here too: six-byte IDs compare by signed number and then unsigned slot, and
// any other size compares as unsigned bytes.
std::array<uint8_t, 4> KeyOf(int32_t page_no) {
  std::array<uint8_t, 4> key{};
  StoreLE<int32_t>(key.data(), page_no);
  return key;
}

// The format is complete as constructed: no column setup is needed before the sizes and the single
// descriptor can be read.
TEST(PageKeyRefTest, OneFourByteIntegerColumnWithTwoByteReferences) {
  TQELPageKeyRef format;
  EXPECT_EQ(format.KeySize, 4);
  EXPECT_EQ(format.FullKeySize, 4);
  EXPECT_EQ(format.RefSize, 2);
  EXPECT_EQ(format.ComparedColumns, 1);
  ASSERT_EQ(format.ColumnCount(), 1);
  EXPECT_EQ(format.Columns[0].StorageType, bftInteger);
  EXPECT_EQ(format.Columns[0].KeyOffset, 0);
  EXPECT_EQ(format.Columns[0].KeyPartSize, 4);
  EXPECT_EQ(format.Columns[0].FullKeyPartSize, 4);

  // Fresh key buffers are sized from KeySize and FullKeySize, both 4, and start zero-filled.
  EngineBuffer key = format.NewKey();
  ASSERT_EQ(key.size(), 4);
  EngineBuffer full_key = format.NewFullKey();
  ASSERT_EQ(full_key.size(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(key.data()[i], 0);
    EXPECT_EQ(full_key.data()[i], 0);
  }
}

TEST(PageKeyRefTest, KeysCompareAsSignedNumbers) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  struct Case {
    int32_t a;
    int32_t b;
    int32_t expected;
  };
  // Each case gives the expected sign for a against b, with -1, 0 and 1 as the only results. The
  // same table is run through every comparison entry point.
  const Case cases[] = {
      {5, 5, 0},       {4, 5, -1},      {5, 4, 1},
      {-1, 0, -1},                    // the "no page" number orders before page 0
      {0, -1, 1},      {1, 256, -1},  // byte order would put 256 (00 01 00 00) first
      {256, 1, 1},     {255, 256, -1},  {kMin, kMax, -1},  // unsigned order would put kMin last
      {kMax, kMin, 1}, {kMin, kMin, 0}, {-2, -1, -1},
  };
  TQELPageKeyRef format;
  // The references hold 9 and 1 as little-endian 16-bit values. They differ on purpose, so an
  // equal pair such as {5, 5} would come out nonzero if references took part.
  const std::array<uint8_t, 2> ref1 = {9, 0};
  const std::array<uint8_t, 2> ref2 = {1, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
    const auto a = KeyOf(c.a);
    const auto b = KeyOf(c.b);
    EXPECT_EQ(format.CompareKeys(a.data(), b.data(), nullptr, nullptr, 0, true), c.expected);
    // The flag has no effect on page keys: both settings give the same result.
    EXPECT_EQ(format.CompareKeys(a.data(), b.data(), nullptr, nullptr, 0, false), c.expected);
    // References never decide: page numbers are unique in one index.
    EXPECT_EQ(format.CompareKeys(a.data(), b.data(), ref2.data(), ref1.data(), 0, true),
              c.expected);
    // Full keys are the same 4 bytes here, so they order the same way.
    EXPECT_EQ(format.CompareFullKeys(a.data(), b.data()), c.expected);
  }
}

// The first descriptor is marked (FieldNo 3) before resizing, so the test can show that growing
// keeps it. A shrink to zero follows.
TEST(PageKeyRefTest, SetColumnCountResizesTheDescriptorsKeepingLeadingOnes) {
  TQELPageKeyRef format;
  format.Columns[0].FieldNo = 3;
  format.SetColumnCount(2);
  ASSERT_EQ(format.ColumnCount(), 2);
  EXPECT_EQ(format.Columns[0].FieldNo, 3);
  EXPECT_EQ(format.Columns[0].StorageType, bftInteger);
  // An added descriptor starts as bftUnknown with a zero-sized key part.
  EXPECT_EQ(format.Columns[1].StorageType, bftUnknown);
  EXPECT_EQ(format.Columns[1].KeyPartSize, 0);
  format.SetColumnCount(0);
  EXPECT_EQ(format.ColumnCount(), 0);
}

// Bytes 0..3 hold the signed number and bytes 4..5 the unsigned slot, both little-endian. Each
// case is also run swapped, which must give the opposite sign.
TEST(RecordIDOrderTest, SixByteIDsOrderBySignedNumberThenUnsignedSlot) {
  struct Case {
    int32_t a_no;
    uint16_t a_slot;
    int32_t b_no;
    uint16_t b_slot;
    int32_t expected;
  };
  // {0x100, 0, 0x1, 0xFFFF} gives 1 because the number 256 beats 1. Byte order would decide on the
  // first byte, 00 against 01, and give the opposite result.
  const Case cases[] = {
      {1, 0, 2, 0, -1}, {-1, 0, 1, 0, -1},          {5, 0xFFFF, 5, 1, 1},
      {5, 3, 5, 3, 0},  {0x100, 0, 0x1, 0xFFFF, 1},
  };
  for (const Case& c : cases) {
    uint8_t a[6], b[6];
    StoreLE<int32_t>(a, c.a_no);
    StoreLE<uint16_t>(a + 4, c.a_slot);
    StoreLE<int32_t>(b, c.b_no);
    StoreLE<uint16_t>(b + 4, c.b_slot);
    EXPECT_EQ(CompareRecordIDs(a, b, 6), c.expected) << c.a_no << "/" << c.a_slot;
    EXPECT_EQ(CompareRecordIDs(b, a, 6), -c.expected) << c.a_no << "/" << c.a_slot;
  }
}

TEST(RecordIDOrderTest, OtherSizesCompareUnsignedBytes) {
  // At 2 bytes the first byte decides: 0x01 against 0x02 gives -1, even though the second byte is
  // 0xFF against 0x00.
  const uint8_t a[2] = {0x01, 0xFF};
  const uint8_t b[2] = {0x02, 0x00};
  EXPECT_EQ(CompareRecordIDs(a, b, 2), -1);
  EXPECT_EQ(CompareRecordIDs(b, a, 2), 1);
  EXPECT_EQ(CompareRecordIDs(a, a, 2), 0);
}

}  // namespace
}  // namespace qel
