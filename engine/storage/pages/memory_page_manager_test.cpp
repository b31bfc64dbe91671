// The memory page manager: numbers handed out and taken back, sessions
// through the base class, and its saved form.
#include "engine/storage/pages/memory_page_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/codec/byte_io.h"
#include "engine/codec/memory_manager.h"
#include "engine/codec/qel_stream.h"
#include "testing/engine/storage_test_util.h"

namespace qel {
namespace {

using testing_util::CaughtFrom;

// Two session ids. A session with no pending changes of its own reads the committed image of a
// page, and the tests use that to look past another session's work.
constexpr int32_t kA = 1;
constexpr int32_t kB = 2;

// Offsets of the saved form (docs/in-process-pages.md).
constexpr int64_t kPageCountAt = 0;
constexpr int64_t kHighestAt = 4;
constexpr int64_t kGrowthAt = 8;
constexpr int64_t kPageSizeAt = 12;
constexpr int64_t kHeaderSizeAt = 14;
// Page size and header size are two-byte fields, hence the steps from 12 to 14 to 16. The bitmap
// bytes follow at 24 and the page images come after them.
constexpr int64_t kAllocatedAt = 16;
constexpr int64_t kBitCountAt = 20;
constexpr int64_t kBitmapAt = 24;

// Every helper releases each page it fetches before returning, so no helper leaves a pin behind
// that would make Empty or LoadFromStream refuse.
class MemoryPageManagerTest : public testing::Test {
 protected:
  // A new page of the session with its data filled with `value`, released.
  int32_t AddFilled(TQELPageManager& manager, int32_t session, uint8_t value) {
    // AddPage gives the lowest free number, as the first test shows, and types the page as an
    // index page. The new page stays with the session until it commits.
    TQELPage* page = manager.AddPage(session, kTableIndexPage);
    std::memset(page->Data(), value, page->DataSize());
    const int32_t no = page->PageNo;
    manager.ReleasePage(page);
    return no;
  }

  void Fill(TQELPageManager& manager, int32_t session, int32_t page_no, uint8_t value) {
    TQELPage* page = manager.GetPage(session, page_no, false, kAnyPageType);
    std::memset(page->Data(), value, page->DataSize());
    // Writing through Data() does not touch the Dirty flag, so the flag is set by hand to mark the
    // page changed.
    page->Dirty = true;
    manager.ReleasePage(page);
  }

  // The whole page as a session sees it.
  std::vector<uint8_t> Image(TQELPageManager& manager, int32_t session, int32_t page_no) {
    // The read follows the given session's view: its own uncommitted image if it has one,
    // otherwise the committed image.
    TQELPage* page = manager.GetPage(session, page_no, false, kAnyPageType);
    std::vector<uint8_t> bytes(page->Buffer(), page->Buffer() + page->PageSize());
    manager.ReleasePage(page);
    return bytes;
  }

  uint8_t DataByte(TQELPageManager& manager, int32_t session, int32_t page_no) {
    // Returns the first data byte, just past the header. The helpers fill every data byte alike,
    // so one byte tells which fill a page got.
    return Image(manager, session, page_no)[PageHeaderLayout::kSize];
  }

  // A manager with pages 0..count-1 committed, page i filled with i + 1.
  std::unique_ptr<TQELMemoryPageManager> Filled(int32_t count) {
    auto manager = std::make_unique<TQELMemoryPageManager>();
    for (int32_t i = 0; i < count; ++i) AddFilled(*manager, kA, static_cast<uint8_t>(i + 1));
    // Committing makes the pages readable by every session, so kB sees them at once.
    manager->CommitSession(kA);
    return manager;
  }

  std::vector<uint8_t> Saved(TQELMemoryPageManager& manager) {
    TQELMemoryStream stream;
    manager.SaveToStream(stream);
    // The bytes are copied out before the local stream goes away.
    return {stream.Memory(), stream.Memory() + stream.Size()};
  }

  static TQELMemoryStream StreamOf(const std::vector<uint8_t>& bytes) {
    TQELMemoryStream stream;
    stream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    // Rewound so that a load starts at the first byte of the form.
    stream.SetPosition(0);
    return stream;
  }
};

TEST_F(MemoryPageManagerTest, NumbersAreHandedOutLowestFirstAndReused) {
  TQELMemoryPageManager manager;
  EXPECT_EQ(manager.GetPageCount(), 0);
  EXPECT_EQ(manager.HighestPage(), -1);
  for (int32_t expected = 0; expected < 5; ++expected) {
    EXPECT_EQ(AddFilled(manager, kA, 1), expected);
  }
  manager.CommitSession(kA);
  // Five pages fit in the first growth of the slot array, so its size is one step (50, as the
  // saved-form test reads back) while only five pages are allocated.
  EXPECT_EQ(manager.GetPageCount(), kMemoryPageGrowthStep);
  EXPECT_EQ(manager.AllocatedPageCount(), 5);
  EXPECT_EQ(manager.HighestPage(), 4);

  manager.RemovePage(kA, 3);
  manager.RemovePage(kA, 1);
  EXPECT_TRUE(manager.IsPageAllocated(1)) << "freed only at commit";
  manager.CommitSession(kA);
  EXPECT_FALSE(manager.IsPageAllocated(1));
  EXPECT_FALSE(manager.IsPageAllocated(3));
  EXPECT_EQ(manager.AllocatedPageCount(), 3);
  // Numbers come back lowest first: 1 and 3, freed by the commit, then 5, the next slot never
  // used.
  EXPECT_EQ(AddFilled(manager, kA, 2), 1);
  EXPECT_EQ(AddFilled(manager, kA, 2), 3);
  EXPECT_EQ(AddFilled(manager, kA, 2), 5);
  manager.CommitSession(kA);
  EXPECT_EQ(manager.HighestPage(), 5);

  // Freeing the highest page moves the highest down past free numbers.
  manager.RemovePage(kA, 5);
  manager.RemovePage(kA, 4);
  manager.RemovePage(kA, 3);
  manager.CommitSession(kA);
  // The highest drops from 5, past the freed 4 and 3, to 2, the highest bit still set.
  EXPECT_EQ(manager.HighestPage(), 2);
  manager.RemovePage(kA, 0);
  manager.RemovePage(kA, 1);
  manager.RemovePage(kA, 2);
  manager.CommitSession(kA);
  // With no bit set, the highest reads -1, as it does for a new manager.
  EXPECT_EQ(manager.HighestPage(), -1);
  EXPECT_EQ(manager.AllocatedPageCount(), 0);
}

TEST_F(MemoryPageManagerTest, ArrayGrowsByTheGrowthStepWhenFull) {
  // All 50 slots of the first step are filled, so the next number has no free slot below it.
  auto manager = Filled(kMemoryPageGrowthStep);
  EXPECT_EQ(manager->GetPageCount(), kMemoryPageGrowthStep);
  // The next add takes number 50, and the array grows by one more step, to 100.
  EXPECT_EQ(AddFilled(*manager, kA, 9), kMemoryPageGrowthStep);
  manager->CommitSession(kA);
  EXPECT_EQ(manager->GetPageCount(), 2 * kMemoryPageGrowthStep);
  EXPECT_EQ(manager->HighestPage(), kMemoryPageGrowthStep);
  EXPECT_EQ(DataByte(*manager, kB, kMemoryPageGrowthStep), 9);
  EXPECT_EQ(DataByte(*manager, kB, 0), 1) << "pages keep their bytes when the array grows";
  // Page i was filled with i + 1, so page 49 holds 50.
  EXPECT_EQ(DataByte(*manager, kB, kMemoryPageGrowthStep - 1), kMemoryPageGrowthStep);
}

TEST_F(MemoryPageManagerTest, ChangesStayInTheSessionUntilCommit) {
  // Every page is read from storage again, so the committed images are what
  // other sessions see, not a cached copy.
  auto manager = Filled(3);
  manager->SetCacheCapacity(0);
  Fill(*manager, kA, 1, 0xAA);
  EXPECT_EQ(DataByte(*manager, kA, 1), 0xAA);
  EXPECT_EQ(DataByte(*manager, kB, 1), 2) << "B reads the committed page";
  const int32_t added = AddFilled(*manager, kA, 0xBB);
  // Number 3 is the first free slot after pages 0-2.
  EXPECT_EQ(added, 3);
  EXPECT_EQ(DataByte(*manager, kB, added), 0) << "allocated, not yet written";
  manager->CommitSession(kA);
  EXPECT_EQ(DataByte(*manager, kB, 1), 0xAA);
  EXPECT_EQ(DataByte(*manager, kB, added), 0xBB);
  // After the commit nothing is left pending for A.
  EXPECT_FALSE(manager->SessionHasChanges(kA));
}

TEST_F(MemoryPageManagerTest, RollbackDropsChangesAndReturnsNewPages) {
  auto manager = Filled(2);
  Fill(*manager, kA, 0, 0xCC);
  const int32_t added = AddFilled(*manager, kA, 0xDD);
  // Three kinds of pending work sit in one session: a changed page, a new page and a removal.
  manager->RemovePage(kA, 1);
  EXPECT_TRUE(manager->IsPageAllocated(added));
  manager->RollbackSession(kA);
  EXPECT_FALSE(manager->IsPageAllocated(added)) << "returned at once";
  EXPECT_TRUE(manager->IsPageAllocated(1)) << "the removal is dropped too";
  EXPECT_EQ(DataByte(*manager, kA, 0), 1);
  EXPECT_EQ(DataByte(*manager, kA, 1), 2);
  EXPECT_EQ(manager->AllocatedPageCount(), 2);
  EXPECT_EQ(AddFilled(*manager, kA, 0xEE), added) << "its number is handed out again";
  manager->CommitSession(kA);
}

TEST_F(MemoryPageManagerTest, PageAddedAndRemovedInOneSessionIsOnlyGivenBack) {
  const int64_t before = MemoryManager().AllocatedBytes();
  TQELMemoryPageManager manager;
  const int32_t page_no = AddFilled(manager, kA, 0x42);
  manager.RemovePage(kA, page_no);
  manager.CommitSession(kA);
  EXPECT_FALSE(manager.IsPageAllocated(page_no));
  EXPECT_EQ(manager.AllocatedPageCount(), 0);
  EXPECT_EQ(manager.SharedCacheCount(), 0u);
  // Adding and removing a page in one session leaves no stored image and no cached copy, so the
  // engine memory count is back where it started.
  EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
  // The number is free again and is still the lowest free one, so it is handed out again.
  EXPECT_EQ(AddFilled(manager, kA, 0x43), page_no);
  manager.CommitSession(kA);
}

TEST_F(MemoryPageManagerTest, PagesNotInUseAreRefused) {
  auto manager = Filled(3);
  // Pages 0 and 2 stay in use and page 1 is freed, in an array of 50 slots.
  manager->RemovePage(kA, 1);
  manager->CommitSession(kA);

  // Never handed out: the read fails as for a page beyond a database file.
  EXPECT_EQ(CaughtFrom([&] { manager->GetPage(kA, 60, false, kAnyPageType); }).NativeError(),
            20299);
  // -1 is refused with the same code as a number past the array.
  EXPECT_EQ(CaughtFrom([&] { manager->GetPage(kA, -1, false, kAnyPageType); }).NativeError(),
            20299);
  // This page object is not taken from the manager and is numbered 1, a freed slot. AllocBuffer
  // gives it a zeroed buffer with the initial header for the read and write to use.
  TQELPage freed(manager.get(), kMemoryPageSize);
  freed.PageNo = 1;
  freed.AllocBuffer();
  // The storage slots run under the manager's lock, as the base calls them.
  auto read_freed = [&] {
    platform::ScopedLock hold(manager->Lock);
    manager->ReadPage(&freed);
  };
  auto write_freed = [&] {
    platform::ScopedLock hold(manager->Lock);
    manager->WritePage(&freed);
  };
  const auto read = CaughtFrom(read_freed);
  EXPECT_EQ(read.NativeError(), 10392);
  EXPECT_EQ(read.Text(), "Page allocation not released");
  // Writing refuses a freed number and, below, a number past the array with the same code.
  EXPECT_EQ(CaughtFrom(write_freed).NativeError(), 10396);
  freed.PageNo = 70;
  EXPECT_EQ(CaughtFrom(write_freed).NativeError(), 10396);

  struct Case {
    int32_t page_no;
    int32_t code;
    const char* text;
  };
  // FreePage tells a clear slot inside the array (1, freed by the commit, and 3, never handed out)
  // from a number outside it (50, one past the last slot, and -1). The second message names the
  // slot count.
  const Case frees[] = {
      {1, 30427, "Page: 1 already free"},
      {3, 30427, "Page: 3 already free"},
      {50, 30430, "Page: 50 cannot be addressed. TotalPageCount=50"},
      {-1, 30430, "Page: -1 cannot be addressed. TotalPageCount=50"},
  };
  for (const Case& c : frees) {
    const auto e = CaughtFrom([&] {
      platform::ScopedLock hold(manager->Lock);
      manager->FreePage(c.page_no);
    });
    EXPECT_EQ(e.NativeError(), c.code) << c.page_no;
    EXPECT_EQ(e.Text(), c.text);
  }
  EXPECT_EQ(manager->AllocatedPageCount(), 2) << "refusals change nothing";
}

TEST_F(MemoryPageManagerTest, MemoryIsReturnedWhenPagesAreFreed) {
  const int64_t before = MemoryManager().AllocatedBytes();
  {
    auto manager = Filled(10);
    // Ten stored pages take at least ten page sizes of engine memory.
    EXPECT_GE(MemoryManager().AllocatedBytes(), before + 10 * kMemoryPageSize);
    for (int32_t i = 0; i < 10; ++i) manager->RemovePage(kA, i);
    manager->CommitSession(kA);
    EXPECT_EQ(MemoryManager().AllocatedBytes(), before)
        << "stored images and cached copies are both gone";
    // A second manager is made and dropped along the way, and a page is left committed in the
    // first. By the end of the scope both must be given back.
    Filled(4).reset();
    AddFilled(*manager, kA, 1);
    manager->CommitSession(kA);
  }
  // Destroying the manager at the end of the scope frees what it still held.
  EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
}

TEST_F(MemoryPageManagerTest, EmptyGivesEveryPageBack) {
  const int64_t before = MemoryManager().AllocatedBytes();
  // Sixty pages need two steps, 100 slots.
  auto manager = Filled(60);
  Fill(*manager, kA, 2, 7);
  // A's uncommitted change to page 2 makes Empty refuse with 20097.
  EXPECT_EQ(CaughtFrom([&] { manager->Empty(); }).NativeError(), 20097);
  EXPECT_EQ(manager->AllocatedPageCount(), 60) << "refused: nothing changed";
  manager->CommitSession(kA);
  TQELPage* pinned = manager->GetPage(kB, 4, false, kAnyPageType);
  // A page pinned by another session makes it refuse with 20152.
  EXPECT_EQ(CaughtFrom([&] { manager->Empty(); }).NativeError(), 20152);
  manager->ReleasePage(pinned);
  manager->Empty();
  EXPECT_EQ(manager->AllocatedPageCount(), 0);
  // The slot array is dropped as well, not only the pages.
  EXPECT_EQ(manager->GetPageCount(), 0);
  EXPECT_EQ(manager->HighestPage(), -1);
  EXPECT_EQ(manager->SharedCacheCount(), 0u);
  EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
  // Numbering starts again at 0.
  EXPECT_EQ(AddFilled(*manager, kA, 3), 0);
  manager->CommitSession(kA);
}

TEST_F(MemoryPageManagerTest, SavedFormHasTheDocumentedLayout) {
  auto manager = Filled(10);
  manager->RemovePage(kA, 2);
  manager->RemovePage(kA, 9);
  manager->CommitSession(kA);
  const auto bytes = Saved(*manager);
  const int64_t pages_at = kBitmapAt + 7;  // 50 bits in 7 bytes
  ASSERT_EQ(bytes.size(), static_cast<size_t>(pages_at + 50 * kMemoryPageSize));
  EXPECT_EQ(LoadLE<int32_t>(&bytes[kPageCountAt]), 50);
  // Page 9 was the highest and is freed, so the highest falls to 8, the next set bit.
  EXPECT_EQ(LoadLE<int32_t>(&bytes[kHighestAt]), 8);
  EXPECT_EQ(LoadLE<int32_t>(&bytes[kGrowthAt]), 50);
  EXPECT_EQ(LoadLE<uint16_t>(&bytes[kPageSizeAt]), 4096);
  EXPECT_EQ(LoadLE<uint16_t>(&bytes[kHeaderSizeAt]), 40);
  // Pages 0-8 are nine pages; without page 2 that leaves eight.
  EXPECT_EQ(LoadLE<int32_t>(&bytes[kAllocatedAt]), 8);
  EXPECT_EQ(LoadLE<int32_t>(&bytes[kBitCountAt]), 50);
  EXPECT_EQ(bytes[kBitmapAt], 0xFB) << "pages 0-7 but 2, least significant bit first";
  EXPECT_EQ(bytes[kBitmapAt + 1], 0x01) << "page 8; page 9 freed";
  for (int i = 2; i < 7; ++i) EXPECT_EQ(bytes[kBitmapAt + i], 0) << i;
  // Page images in number order, the header included; free slots are zeros.
  for (int32_t page_no = 0; page_no < 50; ++page_no) {
    // Each slot is one full page of kMemoryPageSize bytes, at pages_at plus its number times the
    // page size.
    const uint8_t* page = &bytes[pages_at + int64_t{page_no} * kMemoryPageSize];
    const bool in_use = page_no < 9 && page_no != 2;
    EXPECT_EQ(page[PageHeaderLayout::kSize], in_use ? page_no + 1 : 0) << page_no;
    // An in-use page starts with the header's four-byte mark; a free slot holds only zeros.
    EXPECT_EQ(std::memcmp(page, "QELP", 4) == 0, in_use) << page_no;
    if (in_use) {
      // The page type AddFilled gave is kept in the saved header.
      EXPECT_EQ(LoadLE<uint16_t>(page + PageHeaderLayout::kPageType), kTableIndexPage);
    }
  }
}

TEST_F(MemoryPageManagerTest, SaveThenLoadGivesIdenticalPages) {
  auto original = Filled(57);
  // Fifty-seven pages need 100 slots. Freeing the lowest, a middle and the highest page touches
  // both ends of the bitmap and the highest number.
  for (int32_t page_no : {0, 13, 56}) original->RemovePage(kA, page_no);
  original->CommitSession(kA);
  Fill(*original, kB, 20, 0x55);  // uncommitted: not part of the saved state
  TQELMemoryStream stream;
  stream.Write("lead", 4);  // the form may start anywhere in a stream
  original->SaveToStream(stream);
  // end marks where the saved form stops, before the trailing bytes.
  const int64_t end = stream.Position();
  stream.Write("tail", 4);

  TQELMemoryPageManager loaded;
  // Skips the four lead bytes.
  stream.SetPosition(4);
  loaded.LoadFromStream(stream);
  EXPECT_EQ(stream.Position(), end) << "reads exactly its own bytes";
  EXPECT_EQ(loaded.GetPageCount(), original->GetPageCount());
  // The highest is 55 because 56 was freed.
  EXPECT_EQ(loaded.HighestPage(), 55);
  EXPECT_EQ(loaded.AllocatedPageCount(), 54);
  EXPECT_EQ(loaded.GrowthStep(), kMemoryPageGrowthStep);
  for (int32_t page_no = 0; page_no < original->GetPageCount(); ++page_no) {
    ASSERT_EQ(loaded.IsPageAllocated(page_no), original->IsPageAllocated(page_no)) << page_no;
    if (!loaded.IsPageAllocated(page_no)) continue;
    EXPECT_EQ(Image(loaded, kA, page_no), Image(*original, kA, page_no)) << page_no;
  }
  // Page 20 shows its committed fill, 21, not session B's 0x55.
  EXPECT_EQ(DataByte(loaded, kA, 20), 21);
  // B's pending change is dropped so the original is left with no session work.
  original->RollbackSession(kB);
  // The loaded manager goes on where the saved one stood.
  EXPECT_EQ(AddFilled(loaded, kA, 1), 0);
  // After 0, the freed 13 and 56 come back in order, then 57, the first slot never used.
  EXPECT_EQ(AddFilled(loaded, kA, 1), 13);
  EXPECT_EQ(AddFilled(loaded, kA, 1), 56);
  EXPECT_EQ(AddFilled(loaded, kA, 1), 57);
  loaded.CommitSession(kA);
  // Both forms hold 100 slots, so their sizes match.
  EXPECT_EQ(Saved(loaded).size(), Saved(*original).size()) << "still 100 slots";
}

TEST_F(MemoryPageManagerTest, LoadReplacesWhatWasThere) {
  auto empty_source = std::make_unique<TQELMemoryPageManager>();
  auto target = Filled(5);
  const int64_t before_load = MemoryManager().AllocatedBytes();
  TQELMemoryStream stream;
  empty_source->SaveToStream(stream);
  // An empty manager saves only the 24 fixed bytes: zero bits give no bitmap bytes and no page
  // images.
  EXPECT_EQ(stream.Size(), kBitmapAt);
  stream.SetPosition(0);
  target->LoadFromStream(stream);
  EXPECT_EQ(target->AllocatedPageCount(), 0);
  EXPECT_EQ(target->GetPageCount(), 0);
  EXPECT_EQ(target->SharedCacheCount(), 0u) << "no cached page of the old content";
  // The load gives back the memory of the five old pages.
  EXPECT_LT(MemoryManager().AllocatedBytes(), before_load);
  // Page 0 is no longer in use after the load.
  EXPECT_EQ(CaughtFrom([&] { target->GetPage(kA, 0, false, kAnyPageType); }).NativeError(), 20299);
}

TEST_F(MemoryPageManagerTest, LoadIsRefusedWhileWorkIsPending) {
  auto source = Filled(2);
  TQELMemoryStream stream;
  source->SaveToStream(stream);
  auto target = Filled(3);
  // B's uncommitted new page, number 3, is the pending work.
  AddFilled(*target, kB, 9);
  stream.SetPosition(0);
  EXPECT_EQ(CaughtFrom([&] { target->LoadFromStream(stream); }).NativeError(), 20097);
  target->CommitSession(kB);
  TQELPage* pinned = target->GetPage(kA, 0, false, kAnyPageType);
  // Rewound so that each attempt starts at the first byte of the form.
  stream.SetPosition(0);
  EXPECT_EQ(CaughtFrom([&] { target->LoadFromStream(stream); }).NativeError(), 20152);
  target->ReleasePage(pinned);
  // The refused loads left all four committed pages in place.
  EXPECT_EQ(target->AllocatedPageCount(), 4);
  stream.SetPosition(0);
  target->LoadFromStream(stream);
  // The successful load replaces them with the source's two.
  EXPECT_EQ(target->AllocatedPageCount(), 2);
}

// Every cut of the saved form fails with the read code of the element the
// cut falls in, and leaves the manager as it was.
TEST_F(MemoryPageManagerTest, ShortStreamNamesTheElementCutShort) {
  auto source = Filled(3);
  // The form has a page count of 50 and 7 bitmap bytes, so it is 31 + 50 * 4096 bytes long.
  source->RemovePage(kA, 1);
  source->CommitSession(kA);
  const auto full = Saved(*source);
  const int64_t pages_at = kBitmapAt + 7;
  struct Element {
    int64_t end;  // one past its last byte
    int32_t code;
  };
  // A cut below an element's end fails with that element's code: one code each from page count
  // 10369 to header size 10373, a shared 10374 for allocated count, bit count and bitmap, and
  // 10375 for the page images.
  const Element elements[] = {
      {kHighestAt, 10369},    {kGrowthAt, 10370},    {kPageSizeAt, 10371},
      {kHeaderSizeAt, 10372}, {kAllocatedAt, 10373}, {kBitCountAt, 10374},
      {kBitmapAt, 10374},     {pages_at, 10374},     {static_cast<int64_t>(full.size()), 10375},
  };
  // A manager with other content. Its saved form is compared after all the failures to show it
  // kept its pages.
  auto target = Filled(2);
  const auto before = Saved(*target);
  // Every cut through the fixed part, the bitmap and the first 64 image bytes is tried, then every
  // 997th byte through the images.
  for (int64_t cut = 0; cut < static_cast<int64_t>(full.size());
       cut += cut < pages_at + 64 ? 1 : 997) {
    int32_t expected = 0;
    for (const Element& element : elements) {
      if (cut < element.end) {
        expected = element.code;
        break;
      }
    }
    auto stream = StreamOf(std::vector<uint8_t>(full.begin(), full.begin() + cut));
    const auto e = CaughtFrom([&] { target->LoadFromStream(stream); });
    ASSERT_EQ(e.NativeError(), expected) << "cut at " << cut;
    EXPECT_NE(e.Text().find("Cannot read from stream."), std::string::npos) << e.Text();
  }
  EXPECT_EQ(Saved(*target), before);
  const auto e = CaughtFrom([&] {
    // One byte short, so only the last page image is cut.
    auto stream = StreamOf(std::vector<uint8_t>(full.begin(), full.end() - 1));
    target->LoadFromStream(stream);
  });
  // Images are read one page per block: the failing read starts at the last slot's offset and gets
  // 4095 of its 4096 bytes.
  EXPECT_EQ(e.Text(),
            "Cannot read from stream. Position = " + std::to_string(full.size() - kMemoryPageSize) +
                ", Stream size = " + std::to_string(full.size() - 1) +
                ", Block size = 4096, Bytes Read = 4095");
}

TEST_F(MemoryPageManagerTest, DamagedValuesAreRefusedWithTheirElementsCode) {
  auto source = Filled(10);
  source->RemovePage(kA, 4);
  source->CommitSession(kA);  // pages 0-9 but 4: highest 9, 9 in use
  const auto good = Saved(*source);
  struct Case {
    const char* what;
    int64_t offset;
    int32_t value;
    int size;  // bytes of the value: 1, 2 or 4
    int32_t code;
  };
  // Each case damages one field of an otherwise valid form. Bitmap byte 0 is 0xEF (pages 0-7 but
  // 4) and byte 1 is 0x03. So 0xFF in byte 0 adds page 4 against an allocated count of 9, and 0x04
  // in byte 6 sets bit 50, one past the 50 slots.
  const Case cases[] = {
      {"negative page count", kPageCountAt, -1, 4, 10369},
      {"highest below -1", kHighestAt, -2, 4, 10370},
      {"highest beyond the array", kHighestAt, 50, 4, 10370},
      {"highest not the last bit set", kHighestAt, 8, 4, 10370},
      {"growth step 0", kGrowthAt, 0, 4, 10371},
      {"negative growth step", kGrowthAt, -50, 4, 10371},
      {"another page size", kPageSizeAt, 8192, 2, 10372},
      {"another header size", kHeaderSizeAt, 32, 2, 10373},
      {"negative allocated count", kAllocatedAt, -1, 4, 10374},
      {"allocated count above the page count", kAllocatedAt, 51, 4, 10374},
      {"allocated count not the bits set", kAllocatedAt, 10, 4, 10374},
      {"bitmap of another length", kBitCountAt, 49, 4, 10374},
      {"bit of a page beyond the array", kBitmapAt + 6, 0x04, 1, 10374},
      {"a page more in the bitmap", kBitmapAt, 0xFF, 1, 10374},
  };
  for (const Case& c : cases) {
    auto bytes = good;
    // Only the bytes of the field's width are rewritten; two-byte values go through uint16_t.
    if (c.size == 4) StoreLE<int32_t>(&bytes[c.offset], c.value);
    if (c.size == 2) StoreLE<uint16_t>(&bytes[c.offset], static_cast<uint16_t>(c.value));
    if (c.size == 1) bytes[c.offset] = static_cast<uint8_t>(c.value);
    TQELMemoryPageManager target;
    auto stream = StreamOf(bytes);
    const auto e = CaughtFrom([&] { target.LoadFromStream(stream); });
    EXPECT_EQ(e.NativeError(), c.code) << c.what;
    // A refused load takes nothing, and the new manager stays with no slots.
    EXPECT_EQ(target.GetPageCount(), 0) << c.what;
  }
}

TEST_F(MemoryPageManagerTest, HugeCountsAreRefusedBeforeMemoryIsAskedFor) {
  auto empty = std::make_unique<TQELMemoryPageManager>();
  auto bytes = Saved(*empty);
  // With the bit count near the int32 maximum, the bitmap needs (0x7FFFFFF0 + 7) / 8 = 268435454
  // bytes.
  StoreLE<int32_t>(&bytes[kPageCountAt], 0x7FFFFFF0);
  StoreLE<int32_t>(&bytes[kBitCountAt], 0x7FFFFFF0);
  TQELMemoryPageManager target;
  auto stream = StreamOf(bytes);
  const auto e = CaughtFrom([&] { target.LoadFromStream(stream); });
  EXPECT_EQ(e.NativeError(), 10374);
  // The failure comes from the bitmap read at offset 24 of a 24-byte stream, with nothing read and
  // the bitmap length as the block size.
  EXPECT_EQ(e.Text(),
            "Cannot read from stream. Position = 24, Stream size = 24, Block size = 268435454, "
            "Bytes Read = 0");
}

// Takes at most `room` bytes in all, as a full device would.
class FullStream : public TQELMemoryStream {
 public:
  explicit FullStream(int64_t room) : room_(room) {}
  int64_t Write(const void* buffer, int64_t count) override {
    // Writes stop at `room` bytes from the start. A write reaching past it is cut short, and one
    // starting at or past it writes nothing, so the caller gets fewer bytes than it asked for.
    const int64_t n = std::min(count, room_ - Position());
    return n <= 0 ? 0 : TQELMemoryStream::Write(buffer, n);
  }

 private:
  int64_t room_;
};

TEST_F(MemoryPageManagerTest, FailedWriteNamesTheElement) {
  auto source = Filled(2);
  const int64_t pages_at = kBitmapAt + 7;
  struct Case {
    int64_t room;
    int32_t code;
  };
  // Room just inside an element makes that element's write short: page count 10362, highest 10363,
  // growth 10364, page size 10365 (room 13 fits one of its two bytes), header size 10366,
  // allocated count, bit count and bitmap 10367, and page images 10368.
  const Case cases[] = {
      {0, 10362},        {3, 10362},
      {4, 10363},        {7, 10363},
      {8, 10364},        {12, 10365},
      {13, 10365},       {14, 10366},
      {16, 10367},       {20, 10367},
      {24, 10367},       {30, 10367},
      {pages_at, 10368}, {pages_at + 3 * kMemoryPageSize, 10368},
  };
  for (const Case& c : cases) {
    // A new stream for each case, so each save starts at position 0.
    FullStream stream(c.room);
    EXPECT_EQ(CaughtFrom([&] { source->SaveToStream(stream); }).NativeError(), c.code)
        << "room " << c.room;
  }
}

}  // namespace
}  // namespace qel
