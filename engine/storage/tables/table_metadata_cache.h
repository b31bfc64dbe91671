// Definitions of disk tables as they were loaded from their metadata, kept
// process-wide and keyed by the exact (decompressed) metadata bytes.
//
// A table that no cursor holds open is loaded anew by the next cursor: its
// field, index and constraint definitions are parsed from the metadata file
// every time, which is most of the cost of opening it. The parsed lists only
// depend on those bytes, so an entry found for identical bytes is exactly
// what a fresh parse would give. The bytes themselves are still read through
// the page cache with its checks that pages are current for the session, so
// a change made by any session or process (a new index, a restructure, a
// drop and re-create, a rolled back change) reads different bytes and never
// hits a stale entry. Entries are immutable once added and shared; the
// table copies them into its own managers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <span>
#include <vector>

#include "engine/core/values/constraint_defs.h"
#include "engine/core/values/field_defs.h"
#include "engine/core/values/index_defs.h"
#include "platform/os/thread_annotations.h"

namespace qel {

// The three definition lists of one metadata image, as loaded.
struct TQELTableMetadataImage {
  TQELFieldDefs Fields;
  TQELIndexDefs Indexes;
  TQELConstraintDefs Constraints;
};

class TQELTableMetadataCache {
 public:
  // Enough for every table of a few open databases; the least recently used
  // entry goes first.
  static constexpr size_t kMaxEntries = 64;
  // Metadata past this size belongs to unusual tables opened rarely.
  static constexpr size_t kMaxStoredSize = 64 << 10;

  static TQELTableMetadataCache& Instance();

  // The image loaded from exactly these bytes, or null.
  std::shared_ptr<const TQELTableMetadataImage> Find(std::span<const uint8_t> stored)
      EXCLUDES(lock_);
  // Remembers `image` as what `stored` loads to; a second image for the same
  // bytes replaces the first.
  void Add(std::span<const uint8_t> stored, std::shared_ptr<const TQELTableMetadataImage> image)
      EXCLUDES(lock_);

  size_t Count() const EXCLUDES(lock_);
  void Clear() EXCLUDES(lock_);

 private:
  struct Entry {
    size_t hash;
    std::vector<uint8_t> stored;
    std::shared_ptr<const TQELTableMetadataImage> image;
  };
  static size_t HashOf(std::span<const uint8_t> stored);

  mutable platform::Mutex lock_;
  // Most recently used first.
  std::list<Entry> entries_ GUARDED_BY(lock_);
};

}  // namespace qel
