// TQELInternalDBTransactedAccessFile; see transacted_internal_file.h.
#include "engine/storage/pages/transacted_internal_file.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "engine/codec/engine_buffer.h"
#include "engine/codec/qel_exception.h"
#include "engine/storage/pages/internal_file_compression.h"
#include "engine/storage/pages/pinned_page.h"
#include "platform/os/thread_annotations.h"

namespace qel {
namespace {

// Decompressed contents of small compressed files, keyed by the stored
// (packed) bytes themselves. Every query opens its tables anew and so reads
// and inflates the same table metadata again and again; a hit skips the
// inflate. The stored bytes are still read through the page cache each time
// (with its checks that pages are current for the session), and the entry
// must match them byte for byte, so a change made by any session or process
// is seen exactly as without the cache: different bytes never hit.
class TQELUnpackedContentCache {
 public:
  // Files past this size are read rarely and would only crowd the cache.
  static constexpr int32_t kMaxContentSize = 64 << 10;
  // When the cache is full, Add drops the oldest entry. Find never reorders entries, so eviction
  // goes by age of insertion, not by use.
  static constexpr size_t kMaxEntries = 128;

  // A single function-local static, so every file object and every session in the process shares
  // one cache.
  static TQELUnpackedContentCache& Instance() {
    static TQELUnpackedContentCache cache;
    return cache;
  }

  // Copies the first count bytes of the content whose stored form is
  // `packed`; false when it is not known.
  bool Find(uint8_t algorithm, const uint8_t* packed, int32_t packed_size,
            int32_t uncompressed_size, uint8_t* output, int32_t count) EXCLUDES(lock_) {
    platform::ScopedLock hold(lock_);
    // This is a linear scan over at most kMaxEntries entries. The cheap algorithm and size checks
    // come first, so memcmp runs only when the lengths already agree.
    for (const Entry& e : entries_) {
      if (e.algorithm == algorithm && e.uncompressed.size() == size_t(uncompressed_size) &&
          e.packed.size() == size_t(packed_size) &&
          std::memcmp(e.packed.data(), packed, size_t(packed_size)) == 0) {
        // count must not exceed the uncompressed size. ReadFile checks that against the header
        // before it gets here.
        std::memcpy(output, e.uncompressed.data(), size_t(count));
        return true;
      }
    }
    return false;
  }

  void Add(uint8_t algorithm, const uint8_t* packed, int32_t packed_size,
           std::vector<uint8_t> uncompressed) EXCLUDES(lock_) {
    platform::ScopedLock hold(lock_);
    // Two readers that miss on the same stored bytes at the same moment can both add them. Find
    // then returns the earlier entry, which was inflated from identical input.
    if (entries_.size() >= kMaxEntries) entries_.pop_front();
    entries_.push_back(
        {algorithm, std::vector<uint8_t>(packed, packed + packed_size), std::move(uncompressed)});
  }

 private:
  // Keeps its own copy of the stored bytes, so a match is decided by content alone, never by page
  // number or file.
  struct Entry {
    uint8_t algorithm;
    std::vector<uint8_t> packed;
    std::vector<uint8_t> uncompressed;
  };
  platform::Mutex lock_;
  std::deque<Entry> entries_ GUARDED_BY(lock_);
};

}  // namespace

// start_page_no_ is -1 until Create or Open and again after Delete; every public operation except
// Create and Open requires a real start page.
void TQELInternalDBTransactedAccessFile::CheckOpen(const char* operation) const {
  if (start_page_no_ == -1) {
    throw EQELException(30389, "Cannot perform this operation (%s) on closed internal file",
                        {operation});
  }
}

// Pages are checked for validity in the session and must have this file's page type. The caller
// owns the returned page and must release it, directly or through TQELPinnedPage.
TQELPage* TQELInternalDBTransactedAccessFile::Fetch(int32_t session, int32_t page_no) {
  return manager_.GetPage(session, page_no, /*check_validity=*/true, page_type_);
}

void TQELInternalDBTransactedAccessFile::Create(int32_t session) {
  if (start_page_no_ != -1) {
    throw EQELException(30383, "Cannot create Internal file. File already exists. StartPageNo=%d",
                        {start_page_no_});
  }
  // The new first page gets a default header and no successor; its number becomes the handle that
  // Open takes later.
  TQELPinnedPage page(manager_, manager_.AddPage(session, page_type_));
  TQELInternalFileHeader{}.Store(page->Data());
  start_page_no_ = page->PageNo;
}

// Follows index links from the first page, releasing each page before fetching the next, so only
// one page is held at a time. Index 0 is the first page itself. A chain that ends early raises
// 20300 naming the missing page, e.g. walked+1 = 2 when the first page has no successor.
TQELPage* TQELInternalDBTransactedAccessFile::ChainPage(int32_t session, int64_t index) {
  TQELPage* page = Fetch(session, start_page_no_);
  for (int64_t walked = 0; walked < index; ++walked) {
    const int32_t next = page->NextPageNo();
    manager_.ReleasePage(page);
    if (next == -1) {
      throw EQELException(20300,
                          "Error getting %d-th table file page. Probably database is corrupted "
                          "and needs repair.",
                          {walked + 1});
    }
    page = Fetch(session, next);
  }
  return page;
}

// ReadFromDisk reflects only the fetch of the first page made here.
TQELInternalDBTransactedAccessFile::SizeInfo TQELInternalDBTransactedAccessFile::GetSize(
    int32_t session) {
  CheckOpen("GetSize");
  TQELPinnedPage first(manager_, Fetch(session, start_page_no_));
  const auto header = TQELInternalFileHeader::Parse(first->Data());
  return {header.FileSize, header.UncompressedSize, header.CompressionAlgorithm,
          first->ReadFromDisk};
}

void TQELInternalDBTransactedAccessFile::SetSize(int32_t session, int32_t file_size,
                                                 uint8_t compression_algorithm,
                                                 int32_t uncompressed_size) {
  CheckOpen("SetSize");
  const int64_t d = manager_.DataSize();
  TQELPinnedPage first(manager_, Fetch(session, start_page_no_));
  auto header = TQELInternalFileHeader::Parse(first->Data());
  // A negative stored size counts as the new size, so old_pages equals new_pages: the chain is
  // left alone and only the header is rewritten.
  const int64_t old_pages =
      InternalFilePageCount(header.FileSize < 0 ? file_size : header.FileSize, d);
  const int64_t new_pages = InternalFilePageCount(file_size, d);
  if (new_pages > old_pages) {
    // Append pages one by one, each linked from its predecessor.
    TQELPinnedPage last(manager_, old_pages == 1 ? nullptr : ChainPage(session, old_pages - 1));
    TQELPage* tail = last.get() != nullptr ? last.get() : first.get();
    // A cleared file keeps its chain past the size it records; those pages
    // are replaced by the new ones and go back to the free map.
    RemoveChainFrom(session, tail->NextPageNo());
    for (int64_t k = old_pages; k < new_pages; ++k) {
      TQELPage* added = manager_.AddPage(session, page_type_);
      tail->SetNextPageNo(added->PageNo);
      tail->Dirty = true;
      // Reset releases the previous tail unless it is the first page held by `first`, and keeps
      // the new page pinned so it can be linked in the next turn.
      last.Reset(added);
      tail = added;
    }
  } else if (new_pages < old_pages) {
    // The pages past the new end are unlinked and freed with this commit.
    if (new_pages == 1) {
      // Only the first page remains; it is marked dirty below when the header is stored.
      const int32_t cut = first->NextPageNo();
      first->SetNextPageNo(-1);
      RemoveChainFrom(session, cut);
    } else {
      TQELPinnedPage last(manager_, ChainPage(session, new_pages - 1));
      const int32_t cut = last->NextPageNo();
      last->SetNextPageNo(-1);
      last->Dirty = true;
      RemoveChainFrom(session, cut);
    }
  }
  // The header is stored only after the chain has its new length, so a throw while walking leaves
  // the recorded size unchanged on this page.
  header.FileSize = file_size;
  header.UncompressedSize = uncompressed_size;
  header.CompressionAlgorithm = compression_algorithm;
  header.Store(first->Data());
  first->Dirty = true;
}

int64_t TQELInternalDBTransactedAccessFile::Transfer(int32_t session, uint8_t* buffer,
                                                     int64_t count, bool write) {
  const int64_t d = manager_.DataSize();
  TQELPinnedPage page(manager_, Fetch(session, start_page_no_));
  // The stream begins right after the header on the first page and at offset 0 on every later
  // page. With a data size of 100 and a 16-byte header, a count of 200 moves 84, 100, then 16
  // bytes.
  int64_t offset = TQELInternalFileHeader::kSize;
  int64_t done = 0;
  while (done < count) {
    // The next page is fetched only when more bytes remain, so a count that ends exactly at a page
    // end never touches the following page.
    if (offset == d) {
      const int32_t next = page->NextPageNo();
      // A missing successor ends the copy, and the short count goes back to the caller.
      if (next == -1) break;
      page.Reset(Fetch(session, next));
      offset = 0;
    }
    const int64_t part = std::min(count - done, d - offset);
    if (write) {
      std::memcpy(page->Data() + offset, buffer + done, static_cast<size_t>(part));
      page->Dirty = true;
    } else {
      std::memcpy(buffer + done, page->Data() + offset, static_cast<size_t>(part));
    }
    done += part;
    offset += part;
  }
  return done;
}

void TQELInternalDBTransactedAccessFile::WriteChain(int32_t session, const uint8_t* buffer,
                                                    int64_t count) {
  // SetSize made the chain long enough: a shorter one is damaged.
  const int64_t done = Transfer(session, const_cast<uint8_t*>(buffer), count, /*write=*/true);
  // The header bytes are added back so the quotient is the chain index of the page that was
  // missing.
  if (done < count) {
    throw EQELException(20300,
                        "Error getting %d-th table file page. Probably database is corrupted "
                        "and needs repair.",
                        {(done + TQELInternalFileHeader::kSize) / manager_.DataSize()});
  }
}

void TQELInternalDBTransactedAccessFile::ReadChain(int32_t session, uint8_t* buffer,
                                                   int64_t count, int32_t file_size) {
  // file_size is used only in the message.
  const int64_t done = Transfer(session, buffer, count, /*write=*/false);
  if (done < count) {
    throw EQELException(
        30388, "Cannot Read %d bytes from internal file. FileSize=%d. ReadSize=%d, Count=%d",
        {count - done, file_size, done, count});
  }
}

void TQELInternalDBTransactedAccessFile::WriteFile(int32_t session, const uint8_t* buffer,
                                                   int32_t count, uint8_t level,
                                                   uint8_t compression_algorithm) {
  CheckOpen("WriteFile");
  // Uncompressed content is stored with FileSize and UncompressedSize both equal to count.
  if (compression_algorithm == 0) {
    SetSize(session, count, 0, count);
    WriteChain(session, buffer, count);
    return;
  }
  EngineBuffer packed;
  int32_t packed_size = 0;
  if (!CompressInternalFile(compression_algorithm, level, buffer, count, packed, packed_size)) {
    throw EQELException(20187, "Table file compression error");
  }
  // The chain is resized to the packed length before writing, so WriteChain finds enough pages.
  SetSize(session, packed_size, compression_algorithm, count);
  WriteChain(session, packed.data(), packed_size);
}

void TQELInternalDBTransactedAccessFile::ReadFile(int32_t session, uint8_t* buffer,
                                                  int32_t count) {
  CheckOpen("ReadFile");
  // GetSize fetches and releases the first page; Transfer then fetches it again to read the data.
  const SizeInfo size = GetSize(session);
  if (size.UncompressedSize < count) {
    throw EQELException(30387, "Cannot Read internal file. FileSize=%d. ReadSize=%d",
                        {size.UncompressedSize, count});
  }
  // This check follows the size check, so an empty read still fails on a closed file and still
  // validates the header.
  if (count <= 0) return;
  if (size.CompressionAlgorithm == 0) {
    ReadChain(session, buffer, count, size.FileSize);
    return;
  }
  // A compressed file with no stored bytes cannot be inflated, so it is reported as corruption
  // before any buffer is allocated.
  if (size.FileSize <= 0) throw EQELException(20189,
                                              "Table file decompression error. Possible table "
                                              "corruption");
  EngineBuffer packed(size.FileSize);
  ReadChain(session, packed.data(), size.FileSize, size.FileSize);
  const bool cacheable = size.UncompressedSize <= TQELUnpackedContentCache::kMaxContentSize;
  TQELUnpackedContentCache& cache = TQELUnpackedContentCache::Instance();
  // The stored bytes were just read through the page cache, so a hit can only come from identical
  // current content.
  if (cacheable && cache.Find(size.CompressionAlgorithm, packed.data(), size.FileSize,
                              size.UncompressedSize, buffer, count)) {
    return;
  }
  // Large content is inflated straight into the caller's buffer, only as far as count, and is
  // never cached.
  if (!cacheable) {
    if (!DecompressInternalFile(size.CompressionAlgorithm, packed.data(), size.FileSize,
                                size.UncompressedSize, buffer, count)) {
      throw EQELException(20189, "Table file decompression error. Possible table corruption");
    }
    return;
  }
  // The whole content goes into the cache, whatever part the caller asked for.
  std::vector<uint8_t> whole(static_cast<size_t>(size.UncompressedSize));
  if (!DecompressInternalFile(size.CompressionAlgorithm, packed.data(), size.FileSize,
                              size.UncompressedSize, whole.data(), size.UncompressedSize)) {
    throw EQELException(20189, "Table file decompression error. Possible table corruption");
  }
  // The caller's part is copied out before `whole` is moved into the cache.
  std::memcpy(buffer, whole.data(), static_cast<size_t>(count));
  cache.Add(size.CompressionAlgorithm, packed.data(), size.FileSize, std::move(whole));
}

void TQELInternalDBTransactedAccessFile::Clear(int32_t session) {
  // Raises 20301 rather than the closed-file error used by CheckOpen.
  if (start_page_no_ == -1) throw EQELException(20301, "Invalid page number");
  TQELPinnedPage first(manager_, Fetch(session, start_page_no_));
  // Only the header is reset. The old successors stay linked until a later SetSize grows the file
  // and frees them.
  TQELInternalFileHeader{}.Store(first->Data());
  first->Dirty = true;
}

void TQELInternalDBTransactedAccessFile::RemoveChainFrom(int32_t session, int32_t page_no) {
  while (page_no != -1) {
    int32_t next;
    {
      // The next link is read in its own scope so the pin is released before RemovePage deletes
      // the page.
      TQELPinnedPage page(manager_, Fetch(session, page_no));
      next = page->NextPageNo();
    }
    // An argument of -1 skips the loop, so removing an empty tail does nothing.
    manager_.RemovePage(session, page_no);
    page_no = next;
  }
}

void TQELInternalDBTransactedAccessFile::Delete(int32_t session) {
  CheckOpen("Delete");
  RemoveChainFrom(session, start_page_no_);
  // From here on, every operation except Create and Open throws until the file is opened or
  // created again.
  start_page_no_ = -1;
}

}  // namespace qel
