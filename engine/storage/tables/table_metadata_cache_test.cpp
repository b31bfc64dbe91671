// The process-wide cache of loaded table definitions: found only for the
// very bytes it was given, bounded, least recently used out first, and
// usable from several threads at once.
#include "engine/storage/tables/table_metadata_cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qel {
namespace {

// The first two of the forty bytes carry n's low 16 bits, so every n below 65536 gives different
// bytes: Bytes(1) starts 1, 0, 3, 4.
std::vector<uint8_t> Bytes(int n) {
  std::vector<uint8_t> bytes(40);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(n + i);
  bytes[0] = static_cast<uint8_t>(n);
  bytes[1] = static_cast<uint8_t>(n >> 8);
  return bytes;
}

// The single field is named after the input, so the name read back shows which image was found.
std::shared_ptr<TQELTableMetadataImage> Image(const std::string& field) {
  auto image = std::make_shared<TQELTableMetadataImage>();
  image->Fields.CreateAndAdd().SetName(field);
  return image;
}

class TableMetadataCacheTest : public testing::Test {
 protected:
  // The cache is process-wide, so it is emptied before and after each test to keep entries from
  // crossing between tests.
  TableMetadataCacheTest() { cache_.Clear(); }
  ~TableMetadataCacheTest() override { cache_.Clear(); }
  TQELTableMetadataCache& cache_ = TQELTableMetadataCache::Instance();
};

TEST_F(TableMetadataCacheTest, OnlyTheSameBytesFindAnImage) {
  const std::vector<uint8_t> stored = Bytes(1);
  cache_.Add(stored, Image("A"));
  auto found = cache_.Find(stored);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Fields.Field(0).Name(), "A");
  // Any single byte changed, a byte more or a byte less: not the same table.
  for (size_t i = 0; i < stored.size(); ++i) {
    std::vector<uint8_t> changed = stored;
    changed[i] ^= 0x40;
    EXPECT_EQ(cache_.Find(changed), nullptr) << "byte " << i;
  }
  std::vector<uint8_t> longer = stored;
  longer.push_back(0);
  EXPECT_EQ(cache_.Find(longer), nullptr);
  EXPECT_EQ(cache_.Find(std::vector<uint8_t>(stored.begin(), stored.end() - 1)), nullptr);
}

TEST_F(TableMetadataCacheTest, ASecondImageForTheSameBytesReplacesTheFirst) {
  cache_.Add(Bytes(2), Image("old"));
  cache_.Add(Bytes(2), Image("new"));
  // A count of one shows that the second Add replaced the entry rather than adding one beside it.
  EXPECT_EQ(cache_.Count(), 1u);
  EXPECT_EQ(cache_.Find(Bytes(2))->Fields.Field(0).Name(), "new");
}

TEST_F(TableMetadataCacheTest, EmptyAndOversizedMetadataIsNotKept) {
  cache_.Add(std::vector<uint8_t>(), Image("A"));
  // One byte past the limit, 65537 bytes.
  std::vector<uint8_t> huge(TQELTableMetadataCache::kMaxStoredSize + 1, 7);
  cache_.Add(huge, Image("B"));
  EXPECT_EQ(cache_.Count(), 0u);
  EXPECT_EQ(cache_.Find(huge), nullptr);
}

TEST_F(TableMetadataCacheTest, TheLeastRecentlyUsedGoesFirst) {
  const int limit = static_cast<int>(TQELTableMetadataCache::kMaxEntries);
  // This fills the cache exactly, with Bytes(0) added first and so the oldest.
  for (int n = 0; n < limit; ++n) cache_.Add(Bytes(n), Image(std::to_string(n)));
  EXPECT_EQ(cache_.Count(), TQELTableMetadataCache::kMaxEntries);
  // Entry 0 is used again, so entry 1 is now the oldest.
  ASSERT_NE(cache_.Find(Bytes(0)), nullptr);
  // At capacity this Add evicts the back entry, which is entry 1.
  cache_.Add(Bytes(limit), Image("new"));
  EXPECT_EQ(cache_.Count(), TQELTableMetadataCache::kMaxEntries);
  EXPECT_NE(cache_.Find(Bytes(0)), nullptr);
  EXPECT_EQ(cache_.Find(Bytes(1)), nullptr);
  EXPECT_NE(cache_.Find(Bytes(limit)), nullptr);
}

TEST_F(TableMetadataCacheTest, AnEvictedImageStaysValidForItsHolder) {
  cache_.Add(Bytes(0), Image("kept"));
  std::shared_ptr<const TQELTableMetadataImage> held = cache_.Find(Bytes(0));
  // The held shared pointer keeps the image alive after its entry is gone.
  cache_.Clear();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->Fields.Field(0).Name(), "kept");
}

TEST_F(TableMetadataCacheTest, ThreadsAddAndFindTogether) {
  const int limit = static_cast<int>(TQELTableMetadataCache::kMaxEntries);
  std::vector<std::thread> threads;
  // There is one counter per thread, and each thread writes only its own element.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        // Keys range over twice the capacity, 0..127, so entries are evicted all the time; t = 1
        // and i = 20 give 141 % 128 = 13.
        const int n = (i * 7 + t) % (2 * limit);
        cache_.Add(Bytes(n), Image(std::to_string(n)));
        auto found = cache_.Find(Bytes((n + 3) % (2 * limit)));
        // A found image must carry the name of the bytes looked up; a mismatch would mean those
        // bytes were paired with another entry's image.
        if (found && found->Fields.Field(0).Name() != std::to_string((n + 3) % (2 * limit))) {
          ++wrong[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0);
  EXPECT_LE(cache_.Count(), TQELTableMetadataCache::kMaxEntries);
}

}  // namespace
}  // namespace qel
