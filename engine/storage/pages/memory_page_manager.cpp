// TQELMemoryPageManager; see memory_page_manager.h.
#include "engine/storage/pages/memory_page_manager.h"

#include <cstring>
#include <limits>
#include <utility>

#include "engine/codec/qel_exception.h"
#include "engine/codec/qel_stream.h"
#include "engine/storage/pages/page_header.h"

namespace qel {
namespace {

// One write code and one read code per element of the saved form. The bitmap
// shares the code of the allocated-page count it must agree with.
enum : int32_t {
  kWritePageCount = 10362,
  kWriteHighestPage = 10363,
  kWriteGrowthStep = 10364,
  kWritePageSize = 10365,
  kWriteHeaderSize = 10366,
  kWriteAllocatedPages = 10367,
  kWritePages = 10368,
  kReadPageCount = 10369,
  kReadHighestPage = 10370,
  kReadGrowthStep = 10371,
  kReadPageSize = 10372,
  kReadHeaderSize = 10373,
  kReadAllocatedPages = 10374,
  kReadPages = 10375,
};

// The same codes as the temporary page manager's memory pages: the two are
// sibling implementations of ReadPage and WritePage.
constexpr int32_t kReadUnallocatedPage = 10392;
constexpr int32_t kWriteUnallocatedPage = 10396;

// Uses the same text as AllocatePage's 20037 but the caller's code, so a read and a write of an
// unallocated page can be told apart.
[[noreturn]] void RaiseNotAllocated(int32_t code) {
  throw EQELException(code, "Page allocation not released");
}

}  // namespace

TQELMemoryPageManager::TQELMemoryPageManager() : TQELPageManager(kMemoryPageSize) {}

TQELMemoryPageManager::~TQELMemoryPageManager() = default;

int32_t TQELMemoryPageManager::GetPageCount() {
  platform::ScopedLock hold(Lock);
  return PageCount;
}

bool TQELMemoryPageManager::IsPageAllocated(int32_t page_no) const {
  platform::ScopedLock hold(Lock);
  return bitmap_.Test(page_no);
}

int32_t TQELMemoryPageManager::HighestPage() const {
  platform::ScopedLock hold(Lock);
  return highest_page_;
}

int32_t TQELMemoryPageManager::AllocatedPageCount() const {
  platform::ScopedLock hold(Lock);
  return allocated_pages_;
}

int32_t TQELMemoryPageManager::GrowthStep() const {
  platform::ScopedLock hold(Lock);
  return growth_step_;
}

// FirstClear gives the lowest free number, or a negative value when every slot is taken. With 50
// slots all in use, page 50 is handed out and the array grows to 100.
void TQELMemoryPageManager::AllocatePage(TQELPage* page) {
  int32_t page_no = bitmap_.FirstClear();
  const bool grow = page_no < 0;
  if (grow) {
    // No number left to hand out: AddPage reports the page still without one.
    if (PageCount > std::numeric_limits<int32_t>::max() - growth_step_) return;
    page_no = PageCount;
  } else if (bitmap_.Test(page_no)) {
    throw EQELException(20037, "Page allocation not released");
  }
  // Both buffers first, so that running out of memory leaves nothing half
  // allocated.
  page->AllocBuffer();
  EngineBuffer stored(PageSize());
  if (grow) {
    // Growth changes the array, the bitmap and PageCount together, and only after both buffers are
    // held.
    const int32_t count = PageCount + growth_step_;
    pages_.resize(static_cast<size_t>(count));
    bitmap_.Resize(count);
    PageCount = count;
  }
  pages_[static_cast<size_t>(page_no)] = std::move(stored);
  bitmap_.Set(page_no);
  ++allocated_pages_;
  // A reused lower number leaves the highest page as it is.
  if (page_no > highest_page_) highest_page_ = page_no;
  // PageNo is set last, so a page gets a number only when the whole allocation succeeded.
  page->PageNo = page_no;
}

void TQELMemoryPageManager::FreePage(int32_t page_no) {
  if (page_no < 0 || page_no >= PageCount) {
    throw EQELException(30430, "Page: %d cannot be addressed. TotalPageCount=%d",
                        {page_no, PageCount});
  }
  if (!bitmap_.Test(page_no)) throw EQELException(30427, "Page: %d already free", {page_no});
  bitmap_.Clear(page_no);
  --allocated_pages_;
  // LastSet(page_no) is the highest set bit below the freed number, or -1 when no page is left in
  // use.
  if (page_no == highest_page_) highest_page_ = bitmap_.LastSet(page_no);
  // Last: an overrun found while freeing raises with the books already right.
  pages_[static_cast<size_t>(page_no)].Free();
}

// A number outside the array returns false without touching the page. The page's buffer is
// allocated lazily, on its first read.
bool TQELMemoryPageManager::ReadPage(TQELPage* page) {
  const int32_t page_no = page->PageNo;
  if (page_no < 0 || page_no >= PageCount) return false;
  if (!bitmap_.Test(page_no)) RaiseNotAllocated(kReadUnallocatedPage);
  if (!page->HasBuffer()) page->AllocBuffer();
  std::memcpy(page->Buffer(), pages_[static_cast<size_t>(page_no)].data(),
              static_cast<size_t>(PageSize()));
  page->ReadFromDisk = true;
  return true;
}

void TQELMemoryPageManager::WritePage(TQELPage* page) {
  const int32_t page_no = page->PageNo;
  if (!bitmap_.Test(page_no)) RaiseNotAllocated(kWriteUnallocatedPage);
  std::memcpy(pages_[static_cast<size_t>(page_no)].data(), page->Buffer(),
              static_cast<size_t>(PageSize()));
}

// CheckAllCommitted raises when a session has uncommitted pages; after that, any page pinned in
// the shared cache is refused.
void CheckNothingPending(const TQELPageManager& manager) {
  manager.CheckAllCommitted();
  if (manager.SharedCacheHasPinnedPage()) {
    throw EQELException(20152, "Some session pages not released");
  }
}

// The checks run before anything is cleared, so a refusal leaves the content whole. The growth
// step is kept.
void TQELMemoryPageManager::Empty() {
  platform::ScopedLock hold(Lock);
  CheckNothingPending(*this);
  ForgetEverything();
  pages_.clear();
  bitmap_ = TQELPageBitmap();
  highest_page_ = -1;
  allocated_pages_ = 0;
  PageCount = 0;
}

void TQELMemoryPageManager::SaveToStream(TQELStream& stream) {
  platform::ScopedLock hold(Lock);
  WriteStreamI32(stream, PageCount, kWritePageCount);
  WriteStreamI32(stream, highest_page_, kWriteHighestPage);
  WriteStreamI32(stream, growth_step_, kWriteGrowthStep);
  WriteStreamU16(stream, static_cast<uint16_t>(PageSize()), kWritePageSize);
  WriteStreamU16(stream, static_cast<uint16_t>(PageHeaderLayout::kSize), kWriteHeaderSize);
  WriteStreamI32(stream, allocated_pages_, kWriteAllocatedPages);
  // The bit count, which is always PageCount, and the bitmap share the allocated-pages write code,
  // as the enum's comment says.
  WriteStreamI32(stream, bitmap_.Size(), kWriteAllocatedPages);
  const auto& bits = bitmap_.Bytes();
  WriteStreamBytes(stream, bits.data(), static_cast<int64_t>(bits.size()), kWriteAllocatedPages);
  // A free slot is written as zeros, so the page area always has PageCount
  // pages and a reader finds its end without the bitmap.
  EngineBuffer zeros;
  for (int32_t page_no = 0; page_no < PageCount; ++page_no) {
    const EngineBuffer& stored = pages_[static_cast<size_t>(page_no)];
    // One zero buffer is allocated, only when a free slot is met, and reused for every later free
    // slot.
    if (stored.empty() && zeros.empty()) zeros.Allocate(PageSize());
    WriteStreamBytes(stream, stored.empty() ? zeros.data() : stored.data(), PageSize(),
                     kWritePages);
  }
}

// Each field's position is kept so an error can name where the bad element starts. The new state
// is built in locals and installed only at the end.
void TQELMemoryPageManager::LoadFromStream(TQELStream& stream) {
  platform::ScopedLock hold(Lock);
  CheckNothingPending(*this);
  const int64_t count_at = stream.Position();
  const int32_t count = ReadStreamI32(stream, kReadPageCount);
  if (count < 0) RaiseStreamReadError(stream, count_at, 4, 4, kReadPageCount);
  const int64_t highest_at = stream.Position();
  const int32_t highest = ReadStreamI32(stream, kReadHighestPage);
  // -1 means no page in use; otherwise the highest page must lie inside the array.
  if (highest < -1 || highest >= count) {
    RaiseStreamReadError(stream, highest_at, 4, 4, kReadHighestPage);
  }
  const int64_t growth_at = stream.Position();
  const int32_t growth = ReadStreamI32(stream, kReadGrowthStep);
  // A growth step of zero or less would stop AllocatePage from ever adding slots.
  if (growth <= 0) RaiseStreamReadError(stream, growth_at, 4, 4, kReadGrowthStep);
  const int64_t page_size_at = stream.Position();
  if (ReadStreamU16(stream, kReadPageSize) != PageSize()) {
    RaiseStreamReadError(stream, page_size_at, 2, 2, kReadPageSize);
  }
  const int64_t header_size_at = stream.Position();
  if (ReadStreamU16(stream, kReadHeaderSize) != PageHeaderLayout::kSize) {
    RaiseStreamReadError(stream, header_size_at, 2, 2, kReadHeaderSize);
  }
  const int64_t allocated_at = stream.Position();
  const int32_t allocated = ReadStreamI32(stream, kReadAllocatedPages);
  if (allocated < 0 || allocated > count) {
    RaiseStreamReadError(stream, allocated_at, 4, 4, kReadAllocatedPages);
  }
  const int64_t bits_at = stream.Position();
  if (ReadStreamI32(stream, kReadAllocatedPages) != count) {
    RaiseStreamReadError(stream, bits_at, 4, 4, kReadAllocatedPages);
  }
  // Checked before the bitmap is allocated: a damaged count must not make
  // the reader ask for more memory than the stream could fill.
  const int64_t bitmap_at = stream.Position();
  // For example, 100 slots need (100 + 7) / 8 = 13 bitmap bytes.
  const int64_t bitmap_bytes = (int64_t{count} + 7) / 8;
  const int64_t left = stream.Size() - bitmap_at;
  if (left < bitmap_bytes) {
    RaiseStreamReadError(stream, bitmap_at, bitmap_bytes, left < 0 ? 0 : left, kReadAllocatedPages);
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(bitmap_bytes));
  ReadStreamBytes(stream, bytes.data(), bitmap_bytes, kReadAllocatedPages);
  TQELPageBitmap bitmap;
  // The set bits must number exactly the allocated count read above.
  if (!bitmap.Assign(std::move(bytes), count) || bitmap.CountSet() != allocated) {
    RaiseStreamReadError(stream, bitmap_at, bitmap_bytes, bitmap_bytes, kReadAllocatedPages);
  }
  // The highest page must be the last set bit; -1 when none is set.
  if (bitmap.LastSet(count) != highest) {
    RaiseStreamReadError(stream, highest_at, 4, 4, kReadHighestPage);
  }
  std::vector<EngineBuffer> pages;
  EngineBuffer scratch;
  // Free slots are read into a shared scratch buffer and dropped, so their entries stay empty, as
  // a free slot's should.
  for (int32_t page_no = 0; page_no < count; ++page_no) {
    pages.emplace_back();
    EngineBuffer* target = &scratch;
    if (bitmap.Test(page_no)) {
      pages.back().Allocate(PageSize());
      target = &pages.back();
    } else if (scratch.empty()) {
      scratch.Allocate(PageSize());
    }
    ReadStreamBytes(stream, target->data(), PageSize(), kReadPages);
  }
  // Everything read and checked: only now is the old content given up.
  ForgetEverything();
  pages_ = std::move(pages);
  bitmap_ = std::move(bitmap);
  highest_page_ = highest;
  allocated_pages_ = allocated;
  growth_step_ = growth;
  PageCount = count;
}

}  // namespace qel
