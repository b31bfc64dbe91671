// Tests of TQELBitsArray and TQELRecordBitmap: rank, select and the
// neighbour searches against a plain vector of bools, growth, the persisted
// form and the bitmap's staleness.
#include "engine/core/values/bits_array.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/codec/qel_exception.h"
#include "engine/codec/qel_stream.h"
#include "engine/core/values/record_bitmap.h"

namespace qel {
namespace {

// Every query answered from the reference vector.
void ExpectAgrees(const TQELBitsArray& bits, const std::vector<bool>& ref) {
  ASSERT_EQ(bits.Size(), static_cast<int64_t>(ref.size()));
  int64_t count = 0;
  std::vector<int64_t> set;
  for (size_t i = 0; i < ref.size(); ++i) {
    // Rank(i) is checked before ref[i] is counted, so the rank must leave out position i itself.
    ASSERT_EQ(bits.Rank(static_cast<int64_t>(i)), count) << "rank at " << i;
    ASSERT_EQ(bits.Bit(static_cast<int64_t>(i)), ref[i]) << i;
    if (ref[i]) {
      ++count;
      set.push_back(static_cast<int64_t>(i));
    }
  }
  ASSERT_EQ(bits.Count(), count);
  for (size_t k = 0; k < set.size(); ++k) {
    // Select numbers the set bits from 1, hence k + 1.
    ASSERT_EQ(bits.Select(static_cast<int64_t>(k + 1)), set[k]) << "select " << k + 1;
  }
  EXPECT_EQ(bits.Select(0), -1);
  EXPECT_EQ(bits.Select(count + 1), -1);
  // p runs from -1, which makes NextSet search from the start, to Size(), which makes PriorSet
  // search from the end.
  for (int64_t p = -1; p <= static_cast<int64_t>(ref.size()); ++p) {
    int64_t next = -1;
    for (int64_t i = p + 1; i < static_cast<int64_t>(ref.size()); ++i) {
      if (ref[i]) {
        next = i;
        break;
      }
    }
    int64_t prior = -1;
    // The reference clamps p to the size in the same way PriorSet does.
    for (int64_t i = std::min<int64_t>(p, ref.size()) - 1; i >= 0; --i) {
      if (ref[i]) {
        prior = i;
        break;
      }
    }
    ASSERT_EQ(bits.NextSet(p), next) << "next after " << p;
    ASSERT_EQ(bits.PriorSet(p), prior) << "prior before " << p;
  }
}

TEST(BitsArrayTest, RandomContentAgreesWithReference) {
  // The three densities give sparse, mixed and nearly full words.
  for (double density : {0.01, 0.3, 0.97}) {
    std::mt19937 rng(17);
    std::bernoulli_distribution coin(density);
    TQELBitsArray bits;
    // 3000 bits make 47 words, the last with 56 bits in use, and 6 count blocks, the last of them
    // partial.
    std::vector<bool> ref(3000);
    // The size is set first, because clearing a bit beyond the end does not grow the array.
    bits.SetSize(3000);
    for (size_t i = 0; i < ref.size(); ++i) {
      ref[i] = coin(rng);
      bits.SetBitTo(static_cast<int64_t>(i), ref[i]);
    }
    ExpectAgrees(bits, ref);
    // Changes after queries must be seen by the next query.
    for (int i = 0; i < 200; ++i) {
      size_t p = rng() % ref.size();
      ref[p] = !ref[p];
      bits.SetBitTo(static_cast<int64_t>(p), ref[p]);
    }
    ExpectAgrees(bits, ref);
  }
}

TEST(BitsArrayTest, SettingBeyondTheEndGrowsAndCuttingForgets) {
  TQELBitsArray bits;
  // Setting bit 130 on an empty array grows it to 131 bits in three words.
  bits.SetBit(130);
  EXPECT_EQ(bits.Size(), 131);
  EXPECT_EQ(bits.First(), 130);
  bits.ClearBit(5000);  // beyond the end: already clear
  EXPECT_EQ(bits.Size(), 131);
  bits.SetBit(70);
  // Cutting to 100 bits drops word 2, which holds bit 130, and keeps bit 70 in word 1.
  bits.SetSize(100);
  EXPECT_EQ(bits.Count(), 1);
  bits.SetSize(200);  // the cut bit 130 must not come back
  EXPECT_FALSE(bits.Bit(130));
  EXPECT_EQ(bits.Last(), 70);
}

TEST(BitsArrayTest, SetAllAndClearAll) {
  TQELBitsArray bits;
  bits.SetAll(77);
  // 77 bits span two words; a count of 77 shows that the padding bits were cleared.
  EXPECT_EQ(bits.Count(), 77);
  EXPECT_EQ(bits.Last(), 76);
  EXPECT_EQ(bits.Select(77), 76);
  bits.ClearAll();
  EXPECT_EQ(bits.Count(), 0);
  // ClearAll keeps the size.
  EXPECT_EQ(bits.Size(), 77);
  EXPECT_EQ(bits.First(), -1);
}

TEST(BitsArrayTest, PersistedFormRoundTripsAndShortReadRaisesTheCallersCode) {
  TQELBitsArray bits;
  bits.SetSize(20);
  bits.SetBit(0);
  bits.SetBit(9);
  bits.SetBit(19);
  TQELMemoryStream stream;
  bits.SaveToStream(stream, 777);
  // 4 bytes of count plus ceil(20 / 8) = 3 data bytes.
  ASSERT_EQ(stream.Size(), 4 + 3);
  const uint8_t* m = stream.Memory();
  EXPECT_EQ(m[0], 20);
  // Bit 0 gives 0x01, bit 9 is bit 1 of the second data byte (0x02) and bit 19 is bit 3 of the
  // third (0x08).
  EXPECT_EQ(m[4], 0x01);
  EXPECT_EQ(m[5], 0x02);
  EXPECT_EQ(m[6], 0x08);

  stream.SetPosition(0);
  TQELBitsArray loaded;
  loaded.LoadFromStream(stream, 778);
  EXPECT_EQ(loaded.Size(), 20);
  EXPECT_EQ(loaded.Count(), 3);
  EXPECT_TRUE(loaded.Bit(19));

  // With 5 bytes left, the count reads whole but only 1 of 3 data bytes remains, so the load must
  // raise with the caller's code 778.
  stream.SetSize(5);
  stream.SetPosition(0);
  try {
    loaded.LoadFromStream(stream, 778);
    FAIL() << "a short stream must not load";
  } catch (const EQELException& e) {
    EXPECT_EQ(e.NativeError(), 778);
  }
}

TEST(RecordBitmapTest, StalenessFollowsTheTableState) {
  TQELRecordBitmap bitmap;
  EXPECT_FALSE(bitmap.InUse());
  EXPECT_TRUE(bitmap.IsStale(0));
  bitmap.Reset(7, true);
  bitmap.Bits().SetBit(3);
  bitmap.SetComplete(true);
  // The staleness check passes only for the value given to Reset.
  EXPECT_FALSE(bitmap.IsStale(7));
  EXPECT_TRUE(bitmap.IsStale(8));
  EXPECT_TRUE(bitmap.IndexPositions());
  // A second Reset clears both the complete flag and the bits.
  bitmap.Reset(8, false);
  EXPECT_FALSE(bitmap.Complete());
  EXPECT_EQ(bitmap.Bits().Count(), 0);
  bitmap.Invalidate();
  EXPECT_FALSE(bitmap.InUse());
}

}  // namespace
}  // namespace qel
