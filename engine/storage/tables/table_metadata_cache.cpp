// TQELTableMetadataCache; see table_metadata_cache.h.
#include "engine/storage/tables/table_metadata_cache.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>

namespace qel {

TQELTableMetadataCache& TQELTableMetadataCache::Instance() {
  // A function-local static gives one cache per process, built on the first call.
  static TQELTableMetadataCache cache;
  return cache;
}

size_t TQELTableMetadataCache::HashOf(std::span<const uint8_t> stored) {
  return std::hash<std::string_view>()(
      std::string_view(reinterpret_cast<const char*>(stored.data()), stored.size()));
}

std::shared_ptr<const TQELTableMetadataImage> TQELTableMetadataCache::Find(
    std::span<const uint8_t> stored) {
  // Sizes that Add never keeps answer null without taking the lock.
  if (stored.empty() || stored.size() > kMaxStoredSize) return nullptr;
  const size_t hash = HashOf(stored);
  platform::ScopedLock hold(lock_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    // A hash match alone proves nothing: the bytes decide.
    if (it->hash != hash || it->stored.size() != stored.size() ||
        std::memcmp(it->stored.data(), stored.data(), stored.size()) != 0) {
      continue;
    }
    // Moving the hit to the front marks it most recently used without copying the entry.
    entries_.splice(entries_.begin(), entries_, it);
    return entries_.front().image;
  }
  return nullptr;
}

void TQELTableMetadataCache::Add(std::span<const uint8_t> stored,
                                 std::shared_ptr<const TQELTableMetadataImage> image) {
  if (stored.empty() || stored.size() > kMaxStoredSize || !image) return;
  const size_t hash = HashOf(stored);
  Entry entry{hash, std::vector<uint8_t>(stored.begin(), stored.end()), std::move(image)};
  // Images of evicted entries may still be in use by a loading table; they
  // go when the last holder lets go, outside the lock.
  std::list<Entry> evicted;
  // evicted is declared before the lock, so it is destroyed after the lock is released.
  platform::ScopedLock hold(lock_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->hash == hash && it->stored == entry.stored) {
      // The old entry for equal bytes is dropped, so the new image replaces it.
      evicted.splice(evicted.end(), entries_, it);
      break;
    }
  }
  // Entries are trimmed from the back, the least recently used, until there is room: a full cache
  // of 64 loses one entry and holds 64 again after the push.
  while (entries_.size() >= kMaxEntries) {
    evicted.splice(evicted.end(), entries_, std::prev(entries_.end()));
  }
  entries_.push_front(std::move(entry));
}

size_t TQELTableMetadataCache::Count() const {
  platform::ScopedLock hold(lock_);
  return entries_.size();
}

void TQELTableMetadataCache::Clear() {
  std::list<Entry> dropped;
  platform::ScopedLock hold(lock_);
  // The old entries are freed when dropped is destroyed, after the lock is released.
  dropped.swap(entries_);
}

}  // namespace qel
