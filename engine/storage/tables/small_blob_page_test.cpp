// Small-BLOB pages: entries packed one after the other, ids that are never
// -1 or 255, deleting an entry moves the later ones down, and a damaged
// count or size is refused before any offset is used.
#include "engine/storage/tables/small_blob_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "testing/engine/storage_test_util.h"

namespace qel {
namespace {

using testing_util::CaughtFrom;

// A page outside any manager: the view needs only its buffer.
class BlobPageTest : public ::testing::Test {
 protected:
  // The page belongs to no manager; the view only reads and writes its buffer, so allocating it
  // and setting the BLOB page type is all the constructor of TQELSmallBlobPage asks for.
  explicit BlobPageTest(int32_t page_size = 4096) : page_(nullptr, page_size) {
    page_.AllocBuffer();
    page_.SetPageType(kTableBlobPage);
  }

  // Each helper builds a fresh view, which walks the entries again from the stored count. What the
  // tests see therefore comes from the page bytes, not from a view kept between calls. The 0 for
  // size_in_index only appears in the page-full message.
  int16_t Add(const std::string& text, int32_t blocks = 1, int64_t plain = 0) {
    TQELSmallBlobPage view(&page_);
    return view.AddBlob(reinterpret_cast<const uint8_t*>(text.data()),
                        static_cast<int64_t>(text.size()), blocks, plain, 0);
  }
  std::string Read(int16_t id) {
    TQELSmallBlobPage view(&page_);
    const int32_t offset = view.FindBlob(id);
    if (offset < 0) return "<none>";
    const auto header = view.HeaderAt(offset);
    return {reinterpret_cast<const char*>(view.StoredBytesAt(offset)),
            static_cast<size_t>(header.StoredSize)};
  }

  TQELPage page_;
};

TEST_F(BlobPageTest, EntriesArePackedAndDeletingMovesTheLaterOnesDown) {
  EXPECT_EQ(Add("first", 2, 500), 0);
  EXPECT_EQ(Add("second value"), 1);
  EXPECT_EQ(Add("x"), 2);
  {
    TQELSmallBlobPage view(&page_);
    EXPECT_EQ(view.BlobCount(), 3);
    EXPECT_EQ(LoadLE<uint16_t>(page_.Data()), 3);
    // 2 count bytes + three 22-byte headers + 5, 12 and 1 stored bytes = 86; UsedBytes drops the
    // count bytes, giving 84.
    EXPECT_EQ(view.EndOffset(), 2 + 3 * 22 + 5 + 12 + 1);
    EXPECT_EQ(view.UsedBytes(), 3 * 22 + 18);
    // Entry 1 starts after entry 0's header and bytes.
    EXPECT_EQ(view.FindBlob(1), 2 + 22 + 5);
    const auto header = view.HeaderAt(view.FindBlob(0));
    EXPECT_EQ(header.BlobID, 0);
    EXPECT_EQ(header.BlockCount, 2);
    EXPECT_EQ(header.StoredSize, 5);
    EXPECT_EQ(header.UncompressedSize, 500);
  }
  // Cleared so that the check below shows DeleteBlob itself marked the page dirty.
  page_.Dirty = false;
  {
    TQELSmallBlobPage view(&page_);
    EXPECT_EQ(view.DeleteBlob(1), 22 + 12);
    EXPECT_TRUE(page_.Dirty);
    EXPECT_EQ(view.BlobCount(), 2);
    // Entry 1 (offset 29, 22 + 12 bytes) is removed, so entry 2 moves from 63 down to 29.
    EXPECT_EQ(view.FindBlob(2), 2 + 22 + 5) << "moved down into the gap";
    EXPECT_EQ(view.DeleteBlob(1), -1) << "gone";
    // The freed tail holds nothing of the deleted value.
    const uint8_t* data = page_.Data();
    // Checks every byte from the new end of the entries to the end of the data area.
    EXPECT_TRUE(std::all_of(data + view.EndOffset(), data + page_.DataSize(),
                            [](uint8_t b) { return b == 0; }));
  }
  EXPECT_EQ(Read(0), "first");
  EXPECT_EQ(Read(2), "x");
  EXPECT_EQ(Read(1), "<none>");
  // NewBlobID starts at the count, 2; id 2 is still taken, so 3 is the first free id.
  EXPECT_EQ(Add("again"), 3) << "the count is 2, id 2 is taken";
}

TEST_F(BlobPageTest, AnEntryThatDoesNotFitIsRefusedWithTheFigures) {
  // The entry ends at 2 + 22 + (D - 56) = D - 32, leaving 32 bytes: one more 22-byte header plus
  // 10 stored bytes.
  const std::string big(page_.DataSize() - 2 - 22 - 22 - 10, 'b');
  Add(big);
  TQELSmallBlobPage view(&page_);
  const std::string eleven(11, 'e');
  const auto e = CaughtFrom(
      [&] { view.AddBlob(reinterpret_cast<const uint8_t*>(eleven.data()), 11, 1, 11, 1234); });
  EXPECT_EQ(e.NativeError(), 20290);
  EXPECT_EQ(e.Text(), "Cannot add blob. Page is full: BlobCount=1, BlobOffset=" +
                          std::to_string(page_.DataSize() - 32) + ", BlobSize=11, PageDataSize=" +
                          std::to_string(page_.DataSize()) + ", SizeInBlobPageIndex=1234");
  EXPECT_EQ(view.BlobCount(), 1);
  // The count is 1 and id 1 is free, so the new entry gets id 1.
  EXPECT_EQ(Add(std::string(10, 't')), 1) << "ten bytes still fit exactly";
}

// Pages large enough for more than 255 entries of no bytes.
class LargeBlobPageTest : public BlobPageTest {
 protected:
  // 257 empty entries need 2 + 257 × 22 = 5656 bytes, more than a 4096-byte page holds.
  LargeBlobPageTest() : BlobPageTest(8192) {}
};

TEST_F(LargeBlobPageTest, IdsPassOver255AndTakeTheNextFreeOne) {
  for (int i = 0; i < 255; ++i) ASSERT_EQ(Add(""), i);
  // At count 255 the search starts on 255, which is passed over, so 256 comes next; at count 256
  // the id 256 is taken, giving 257.
  EXPECT_EQ(Add(""), 256) << "255 is never handed out";
  EXPECT_EQ(Add(""), 257);
  {
    TQELSmallBlobPage view(&page_);
    ASSERT_EQ(view.DeleteBlob(10), 22);
    ASSERT_EQ(view.DeleteBlob(11), 22);
    EXPECT_EQ(view.BlobCount(), 255);
  }
  // Starting at the count, 255, which is skipped; 256 and 257 are taken.
  EXPECT_EQ(Add(""), 258);
}

TEST(SmallBlobPageDamageTest, CountsAndSizesRunningPastThePageAreRefused) {
  struct Case {
    const char* name;
    uint16_t count;
    int64_t first_size;  // StoredSize of the first entry
    uint16_t page_type;
    int32_t code;
  };
  // With the 4056-byte data area of a 4096-byte page: 0xFFFF headers fail the check made before
  // the walk. Count 2 with a 4020-byte first entry leaves the second header starting at 4044, past
  // 4056 − 22. 4033 stored bytes is one more than the 4032 that fit after the count and header. A
  // negative or huge StoredSize fails the same bound. A record page fails the type check first.
  const Case cases[] = {
      {"count no page can hold", 0xFFFF, 0, kTableBlobPage, 20162},
      {"count past the entries", 2, 4020, kTableBlobPage, 20162},
      {"size past the page", 1, 4056 - 2 - 22 + 1, kTableBlobPage, 20162},
      {"negative size", 1, -22, kTableBlobPage, 20162},
      {"huge size", 1, int64_t{1} << 62, kTableBlobPage, 20162},
      {"not a BLOB page", 1, 10, kTableRecordPage, 20171},
  };
  for (const Case& c : cases) {
    TQELPage page(nullptr, 4096);
    page.AllocBuffer();
    page.SetPageType(c.page_type);
    StoreLE<uint16_t>(page.Data(), c.count);
    TQELBlobHeader header;
    header.BlobID = 0;
    header.StoredSize = c.first_size;
    header.Store(page.Data() + 2);
    const auto e = CaughtFrom([&] { TQELSmallBlobPage view(&page); });
    EXPECT_EQ(e.NativeError(), c.code) << c.name;
  }
  // The limits themselves are sound.
  TQELPage page(nullptr, 4096);
  page.AllocBuffer();
  page.SetPageType(kTableBlobPage);
  StoreLE<uint16_t>(page.Data(), 1);
  TQELBlobHeader header;
  header.StoredSize = 4056 - 2 - 22;
  header.Store(page.Data() + 2);
  TQELSmallBlobPage view(&page);
  // 2 + 22 + 4032 = 4056, the exact end of the data area.
  EXPECT_EQ(view.EndOffset(), 4056);
}

}  // namespace
}  // namespace qel
