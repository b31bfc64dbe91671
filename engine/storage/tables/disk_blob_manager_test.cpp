// The page-level BLOB manager on real page stores: where a value goes (a
// shared page or a chain of its own), values of every algorithm and size
// surviving a commit and a reopen, pages given back when values go, old
// references with id 255, and damaged chains refused before anything is
// copied or freed.
#include "engine/storage/tables/disk_blob_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "engine/codec/block_compression.h"
#include "engine/storage/pages/pinned_page.h"
#include "engine/storage/tables/compressed_blob_stream.h"
#include "engine/storage/tables/small_blob_page.h"
#include "testing/engine/compression_test_data.h"
#include "testing/engine/page_store_backend.h"
#include "testing/engine/storage_test_util.h"

namespace qel {
namespace {

using Bytes = std::vector<uint8_t>;
using testing_util::CaughtFrom;
using testing_util::PageStoreBackend;
using testing_util::PageStoreKind;

// The session every test works in; the index itself is created and committed in the system
// session, so that this session sees it as an existing structure.
constexpr int32_t kSession = 1;

// A blob manager over a store, made again (with its saved metadata part)
// whenever the store is reopened.
class BlobStore {
 public:
  // The BLOB page index is created in the system session and committed at once, as a table with
  // BLOB fields would be, before any value is stored in kSession.
  explicit BlobStore(PageStoreKind kind) : store_(kind) {
    blobs_ = std::make_unique<TQELDiskBlobManager>(store_.Manager());
    blobs_->CreateBlobStructures(kSystemSessionID);
    store_.Commit(kSystemSessionID);
  }

  TQELDiskBlobManager& Blobs() { return *blobs_; }
  TQELPageManager& Manager() { return store_.Manager(); }
  PageStoreBackend& Store() { return store_; }
  int32_t DataSize() { return store_.Manager().DataSize(); }

  // The manager's metadata part (the index root page) is saved before the store is reopened and
  // loaded into a fresh manager afterwards, so the index found after a reopen is the one values
  // were stored through; 1 and 2 are the write and read codes handed to the stream calls.
  void Reopen() {
    TQELMemoryStream metadata;
    blobs_->SaveToStream(metadata, 1);
    store_.Reopen(kSession);
    blobs_ = std::make_unique<TQELDiskBlobManager>(store_.Manager());
    metadata.SetPosition(0);
    blobs_->LoadFromStream(metadata, 2);
  }

  TQELBlobReference Store(const Bytes& stored, int32_t block_count = 1,
                          int64_t uncompressed_size = 0) {
    return blobs_->StoreValue(kSession, stored.data(), static_cast<int64_t>(stored.size()),
                              block_count, uncompressed_size);
  }
  // The data buffer must be empty exactly when StoredSize is 0; a reference without a value reads
  // back as no bytes.
  Bytes Read(const TQELBlobReference& reference) {
    const TQELBlobValue value = blobs_->ReadValue(kSession, reference);
    EXPECT_EQ(value.Data.empty(), value.StoredSize == 0);
    return value.StoredSize == 0 ? Bytes{}
                                 : Bytes(value.Data.data(), value.Data.data() + value.StoredSize);
  }

  // Whether the store still has the page in use, after a commit.
  bool PageInUse(int32_t page_no) {
    // A disk store answers through its free-space map, a memory store through its own allocation
    // table; both are only meaningful after a commit.
    if (store_.Kind() == PageStoreKind::Disk) {
      return static_cast<TQELDiskPageManager&>(store_.Manager()).FreeSpace().IsPageUsed(page_no);
    }
    return static_cast<TQELMemoryPageManager&>(store_.Manager()).IsPageAllocated(page_no);
  }

 private:
  PageStoreBackend store_;
  std::unique_ptr<TQELDiskBlobManager> blobs_;
};

class BlobManagerTest : public ::testing::TestWithParam<PageStoreKind> {};

// Every TEST_P of this suite runs once on a memory store and once on a disk store.
INSTANTIATE_TEST_SUITE_P(Stores, BlobManagerTest,
                         ::testing::Values(PageStoreKind::Memory, PageStoreKind::Disk),
                         [](const auto& info) { return testing_util::PageStoreName(info.param); });

// The small layout needs StoredSize + 24 < D: D - 25 gives D - 1 < D (small), D - 24 gives D, not
// below D (large).
TEST_P(BlobManagerTest, DMinus25IsSmallAndDMinus24IsLarge) {
  BlobStore store(GetParam());
  const int32_t d = store.DataSize();
  struct Case {
    int64_t size;
    bool small;
  };
  // 2D - 32 fills the head's D - 32 bytes and one further page exactly; 5D spills into a sixth
  // page.
  for (const Case& c : {Case{1, true}, Case{d - 25, true}, Case{d - 24, false}, Case{d - 1, false},
                        Case{2 * int64_t{d} - 32, false}, Case{5 * int64_t{d}, false}}) {
    const Bytes value = testdata::RandomBytes(static_cast<size_t>(c.size), 3);
    const TQELBlobReference reference = store.Store(value, 4, 9999);
    EXPECT_EQ(reference.BlobID == TQELBlobReference::kLargeBlobID, !c.small) << c.size;
    TQELPinnedPage page(store.Manager(),
                        store.Manager().GetPage(kSession, reference.PageNo, true, kTableBlobPage));
    const TQELBlobHeader header =
        c.small ? TQELSmallBlobPage(page.get()).HeaderAt(2) : TQELBlobHeader::Load(page->Data());
    EXPECT_EQ(header.StoredSize, c.size);
    EXPECT_EQ(header.BlockCount, 4);
    EXPECT_EQ(header.UncompressedSize, 9999);
    if (!c.small) {
      // Data offset 28 is the page-count field of the head's descriptor and must agree with
      // LargeDataPages.
      EXPECT_EQ(LoadLE<int32_t>(page->Data() + 28), TQELDiskBlobManager::LargeDataPages(c.size, d));
    }
    page.Release();
    EXPECT_EQ(store.Read(reference), value) << c.size;
  }
}

// With D = 4056 the head holds 4056 - 32 = 4024 bytes and every further page 4056. For 5000000:
// 5000000 - 4024 = 4995976 = 1231 * 4056 + 3040, so 1232 further pages plus the head give 1233.
// 4032 exceeds 4024 by 8 and needs a second page.
TEST(BlobManagerLayoutTest, LargeDataPagesCountsTheHeadsShorterArea) {
  struct Case {
    int64_t size;
    int64_t pages;
  };
  for (const Case& c : {Case{4024, 1}, Case{4025, 2}, Case{4024 + 4056, 2}, Case{4025 + 4056, 3},
                        Case{4032, 2}, Case{5000000, 1233}}) {
    EXPECT_EQ(TQELDiskBlobManager::LargeDataPages(c.size, 4056), c.pages) << c.size;
  }
}

struct RoundTripCase {
  uint8_t algorithm;
  size_t size;
};

class BlobRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

// The stored bytes of a value as a record would hand them over: the
// compressed stream's bytes with its figures.
struct StoredValue {
  Bytes Stored;
  int32_t BlockCount;
  int64_t UncompressedSize;
};
StoredValue Compress(const Bytes& value, uint8_t algorithm) {
  TQELMemoryStream stored;
  // The two trailing zeros take the places where the reading stream below passes the uncompressed
  // size and block count; the writer starts from an empty value.
  TQELCompressedBLOBStream stream(stored, algorithm, 3, 262144, 0, 0);
  stream.Write(value.data(), static_cast<int64_t>(value.size()));
  return {Bytes(stored.Memory(), stored.Memory() + stored.Size()), stream.BlockCount(),
          stream.UncompressedSize()};
}

TEST_P(BlobRoundTripTest, StoredCommittedReopenedAndReadBack) {
  const auto [algorithm, size] = GetParam();
  // The generator's output is cut or padded to exactly `size` bytes, so the comparison with the
  // decompressed bytes covers the whole value.
  Bytes value = testdata::EnglishLikeText(size, static_cast<uint32_t>(size));
  value.resize(size);
  const StoredValue stored = Compress(value, algorithm);
  BlobStore store(PageStoreKind::Disk);
  const TQELBlobReference reference = store.Blobs().StoreValue(
      kSession, stored.Stored.data(), static_cast<int64_t>(stored.Stored.size()), stored.BlockCount,
      stored.UncompressedSize);
  // An empty value stores nothing and answers a reference without a value.
  EXPECT_EQ(reference.HasValue(), size > 0);
  store.Reopen();
  const TQELBlobValue read = store.Blobs().ReadValue(kSession, reference);
  ASSERT_EQ(read.StoredSize, static_cast<int64_t>(stored.Stored.size()));
  EXPECT_EQ(read.BlockCount, stored.BlockCount);
  // The uncompressed size travels with the value, so it must equal the plain length even when
  // compression changed the stored length.
  EXPECT_EQ(read.UncompressedSize, static_cast<int64_t>(size));
  TQELMemoryStream back;
  back.Write(read.Data.data(), read.StoredSize);
  back.SetPosition(0);
  // The stream reads back only because the figures stored with the value are handed to it; without
  // the block count and uncompressed size the bytes could not be unpacked.
  TQELCompressedBLOBStream stream(back, algorithm, 3, 262144, read.UncompressedSize,
                                  read.BlockCount);
  Bytes plain(size);
  EXPECT_EQ(stream.Read(plain.data(), static_cast<int64_t>(size)), static_cast<int64_t>(size));
  EXPECT_EQ(plain, value);
}

std::vector<RoundTripCase> RoundTripCases() {
  std::vector<RoundTripCase> cases;
  for (uint8_t algorithm :
       {kCompressionNone, kCompressionZlib, kCompressionBzip, kCompressionPpm}) {
    // Sizes cover no value, a one-byte value, values near and beyond one page, and a value of many
    // pages.
    for (size_t size : {size_t{0}, size_t{1}, size_t{4056}, size_t{12000}, size_t{3000000}}) {
      cases.push_back({algorithm, size});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryAlgorithm, BlobRoundTripTest, ::testing::ValuesIn(RoundTripCases()),
                         [](const auto& info) {
                           return "Alg" + std::to_string(info.param.algorithm) + "_" +
                                  std::to_string(info.param.size);
                         });

TEST_P(BlobManagerTest, SmallValuesShareAPageThatGoesWithTheLastOfThem) {
  BlobStore store(GetParam());
  const Bytes a(100, 'a');
  const Bytes b(200, 'b');
  TQELBlobReference ra = store.Store(a);
  TQELBlobReference rb = store.Store(b);
  // The second value goes to the page the index proposed, since 100 bytes left room there.
  ASSERT_EQ(ra.PageNo, rb.PageNo) << "the index offered the page with room";
  EXPECT_NE(ra.BlobID, rb.BlobID);
  const int32_t page_no = ra.PageNo;
  auto& index = store.Blobs().PageIndex();
  // The index records bytes used per page; here each entry counts its stored size plus 22: 100 +
  // 22 and 200 + 22.
  EXPECT_EQ(index.ValueOfPage(kSession, page_no), 122 + 222);
  store.Store().Commit(kSession);

  store.Blobs().DeleteValue(kSession, ra);
  EXPECT_EQ(ra, TQELBlobReference{}) << "the reference no longer names a value";
  EXPECT_EQ(index.ValueOfPage(kSession, page_no), 222);
  EXPECT_EQ(store.Read(rb), b);
  // An id that no entry on the page carries fails with 20171, not with empty bytes.
  const auto e = CaughtFrom([&] { store.Read({page_no, 0}); });
  EXPECT_EQ(e.NativeError(), 20171);

  store.Blobs().DeleteValue(kSession, rb);
  // -1 from the index means the page is no longer listed, so it cannot be proposed again.
  EXPECT_EQ(index.ValueOfPage(kSession, page_no), -1) << "out of the index";
  store.Store().Commit(kSession);
  EXPECT_FALSE(store.PageInUse(page_no)) << "the page went with its only entry";
  // The next small value gets a fresh page, not the removed one from the index.
  const TQELBlobReference rc = store.Store(a);
  EXPECT_EQ(store.Read(rc), a);
}

TEST_P(BlobManagerTest, DeletingALargeValueGivesBackEveryDataAndListPage) {
  BlobStore store(GetParam());
  const int32_t d = store.DataSize();
  struct Case {
    const char* name;
    int64_t size;
  };
  // The list after the data in the last data page; on a page of its own
  // because the data fills its last page exactly; and long enough (more
  // than a page of entries) to run over two list pages.
  const Case cases[] = {
      {"list in the last data page", 3 * int64_t{d}},
      {"list on its own page", (d - 32) + 2 * int64_t{d}},
      {"list over two pages", 1100 * int64_t{d} + 7},
  };
  // Each case stores a value, counts the pages it should take, collects the list pages by walking
  // the chain, then checks that deleting gives every one back.
  for (const Case& c : cases) {
    const Bytes value = testdata::RandomBytes(static_cast<size_t>(c.size), 9);
    const int32_t before = store.Store().AllocatedPages();
    TQELBlobReference reference = store.Store(value);
    store.Store().Commit(kSession);
    const int64_t data_pages = TQELDiskBlobManager::LargeDataPages(c.size, d);
    // (size - (D - 32)) % D is the byte count in the last data page, and the list adds 4 bytes per
    // data page. For D = 4056 and size 1100D + 7: 1099D + 39 remains after the head, so 1 + 1100 =
    // 1101 data pages, 39 bytes in the last, and list_end = 39 + 4404 = 4443.
    const int64_t list_end =
        (c.size - (d - 32)) % d + 4 * data_pages;  // list bytes from the last page's start
    const int64_t list_pages =
        (c.size - (d - 32)) % d == 0 ? (4 * data_pages + d - 1) / d : (list_end - 1) / d;
    // A negative count means the store reports no allocated-page figure, and the page-count checks
    // are skipped.
    if (before >= 0) {
      EXPECT_EQ(store.Store().AllocatedPages() - before, data_pages + list_pages) << c.name;
    }
    // Collect the chain's pages as the list names them, and the list pages
    // through their links.
    std::set<int32_t> pages;
    {
      TQELPinnedPage head(store.Manager(), store.Manager().GetPage(kSession, reference.PageNo, true,
                                                                   kTableBlobPage));
      // Data offset 22 of the head holds the first list page; the walk follows NextPageNo from
      // there and stops at -1 or after list_pages + 1 pages.
      int32_t list_page = LoadLE<int32_t>(head->Data() + 22);
      for (int64_t i = 0; i <= list_pages; ++i) {
        pages.insert(list_page);
        TQELPinnedPage p(store.Manager(),
                         store.Manager().GetPage(kSession, list_page, true, kTableBlobPage));
        list_page = p->NextPageNo();
        if (list_page < 0) break;
      }
    }
    EXPECT_EQ(store.Read(reference), value) << c.name;
    const int32_t head_page = reference.PageNo;
    store.Blobs().DeleteValue(kSession, reference);
    store.Store().Commit(kSession);
    EXPECT_FALSE(store.PageInUse(head_page)) << c.name;
    for (int32_t p : pages) EXPECT_FALSE(store.PageInUse(p)) << c.name << " list page " << p;
    if (before >= 0) {
      EXPECT_EQ(store.Store().AllocatedPages(), before) << c.name;
    }
  }
}

TEST_P(BlobManagerTest, DeleteAllAndDropGoThroughTheTablesReferences) {
  BlobStore store(GetParam());
  const int32_t before = store.Store().AllocatedPages();
  std::vector<TQELBlobReference> references;
  // With a page of about 4056 bytes, 10, 3000 and 5 bytes take the small layout and 20000 and
  // 50000 the large one, so the walk meets both kinds plus a reference without a value.
  for (size_t size : {10, 3000, 20000, 5, 50000}) {
    references.push_back(store.Store(testdata::RandomBytes(size, static_cast<uint32_t>(size))));
  }
  references.push_back({});  // a record whose field is null
  store.Store().Commit(kSession);
  const auto walk = [&](const std::function<void(TQELBlobReference&)>& visit) {
    for (auto& reference : references) visit(reference);
  };
  store.Blobs().DeleteAllBlobs(kSession, walk);
  // The walk hands out references the caller owns, and DeleteAllBlobs resets each of them in
  // place.
  for (const auto& reference : references) EXPECT_FALSE(reference.HasValue());
  EXPECT_NE(store.Blobs().PageIndex().RootPage(), -1) << "emptied, not dropped";
  // The emptied index proposes no page even for one byte.
  EXPECT_EQ(store.Blobs().PageIndex().FindPageWithRoom(kSession, 1), -1);
  store.Store().Commit(kSession);
  if (before >= 0) {
    EXPECT_EQ(store.Store().AllocatedPages(), before);
  }
  // The references are already empty here, so DropBlobs only has the index itself left to remove.
  store.Blobs().DropBlobs(kSession, walk);
  EXPECT_EQ(store.Blobs().PageIndex().RootPage(), -1);
  store.Store().Commit(kSession);
}

TEST(BlobManagerMetadataTest, ThePartIsTheIndexRootAsFourBytes) {
  PageStoreBackend store(PageStoreKind::Memory);
  TQELDiskBlobManager blobs(store.Manager());
  blobs.CreateBlobStructures(kSystemSessionID);
  TQELMemoryStream stream;
  blobs.SaveToStream(stream, 1);
  // The part is exactly the root page as four bytes, with nothing before or after it.
  ASSERT_EQ(stream.Size(), 4);
  EXPECT_EQ(LoadLE<int32_t>(stream.Memory()), blobs.PageIndex().RootPage());
  TQELDiskBlobManager other(store.Manager());
  stream.SetPosition(0);
  other.LoadFromStream(stream, 2);
  EXPECT_EQ(other.PageIndex().RootPage(), blobs.PageIndex().RootPage());
  // Reading from a stream already at its end raises the read code given by the caller, 7001 here.
  const auto e = CaughtFrom([&] { other.LoadFromStream(stream, 7001); });
  EXPECT_EQ(e.NativeError(), 7001) << "nothing left to read";
  store.Commit(kSystemSessionID);
}

// ------------------------------------------------- id 255 of older files

TEST_P(BlobManagerTest, Id255IsReadAsWhicheverLayoutHoldsTheValue) {
  BlobStore store(GetParam());
  const int32_t d = store.DataSize();
  // A small entry with id 255 whose page looks like a large head at first
  // sight: the bytes where a head keeps its size and page count give a
  // plausible pair, so the large reading is tried first and must fail over.
  const Bytes small_value = [] {
    Bytes v(100, 's');
    // The bytes are chosen so that, once stored as a small entry, the page looks like a large head
    // with 1616 data pages.
    StoreLE<int32_t>(v.data() + 4, 1616);  // a head's page count lies here
    return v;
  }();
  // The block count and the bytes are chosen so that the i64 a head would read at data offset 6
  // lies in the assertion's range just below.
  TQELBlobReference small =
      store.Blobs().StoreValue(kSession, small_value.data(), 100, 0x00010000, 100);
  {
    TQELPinnedPage page(store.Manager(),
                        store.Manager().GetPage(kSession, small.PageNo, true, kTableBlobPage));
    // Data offset 2 is where this page keeps its entry's id; writing 255 there gives the entry the
    // id an older writer would have used.
    StoreLE<int16_t>(page->Data() + 2, 255);
    page->Dirty = true;
    // A head's StoredSize would be the i64 at data offset 6.
    const int64_t as_size = LoadLE<int64_t>(page->Data() + 6);
    // A stored size within this range agrees with a page count of 1616, so the large reading is
    // plausible and is tried first; the read must then fall back to the small one.
    ASSERT_TRUE((1616 - 2) * int64_t{d} < as_size && as_size < 1616 * int64_t{d}) << as_size;
  }
  small.BlobID = 255;
  EXPECT_EQ(store.Read(small), small_value);

  // A large value named with 255 is read as large.
  const Bytes large_value = testdata::RandomBytes(3 * static_cast<size_t>(d), 4);
  TQELBlobReference large = store.Store(large_value);
  large.BlobID = 255;
  EXPECT_EQ(store.Read(large), large_value);

  // Deleting takes the same way: the small page goes with its only entry,
  // the large value's pages with it.
  store.Store().Commit(kSession);
  // The references are copied before deleting, because DeleteValue resets them to {-1, -1} and the
  // page numbers are still needed afterwards.
  const TQELBlobReference small_kept = small;
  const TQELBlobReference large_kept = large;
  store.Blobs().DeleteValue(kSession, small);
  store.Blobs().DeleteValue(kSession, large);
  store.Store().Commit(kSession);
  EXPECT_FALSE(store.PageInUse(small_kept.PageNo));
  EXPECT_FALSE(store.PageInUse(large_kept.PageNo));
}

// ----------------------------------------------------- damaged chains

TEST_P(BlobManagerTest, DamagedLargeChainsAreRefusedAndNothingIsFreed) {
  BlobStore store(GetParam());
  const int32_t d = store.DataSize();
  // 4D bytes leave 3D + 32 after the head's D - 32, so the value takes 1 + 4 = 5 data pages; the
  // page-count cases write 6 and 4 next to that.
  const Bytes value = testdata::RandomBytes(4 * static_cast<size_t>(d), 6);
  struct Case {
    const char* name;
    int offset;  // in the head page's data area
    int64_t value;
    int width;
  };
  const Case cases[] = {
      {"stored size far above the pages", 6, int64_t{1} << 40, 8},
      {"stored size negative", 6, -1, 8},
      {"stored size of a small value", 6, 10, 8},
      {"page count one more", 28, 6, 4},
      {"page count one less", 28, 4, 4},
      {"page count huge", 28, 0x7FFFFFFF, 4},
      {"list offset elsewhere", 26, 17, 2},
      {"list page outside the file", 22, 0x7FFFFFF0, 4},
      {"list page negative", 22, -7, 4},
  };
  for (const Case& c : cases) {
    // Each case damages a freshly stored value, so the earlier cases' damage does not reach it.
    TQELBlobReference reference = store.Store(value);
    store.Store().Commit(kSession);
    {
      TQELPinnedPage head(store.Manager(), store.Manager().GetPage(kSession, reference.PageNo, true,
                                                                   kTableBlobPage));
      uint8_t* at = head->Data() + c.offset;
      if (c.width == 8) StoreLE<int64_t>(at, c.value);
      if (c.width == 4) StoreLE<int32_t>(at, static_cast<int32_t>(c.value));
      if (c.width == 2) StoreLE<uint16_t>(at, static_cast<uint16_t>(c.value));
      head->Dirty = true;
    }
    // The allocated-bytes figure taken before the read must be unchanged afterwards, so a refused
    // value leaves no buffer behind.
    const int64_t allocated = MemoryManager().AllocatedBytes();
    auto e = CaughtFrom([&] { store.Blobs().ReadValue(kSession, reference); });
    EXPECT_EQ(e.NativeError(), 20162) << c.name << ": " << e.Text();
    EXPECT_EQ(MemoryManager().AllocatedBytes(), allocated) << c.name;
    const TQELBlobReference kept = reference;
    e = CaughtFrom([&] { store.Blobs().DeleteValue(kSession, reference); });
    EXPECT_EQ(e.NativeError(), 20162) << c.name;
    // A refused delete leaves the reference as it was, and the commit below must find the head
    // page still in use.
    EXPECT_EQ(reference, kept) << c.name;
    store.Store().Commit(kSession);
    EXPECT_TRUE(store.PageInUse(reference.PageNo)) << c.name << ": nothing was freed";
  }
}

TEST_P(BlobManagerTest, AListThatLoopsOrNamesOtherPagesIsRefused) {
  BlobStore store(GetParam());
  const int32_t d = store.DataSize();
  // Long enough for the list to need two pages.
  const Bytes value = testdata::RandomBytes(1100 * static_cast<size_t>(d), 6);
  struct Case {
    const char* name;
    bool loop;        // the first list page links to itself
    int32_t entry;    // list entry to overwrite, -1: none
    bool entry_head;  // overwrite it with the head page number
    // A list page met again is out of its place in the value (its header
    // names the part it was written as): 20163; the list's own checks
    // refuse the others.
    int32_t code;
  };
  const Case cases[] = {
      {"list linking to itself", true, -1, false, 20163},
      {"first entry not the head", false, 0, false, 20162},
      {"a data page twice", false, 5, true, 20162},
  };
  for (const Case& c : cases) {
    TQELBlobReference reference = store.Store(value);
    {
      TQELPinnedPage head(store.Manager(), store.Manager().GetPage(kSession, reference.PageNo, true,
                                                                   kTableBlobPage));
      const int32_t list_page = LoadLE<int32_t>(head->Data() + 22);
      // Data offset 26 holds the list's start within its first page, where entry 0, the head page,
      // lies.
      const int32_t list_offset = LoadLE<uint16_t>(head->Data() + 26);
      head.Release();
      TQELPinnedPage list(store.Manager(),
                          store.Manager().GetPage(kSession, list_page, true, kTableBlobPage));
      // A self-link brings the walk back to a page already passed; that page carries the mark of
      // another place in the value, so the read fails with 20163.
      if (c.loop) list->SetNextPageNo(list_page);
      if (c.entry >= 0) {
        const int32_t other = c.entry_head ? reference.PageNo : reference.PageNo + 1;
        StoreLE<int32_t>(list->Data() + list_offset + 4 * c.entry,
                         c.entry == 0 ? other + 1 : other);
      }
      list->Dirty = true;
    }
    const auto e = CaughtFrom([&] { store.Blobs().ReadValue(kSession, reference); });
    EXPECT_EQ(e.NativeError(), c.code) << c.name << ": " << e.Text();
    store.Store().Commit(kSession);
  }
}

TEST_P(BlobManagerTest, ReferencesOutsideTheStoreOrToOtherPagesAreErrors) {
  BlobStore store(GetParam());
  const TQELBlobReference small = store.Store(Bytes(10, 'x'));
  struct Case {
    const char* name;
    TQELBlobReference reference;
    int32_t code;
  };
  const Case cases[] = {
      {"page past the end", {0x7FFFFF00, 0}, 20162},
      {"negative page", {-9, -1}, 20162},
      {"id not on the page", {small.PageNo, 77}, 20171},
      {"small page read as large", {small.PageNo, -1}, 20162},
  };
  for (const Case& c : cases) {
    const auto e = CaughtFrom([&] { store.Blobs().ReadValue(kSession, c.reference); });
    EXPECT_EQ(e.NativeError(), c.code) << c.name << ": " << e.Text();
  }
  EXPECT_EQ(store.Read({}), Bytes{}) << "no value: nothing";
  // Page 0 names no value, whatever the id, and reads as empty.
  EXPECT_EQ(store.Read({0, 3}), Bytes{}) << "page 0: no value either";
  store.Store().Commit(kSession);
}

}  // namespace
}  // namespace qel
