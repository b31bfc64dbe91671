/*
 * Checks TQELRecordLayout on a nine-field layout with three BLOB-like fields: the offsets and
 * sizes the constructor computes, the bit positions the NULL bitmap helpers use, a round trip from
 * stored form to buffer form and back, and which bytes SameRecord ignores. The conversion and
 * comparison tests take every position from the layout's accessors, so they follow the computed
 * offsets rather than fixed numbers.
 */
#include "engine/core/values/record_layout.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/codec/engine_buffer.h"

namespace qel {
namespace {

// Nine fields, so the bitmap takes two bytes; three BLOB-like slots.
TQELRecordLayout MakeLayout() {
  return TQELRecordLayout({{bftInteger, 0},
                           {bftString, 5},
                           {bftBlob, 0},
                           {bftSmallint, 0},
                           {bftMemo, 0},
                           {bftWideChar, 2},
                           {bftWideMemo, 0},
                           {bftByte, 0},
                           {bftDateTime, 0}});
}

TEST(RecordLayoutTest, OffsetsPackFieldsAfterTheBitmap) {
  TQELRecordLayout layout = MakeLayout();
  EXPECT_EQ(layout.NullBitmapSize(), 2);
  // Each offset is the previous one plus that field's size: INTEGER 4, STRING of 5 takes 6, each
  // BLOB-like slot 10 in the buffer but 6 stored, SMALLINT 2, WIDECHAR of 2 takes 6, BYTE 1 and
  // DATETIME 8. The three slots make the buffer 12 bytes longer than the stored record (59 against
  // 47).
  const int32_t buffer_offsets[] = {2, 6, 12, 22, 24, 34, 40, 50, 51};
  const int32_t stored_offsets[] = {2, 6, 12, 18, 20, 26, 32, 38, 39};
  for (int32_t i = 0; i < 9; ++i) {
    EXPECT_EQ(layout.BufferOffset(i), buffer_offsets[i]) << i;
    EXPECT_EQ(layout.StoredOffset(i), stored_offsets[i]) << i;
  }
  EXPECT_EQ(layout.BufferSize(), 59);
  EXPECT_EQ(layout.StoredSize(), 47);
  EXPECT_EQ(layout.StoredFieldSize(2), 6);
  EXPECT_EQ(layout.BufferFieldSize(2), 10);
  // The bitmap size rounds up to whole bytes: 0 fields need none, 8 fit in one, 17 need three.
  EXPECT_EQ(TQELRecordLayout::NullBitmapSizeFor(0), 0);
  EXPECT_EQ(TQELRecordLayout::NullBitmapSizeFor(8), 1);
  EXPECT_EQ(TQELRecordLayout::NullBitmapSizeFor(17), 3);
}

TEST(RecordLayoutTest, NullBitsFollowFieldNumbers) {
  uint8_t bitmap[2] = {0, 0};
  TQELRecordLayout::SetFieldNull(bitmap, 0, true);
  TQELRecordLayout::SetFieldNull(bitmap, 8, true);
  TQELRecordLayout::SetFieldNull(bitmap, 3, true);
  // Fields 0 and 3 are bits 0 and 3 of byte 0 (0x01 | 0x08 = 0x09); field 8 is bit 0 of byte 1.
  EXPECT_EQ(bitmap[0], 0x09);
  EXPECT_EQ(bitmap[1], 0x01);
  TQELRecordLayout::SetFieldNull(bitmap, 3, false);
  EXPECT_EQ(bitmap[0], 0x01);
  EXPECT_TRUE(TQELRecordLayout::IsFieldNull(bitmap, 8));
  EXPECT_FALSE(TQELRecordLayout::IsFieldNull(bitmap, 7));
}

TEST(RecordLayoutTest, StoredAndBufferFormsConvertBothWays) {
  TQELRecordLayout layout = MakeLayout();
  EngineBuffer stored(layout.StoredSize());
  // Every stored byte holds a distinct value (1 to 47), so any byte copied to the wrong place
  // would show.
  for (int32_t i = 0; i < layout.StoredSize(); ++i) stored.data()[i] = static_cast<uint8_t>(i + 1);
  EngineBuffer buffer(layout.BufferSize());
  // The 0xEE fill proves that StoredToBuffer clears the buffer; otherwise the cache handle bytes
  // checked below would still read 0xEE.
  std::memset(buffer.data(), 0xEE, layout.BufferSize());
  layout.StoredToBuffer(stored.data(), buffer.data());
  EXPECT_EQ(std::memcmp(buffer.data(), stored.data(), 2), 0);
  for (int32_t i = 0; i < layout.FieldCount(); ++i) {
    EXPECT_EQ(std::memcmp(buffer.data() + layout.BufferOffset(i),
                          stored.data() + layout.StoredOffset(i), layout.StoredFieldSize(i)),
              0)
        << i;
  }
  // The cache handles of the three BLOB slots stay empty.
  for (int32_t i : {2, 4, 6}) {
    // Bytes 6 to 9 of each 10-byte slot are the u32 cache handle.
    for (int32_t k = 6; k < 10; ++k) EXPECT_EQ(buffer.data()[layout.BufferOffset(i) + k], 0) << i;
  }
  // A handle byte set to nonzero must be dropped by BufferToStored, or the round trip below would
  // not match.
  buffer.data()[layout.BufferOffset(4) + 7] = 0x55;  // a loaded BLOB
  EngineBuffer back(layout.StoredSize());
  layout.BufferToStored(buffer.data(), back.data());
  EXPECT_EQ(std::memcmp(back.data(), stored.data(), layout.StoredSize()), 0);
}

TEST(RecordLayoutTest, SameRecordIgnoresOnlyCacheHandles) {
  TQELRecordLayout layout = MakeLayout();
  EngineBuffer a(layout.BufferSize()), b(layout.BufferSize());
  for (int32_t i = 0; i < layout.BufferSize(); ++i)
    a.data()[i] = b.data()[i] = static_cast<uint8_t>(i);
  EXPECT_TRUE(layout.SameRecord(a.data(), b.data()));
  // Slot byte 8 lies inside the cache handle (bytes 6 to 9), so changing it keeps the records
  // equal.
  b.data()[layout.BufferOffset(2) + 8] ^= 1;  // cache handle
  EXPECT_TRUE(layout.SameRecord(a.data(), b.data()));
  struct Change {
    int32_t offset;
  };
  // The changed bytes are the second bitmap byte, the last byte of a stored BLOB reference (slot
  // byte 5), the last byte of the DATETIME and so of the record (51 + 7 = 58), and the first value
  // byte.
  for (Change c : {Change{1}, Change{layout.BufferOffset(2) + 5},
                   Change{layout.BufferOffset(8) + 7}, Change{layout.BufferOffset(0)}}) {
    EngineBuffer d(layout.BufferSize());
    std::memcpy(d.data(), a.data(), layout.BufferSize());
    d.data()[c.offset] ^= 0x80;
    EXPECT_FALSE(layout.SameRecord(a.data(), d.data())) << c.offset;
  }
}

}  // namespace
}  // namespace qel
