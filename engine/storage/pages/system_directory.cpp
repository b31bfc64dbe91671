// TQELSystemDirectory; see system_directory.h.
#include "engine/storage/pages/system_directory.h"

#include <vector>

#include "engine/codec/byte_io.h"
#include "engine/codec/qel_exception.h"

namespace qel {
namespace {

// One entry on disk: the kind byte, then a little-endian 32-bit start page.
constexpr int kEntrySize = 5;

}  // namespace

void TQELSystemDirectory::Create() {
  file_.Create(kSystemSessionID);
  // Load finds the directory by this fixed page, so a file created anywhere else is an error.
  if (file_.StartPageNo() != kSystemDirectoryPageNo) {
    throw EQELException(30392,
                        "Error Creating SystemDirectory. SystemDirectoryPageNo=%d. Real "
                        "PageNo=%d.",
                        {kSystemDirectoryPageNo, file_.StartPageNo()});
  }
}

void TQELSystemDirectory::Load() {
  file_.Open(kSystemDirectoryPageNo);
  const auto size = file_.GetSize(kSystemSessionID);
  entries_.clear();
  // Only whole entries are read: a 12-byte file gives 2 entries and its last 2 bytes are ignored.
  // An empty file leaves the list empty.
  const int32_t count = size.UncompressedSize / kEntrySize;
  if (count <= 0) return;
  std::vector<uint8_t> bytes(static_cast<size_t>(count) * kEntrySize);
  file_.ReadFile(kSystemSessionID, bytes.data(), static_cast<int32_t>(bytes.size()));
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* e = bytes.data() + i * kEntrySize;
    entries_.push_back({e[0], LoadLE<int32_t>(e + 1)});
  }
}

void TQELSystemDirectory::Save() {
  std::vector<uint8_t> bytes(entries_.size() * kEntrySize);
  for (size_t i = 0; i < entries_.size(); ++i) {
    bytes[i * kEntrySize] = entries_[i].kind;
    StoreLE<int32_t>(bytes.data() + i * kEntrySize + 1, entries_[i].start_page_no);
  }
  // Every save writes all the entries, not only the ones added since the last save.
  file_.WriteFile(kSystemSessionID, bytes.data(), static_cast<int32_t>(bytes.size()), 0, 0);
}

// When Add put a kind in more than once, the first entry of that kind wins.
int32_t TQELSystemDirectory::Find(uint8_t kind) const {
  for (const Entry& e : entries_) {
    if (e.kind == kind) return e.start_page_no;
  }
  return -1;
}

}  // namespace qel
