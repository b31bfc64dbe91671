// Record pages: how many records a page holds, slot allocation through the
// bitmap, navigation over used slots and the codes of a full or empty page.
#include "engine/storage/tables/small_record_page.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/storage/pages/memory_page_manager.h"
#include "engine/storage/pages/pinned_page.h"
#include "testing/engine/storage_test_util.h"

namespace qel {
namespace {

using testing_util::CaughtFrom;

TEST(SmallRecordPageTest, RecordsPerPageCountsABitPerRecordAndARoundingByte) {
  struct Case {
    int32_t data_size;
    int32_t record_size;
    int32_t expected;
  };
  // Worked figures for D = 4056: 32440 / 9 = 3604 one-byte records with a 451-byte bitmap take
  // 4055 bytes. 32440 / 65 = 499 eight-byte records take 63 + 3992 = 4055. 32440 / 32441 = 0, so a
  // 4055-byte record does not fit. For D = 8152, 65208 / 801 = 81.
  const Case cases[] = {
      {4056, 100, 40}, {4056, 4054, 1}, {4056, 4055, 0}, {4056, 1, 3604},
      {8152, 100, 81}, {4056, 8, 499},  {4056, 0, 0},
  };
  for (const Case& c : cases) {
    const int32_t n = TQELSmallRecordPage::RecordsPerPageFor(c.data_size, c.record_size);
    EXPECT_EQ(n, c.expected) << c.data_size << "/" << c.record_size;
    if (n > 0) {
      EXPECT_LE(TQELSmallRecordPage::BitmapSizeFor(n) + n * c.record_size, c.data_size);
    }
  }
}

class RecordPageTest : public testing::Test {
 protected:
  // 100-byte records in 40 slots, which need a 5-byte bitmap.
  RecordPageTest()
      : pin_(manager_, manager_.AddPage(1, kTableRecordPage)), page_(pin_.get(), 100, 40) {}

  std::vector<uint8_t> Record(uint8_t fill) { return std::vector<uint8_t>(100, fill); }

  TQELMemoryPageManager manager_;
  TQELPinnedPage pin_;
  TQELSmallRecordPage page_;
};

TEST_F(RecordPageTest, SlotsFillFromTheLowestFreeAndTheBitmapRecordsThem) {
  EXPECT_EQ(page_.AddRecord(Record(1).data()), 0);
  EXPECT_EQ(page_.AddRecord(Record(2).data()), 1);
  EXPECT_EQ(page_.AddRecord(Record(3).data()), 2);
  pin_->Dirty = false;
  EXPECT_TRUE(page_.DeleteRecord(1));
  EXPECT_TRUE(pin_->Dirty);
  // After the delete, slots 0 and 2 are used and slot 1 is free: bits 0 and 2 of the first byte.
  EXPECT_EQ(pin_->Data()[0], 0b101);
  EXPECT_EQ(page_.AddRecord(Record(4).data()), 1);
  std::vector<uint8_t> out(100);
  ASSERT_TRUE(page_.ReadRecord(1, out.data()));
  EXPECT_EQ(out, Record(4));
  // Record 2 sits after the 5-byte bitmap.
  EXPECT_EQ(pin_->Data()[5 + 2 * 100], 3);
  EXPECT_FALSE(page_.ReadRecord(7, out.data()));
  EXPECT_FALSE(page_.UpdateRecord(Record(9).data(), 7));
  EXPECT_FALSE(page_.DeleteRecord(7));
  // Slot 40 is one past the last slot, so SlotUsed rejects it.
  EXPECT_FALSE(page_.DeleteRecord(40));
  EXPECT_EQ(page_.RecordCount(), 3);
}

TEST_F(RecordPageTest, AFullPageRefusesAndNavigationVisitsUsedSlotsOnly) {
  for (int i = 0; i < 40; ++i) page_.AddRecord(Record(static_cast<uint8_t>(i)).data());
  EXPECT_EQ(page_.FindFreeSlot(), -1);
  EXPECT_EQ(CaughtFrom([&] { page_.AddRecord(Record(0).data()); }).NativeError(), 20141);
  for (int32_t slot = 0; slot < 40; ++slot) {
    // Only multiples of 3 stay: 0, 3, …, 39, which is 14 slots. Ordinal 5 is slot 15, and ordinal
    // 14 is one past the last.
    if (slot % 3 != 0) page_.DeleteRecord(slot);
  }
  EXPECT_EQ(page_.RecordCount(), 14);
  EXPECT_EQ(page_.FirstRecord(), 0);
  EXPECT_EQ(page_.LastRecord(), 39);
  EXPECT_EQ(page_.NextRecord(0), 3);
  EXPECT_EQ(page_.PriorRecord(39), 36);
  EXPECT_EQ(page_.NextRecord(39), -1);
  EXPECT_EQ(page_.PriorRecord(0), -1);
  EXPECT_EQ(page_.RecordByOrdinal(5), 15);
  EXPECT_EQ(page_.OrdinalOf(15), 5);
  EXPECT_EQ(CaughtFrom([&] { page_.RecordByOrdinal(14); }).NativeError(), 20146);
  for (int32_t slot = 0; slot < 40; slot += 3) page_.DeleteRecord(slot);
  EXPECT_EQ(CaughtFrom([&] { page_.FirstRecord(); }).NativeError(), 20143);
  EXPECT_EQ(CaughtFrom([&] { page_.LastRecord(); }).NativeError(), 20144);
}

TEST(SmallRecordPageTest, SlotsThatWouldNotFitThePageAreRefused) {
  TQELMemoryPageManager manager;
  TQELPinnedPage pin(manager, manager.AddPage(1, kTableRecordPage));
  // 41 slots need a 6-byte bitmap plus 4100 bytes, more than the 40 this page holds; 0 slots are
  // refused by the first test.
  EXPECT_EQ(CaughtFrom([&] { TQELSmallRecordPage(pin.get(), 100, 41); }).NativeError(), 20140);
  EXPECT_EQ(CaughtFrom([&] { TQELSmallRecordPage(pin.get(), 100, 0); }).NativeError(), 20140);
}

}  // namespace
}  // namespace qel
