// TQELMemoryPageManager: page storage that lives in the process, for the
// indexes of in-memory tables and the pages a temporary table keeps below
// its memory limit.
//
// Storage is an array of 4,096-byte page buffers from the engine memory
// manager, one per page number in use, and an allocation bitmap over the
// array (set bit = in use). The array grows by the growth step (50 pages)
// when every slot is taken; a freed number is handed out again before the
// array grows, lowest first. Sessions, the shared cache, commit and rollback
// are the base class's: this class only stores committed page images.
//
// SaveToStream writes the committed pages and the bookkeeping, little-endian
// (docs/in-process-pages.md, "Memory page manager stream"):
//
//   0   i32  PageCount (array slots)      16  i32  AllocatedPages
//   4   i32  HighestPage (-1: none)       20  i32  BitCount (= PageCount)
//   8   i32  GrowthStep                   24  ceil(BitCount/8) bytes bitmap
//   12  u16  PageSize (4096)              then PageCount page images in number
//   14  u16  HeaderSize (40)              order, free slots as zeros
//
// LoadFromStream replaces the whole content with such a stream, or leaves
// the manager as it was when the stream is short or damaged.
//
// The stored pages and their bookkeeping are guarded by the base's Lock,
// like the cache and the sessions.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/codec/engine_buffer.h"
#include "engine/storage/pages/page_bitmap.h"
#include "engine/storage/pages/page_manager.h"

namespace qel {

inline constexpr int32_t kMemoryPageSize = 4096;
inline constexpr int32_t kMemoryPageGrowthStep = 50;

// What dropping every stored and cached page needs: no session with
// uncommitted pages (20097) and no pinned page (20152).
void CheckNothingPending(const TQELPageManager& manager);

class TQELMemoryPageManager : public TQELPageManager {
 public:
  TQELMemoryPageManager();
  ~TQELMemoryPageManager() override;

  // The array length: free slots included.
  int32_t GetPageCount() override;
  // Refused while a session has uncommitted pages (20097) or a page is
  // pinned (20152). Read codes 10369-10375 name the element that is short
  // or cannot be right.
  void LoadFromStream(TQELStream& stream) override;
  // Write codes 10362-10368, one per element.
  void SaveToStream(TQELStream& stream) override;
  // The lowest free number, growing the array when there is none.
  void AllocatePage(TQELPage* page) override REQUIRES(Lock);
  // A number outside the array: 30430; a number not in use: 30427.
  void FreePage(int32_t page_no) override REQUIRES(Lock);
  // false for a number outside the array; 10392 for a number not in use.
  bool ReadPage(TQELPage* page) override REQUIRES(Lock);
  // 10396 for a number outside the array or not in use.
  void WritePage(TQELPage* page) override REQUIRES(Lock);

  // Gives every page back, as when a memory table is emptied. Refused like
  // LoadFromStream.
  void Empty();

  bool IsPageAllocated(int32_t page_no) const;
  // -1 when no page is in use.
  int32_t HighestPage() const;
  int32_t AllocatedPageCount() const;
  int32_t GrowthStep() const;

 private:
  // PageCount slots; empty buffer = free
  std::vector<EngineBuffer> pages_ GUARDED_BY(Lock);
  TQELPageBitmap bitmap_ GUARDED_BY(Lock);
  int32_t highest_page_ GUARDED_BY(Lock) = -1;
  int32_t allocated_pages_ GUARDED_BY(Lock) = 0;
  int32_t growth_step_ GUARDED_BY(Lock) = kMemoryPageGrowthStep;
};

}  // namespace qel
