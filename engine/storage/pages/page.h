// TQELPage: one page of a database in memory, and the per-session table
// versions under which it was last found current.
//
// The buffer is PageSize bytes (header + data), from the engine memory
// manager. A page lives in exactly one list of its page manager: a session's
// private dirty list or the shared cache.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/codec/byte_io.h"
#include "engine/codec/engine_buffer.h"
#include "engine/storage/pages/page_header.h"

namespace qel {

class TQELPageManager;
class TQELSortedPageList;

class TQELPage {
 public:
  TQELPage(TQELPageManager* manager, int32_t page_size) : Manager(manager), size_(page_size) {}
  TQELPage(const TQELPage&) = delete;
  TQELPage& operator=(const TQELPage&) = delete;

  TQELPageManager* Manager;
  int32_t PageNo = -1;
  bool Dirty = false;
  int32_t UseCount = 0;
  TQELSortedPageList* List = nullptr;
  int32_t SessionID = -1;
  bool ReadFromDisk = false;
  // Pages of direct internal files are written plain also in an encrypted
  // database: other processes lock and read their bytes in place.
  bool EncryptOnWrite = true;
  // Set when a newer image of the page was committed while this copy was
  // pinned: the copy is dropped from the cache when its last pin goes.
  bool Stale = false;
  // Neighbours in the recency order of the list that holds the page (the
  // list keeps them; nobody else touches them).
  TQELPage* LruOlder = nullptr;
  TQELPage* LruNewer = nullptr;
  // The holding list's use counter when the page was last used.
  int64_t UseStamp = 0;

  uint8_t* Buffer() const { return buffer_.data(); }
  uint8_t* Header() const { return buffer_.data(); }
  uint8_t* Data() const { return buffer_.data() + PageHeaderLayout::kSize; }
  int32_t PageSize() const { return size_; }
  int32_t DataSize() const { return size_ - PageHeaderLayout::kSize; }
  bool HasBuffer() const { return !buffer_.empty(); }

  // A zero-filled buffer with the initial page header.
  void AllocBuffer();
  void FreeBuffer() { buffer_.Free(); }
  // Grows the buffer to n bytes, zero-extended (20038 without a buffer,
  // 20039 when n is below the page size).
  void Resize(int32_t n);

  // Header fields.
  int32_t ModificationCount() const {
    return LoadLE<int32_t>(Header() + PageHeaderLayout::kModificationCount);
  }
  void SetModificationCount(int32_t v) {
    StoreLE<int32_t>(Header() + PageHeaderLayout::kModificationCount, v);
  }
  uint16_t PageType() const { return LoadLE<uint16_t>(Header() + PageHeaderLayout::kPageType); }
  void SetPageType(uint16_t v) { StoreLE<uint16_t>(Header() + PageHeaderLayout::kPageType, v); }
  int32_t NextPageNo() const { return LoadLE<int32_t>(Header() + PageHeaderLayout::kNextPageNo); }
  void SetNextPageNo(int32_t v) { StoreLE<int32_t>(Header() + PageHeaderLayout::kNextPageNo, v); }
  uint32_t DataCRC() const { return LoadLE<uint32_t>(Header() + PageHeaderLayout::kDataCRC); }
  void SetDataCRC(uint32_t v) { StoreLE<uint32_t>(Header() + PageHeaderLayout::kDataCRC, v); }
  uint8_t CryptoAlgorithm() const { return Header()[PageHeaderLayout::kCryptoAlgorithm]; }
  void SetCryptoAlgorithm(uint8_t v) { Header()[PageHeaderLayout::kCryptoAlgorithm] = v; }
  int32_t OwnerTableID() const {
    return LoadLE<int32_t>(Header() + PageHeaderLayout::kOwnerTableID);
  }
  void SetOwnerTableID(int32_t v) {
    StoreLE<int32_t>(Header() + PageHeaderLayout::kOwnerTableID, v);
  }
  // The page number a written page carries; 0 when it carries none.
  int32_t OwnPageNo() const { return LoadLE<int32_t>(Header() + PageHeaderLayout::kOwnPageNo); }
  void SetOwnPageNo(int32_t v) { StoreLE<int32_t>(Header() + PageHeaderLayout::kOwnPageNo, v); }
  // Which BLOB value a BLOB page belongs to and which part of it it is
  // (page_header.h); -1 for a page that does not say.
  int32_t BlobValuePage() const {
    return LoadLE<int32_t>(Header() + PageHeaderLayout::kBlobValuePage);
  }
  int32_t BlobValuePart() const {
    return LoadLE<int32_t>(Header() + PageHeaderLayout::kBlobValuePart);
  }
  void SetBlobValueMark(int32_t value_page, int32_t part) {
    StoreLE<int32_t>(Header() + PageHeaderLayout::kBlobValuePage, value_page);
    StoreLE<int32_t>(Header() + PageHeaderLayout::kBlobValuePart, part);
  }

  // The table version under which a session last found this page current.
  bool GetSessionVersion(int32_t session, int32_t& version) const;
  void SetSessionVersion(int32_t session, int32_t version);
  void ForgetSessionVersions() { versions_.clear(); }

 private:
  struct SessionVersion {
    int32_t version = -1;
    bool known = false;
  };

  int32_t size_;
  EngineBuffer buffer_;
  std::vector<SessionVersion> versions_;  // indexed by session id + 2
};

}  // namespace qel
