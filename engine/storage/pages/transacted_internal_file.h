// TQELInternalDBTransactedAccessFile: an internal file whose pages go through
// the session page cache, so what one session writes becomes visible to the
// others when it commits. Table metadata, the table list and the system
// directory are such files.
#pragma once

#include <cstdint>

#include "engine/storage/pages/internal_file_header.h"
#include "engine/storage/pages/page_manager.h"

namespace qel {

class TQELInternalDBTransactedAccessFile {
 public:
  struct SizeInfo {
    int32_t FileSize = 0;
    int32_t UncompressedSize = 0;
    uint8_t CompressionAlgorithm = 0;
    bool ReadFromDisk = false;  // the first page came from the file in this access
  };

  TQELInternalDBTransactedAccessFile(TQELPageManager& manager, uint16_t page_type)
      : manager_(manager), page_type_(page_type) {}

  void Create(int32_t session);
  void Open(int32_t start_page_no) { start_page_no_ = start_page_no; }
  SizeInfo GetSize(int32_t session);
  void SetSize(int32_t session, int32_t file_size, uint8_t compression_algorithm,
               int32_t uncompressed_size);
  // Stores count bytes (compressed with the algorithm and level unless the
  // algorithm is 0) as the file's whole content.
  void WriteFile(int32_t session, const uint8_t* buffer, int32_t count, uint8_t level,
                 uint8_t compression_algorithm);
  // Reads the first count bytes of the (decompressed) content.
  void ReadFile(int32_t session, uint8_t* buffer, int32_t count);
  // Empties the file; its pages stay linked.
  void Clear(int32_t session);
  void Delete(int32_t session);

  int32_t StartPageNo() const { return start_page_no_; }

 private:
  void CheckOpen(const char* operation) const;
  TQELPage* Fetch(int32_t session, int32_t page_no);
  // The page of chain index k, pinned.
  TQELPage* ChainPage(int32_t session, int64_t index);
  // Marks every page of the chain from page_no on deleted in the session.
  void RemoveChainFrom(int32_t session, int32_t page_no);
  // Copies between the buffer and the chain, from stream position 0, until
  // count bytes moved or the chain ended; the number moved.
  int64_t Transfer(int32_t session, uint8_t* buffer, int64_t count, bool write);
  void WriteChain(int32_t session, const uint8_t* buffer, int64_t count);
  void ReadChain(int32_t session, uint8_t* buffer, int64_t count, int32_t file_size);

  TQELPageManager& manager_;
  uint16_t page_type_;
  int32_t start_page_no_ = -1;
};

}  // namespace qel
