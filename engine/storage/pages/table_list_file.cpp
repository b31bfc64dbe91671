// The table catalogue; see table_list_file.h.
#include "engine/storage/pages/table_list_file.h"

#include <algorithm>
#include <cstring>

#include "engine/codec/byte_io.h"
#include "engine/codec/qel_exception.h"
#include "platform/text/identifier.h"

namespace qel {

namespace {

constexpr char kNotExists[] = "Table '%s' not exists.";

// Names are cut to kMaxNameLength characters both when stored and when looked up, so a longer name
// finds the entry stored under its first kMaxNameLength characters.
std::string LimitName(std::string_view name) {
  return std::string(name.substr(0, TQELTableListFile::kMaxNameLength));
}

}  // namespace

TQELTableListFile::TQELTableListFile(TQELPageManager& manager) : file_(manager, kTableListPage) {}

void TQELTableListFile::Create() {
  file_.Create(kSystemSessionID);
  entries_.clear();
}

// Open only attaches the file and empties the cache; Load must follow to read the entries.
void TQELTableListFile::Open(int32_t start_page_no) {
  file_.Open(start_page_no);
  entries_.clear();
}

// Entries are parsed into a local vector and assigned at the end, so if reading throws, entries_
// stays as it was.
void TQELTableListFile::Load() {
  const auto size = file_.GetSize(kSystemSessionID);
  std::vector<TQELTableListEntry> entries;
  const int32_t count = size.UncompressedSize / kEntrySize;
  if (count > 0) {
    std::vector<uint8_t> bytes(static_cast<size_t>(count) * kEntrySize);
    file_.ReadFile(kSystemSessionID, bytes.data(), static_cast<int32_t>(bytes.size()));
    for (int32_t i = 0; i < count; ++i) {
      // Fixed layout per entry: the name length in byte 0, the name bytes from byte 1, then four
      // little-endian 32-bit fields at offsets 256, 260, 264 and 268.
      const uint8_t* e = bytes.data() + static_cast<size_t>(i) * kEntrySize;
      TQELTableListEntry entry;
      entry.Name.assign(reinterpret_cast<const char*>(e + 1), e[0]);
      entry.TableID = LoadLE<int32_t>(e + 256);
      entry.MetadataStart = LoadLE<int32_t>(e + 260);
      entry.MostUpdatedStart = LoadLE<int32_t>(e + 264);
      entry.LocksStart = LoadLE<int32_t>(e + 268);
      entries.push_back(std::move(entry));
    }
  }
  entries_ = std::move(entries);
}

void TQELTableListFile::Save() {
  std::vector<uint8_t> bytes(entries_.size() * kEntrySize);
  for (size_t i = 0; i < entries_.size(); ++i) {
    uint8_t* e = bytes.data() + i * kEntrySize;
    const std::string& name = entries_[i].Name;
    e[0] = static_cast<uint8_t>(name.size());
    std::memcpy(e + 1, name.data(), name.size());
    StoreLE<int32_t>(e + 256, entries_[i].TableID);
    StoreLE<int32_t>(e + 260, entries_[i].MetadataStart);
    StoreLE<int32_t>(e + 264, entries_[i].MostUpdatedStart);
    StoreLE<int32_t>(e + 268, entries_[i].LocksStart);
  }
  file_.WriteFile(kSystemSessionID, bytes.data(), static_cast<int32_t>(bytes.size()), 0, 0);
}

int32_t TQELTableListFile::IndexOf(std::string_view name) const {
  const std::string limited = LimitName(name);
  // A linear search; SameIdentifier decides which spellings count as one name.
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (platform::SameIdentifier(entries_[i].Name, limited)) return static_cast<int32_t>(i);
  }
  return -1;
}

void TQELTableListFile::AddTable(const TQELTableListEntry& entry) {
  if (IndexOf(entry.Name) >= 0) {
    throw EQELException(30395, "Cannot create table. Table '%s' already exists", {entry.Name});
  }
  TQELTableListEntry stored = entry;
  stored.Name = LimitName(entry.Name);
  entries_.push_back(std::move(stored));
  // The entry is appended first because Save writes entries_. If Save throws, the entry is popped
  // so memory matches the file again.
  try {
    Save();
  } catch (...) {
    entries_.pop_back();
    throw;
  }
}

TQELTableListEntry TQELTableListFile::GetTableInfo(std::string_view name) const {
  const int32_t i = IndexOf(name);
  if (i < 0) throw EQELException(30396, kNotExists, {name});
  // Returns a copy, which stays valid after later changes to the catalogue.
  return entries_[static_cast<size_t>(i)];
}

void TQELTableListFile::DeleteTable(std::string_view name) {
  const int32_t i = IndexOf(name);
  if (i < 0) throw EQELException(30405, kNotExists, {name});
  // Kept as a copy so a failed Save can put it back at the same index, keeping the order that Save
  // writes.
  const TQELTableListEntry removed = entries_[static_cast<size_t>(i)];
  entries_.erase(entries_.begin() + i);
  try {
    Save();
  } catch (...) {
    entries_.insert(entries_.begin() + i, removed);
    throw;
  }
}

void TQELTableListFile::RenameTable(std::string_view old_name, std::string_view new_name) {
  const int32_t i = IndexOf(old_name);
  if (i < 0) throw EQELException(30397, kNotExists, {old_name});
  // Another table of the new name would make the catalogue ambiguous.
  const int32_t clash = IndexOf(new_name);
  // A match with the table itself is allowed, so renaming a table to a name that SameIdentifier
  // treats as its own only rewrites the stored spelling.
  if (clash >= 0 && clash != i) {
    throw EQELException(30395, "Cannot create table. Table '%s' already exists",
                        {std::string(new_name)});
  }
  TQELTableListEntry& entry = entries_[static_cast<size_t>(i)];
  const std::string previous = entry.Name;
  entry.Name = LimitName(new_name);
  // The name is changed in place before Save and restored if Save throws.
  try {
    Save();
  } catch (...) {
    entry.Name = previous;
    throw;
  }
}

}  // namespace qel
