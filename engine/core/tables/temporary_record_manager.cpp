// TQELTemporaryRecordManager: see temporary_record_manager.h.
#include "engine/core/tables/temporary_record_manager.h"

#include <algorithm>
#include <cstring>

#include "engine/codec/memory_manager.h"
#include "engine/codec/qel_exception.h"
#include "engine/storage/pages/temporary_page_manager.h"
#include "platform/os/os_error.h"
#include "platform/os/temp_file.h"

namespace qel {
namespace {

// Record numbers fit in 31 + 16 bits of a record ID.
constexpr int64_t kNumberLimit = int64_t{1} << 47;
// Numbers split into two parts: the low 31 bits become the ID's Number and the bits above them its
// Sub, so number 2^31 + 5 is Number 5, Sub 1.
constexpr int64_t kLowMask = (int64_t{1} << 31) - 1;

}  // namespace

// memory_limit counts records, not bytes. A growth step or spill block below 1 becomes 1, and a
// negative limit becomes 0. With a limit of 0 and memory_only false, the first insert already
// spills.
TQELTemporaryRecordManager::TQELTemporaryRecordManager(int32_t record_size, int32_t growth_step,
                                                       int32_t spill_block, bool memory_only,
                                                       int64_t memory_limit)
    : TQELBaseRecordManager(record_size),
      growth_step_(growth_step > 0 ? growth_step : 1),
      block_size_(spill_block > 0 ? spill_block : 1),
      memory_only_(memory_only),
      memory_limit_(0) {
  if (record_size <= 0) throw EQELException(10124, "Invalid record size = 0");
  // With 1,000,000 bytes available and a record size of 100, the limit becomes 1,000,000 / 10 /
  // 100 = 1000 records.
  if (memory_limit == kLimitFromAvailableMemory) {
    memory_limit = std::max<int64_t>(MemoryManager().GetAvailableMemory(), 0) / 10 / record_size;
  }
  memory_limit_ = std::max<int64_t>(memory_limit, 0);
}

// The spill handle's destructor removes the file.
TQELTemporaryRecordManager::~TQELTemporaryRecordManager() = default;

// The inverse of NumberOfID. Because of kNumberLimit, the shift by 31 leaves at most 16 bits for
// Sub.
TQELRecordID TQELTemporaryRecordManager::IDOfNumber(int64_t number) {
  return TQELRecordID{static_cast<int32_t>(number & kLowMask), static_cast<uint16_t>(number >> 31)};
}

int64_t TQELTemporaryRecordManager::NumberOfID(const TQELRecordID& id) {
  // An invalid ID maps to -1. GetRecord reads that as "before the first" for gdNext and as no
  // record for an exact fetch.
  if (!id.IsValid()) return -1;
  return (int64_t{id.Sub} << 31) | id.Number;
}

std::unique_ptr<platform::IFileHandle> TQELTemporaryRecordManager::CreateSpillFile() {
  return CreateTemporarySpillFile();
}

void TQELTemporaryRecordManager::CloseSpillFile() {
  // Closing the handle removes the file.
  spill_.reset();
  // Resetting file_records_ matters because WriteSpillBlock requires each write position to equal
  // the file's current record count.
  spill_path_.clear();
  file_records_ = 0;
}

void TQELTemporaryRecordManager::EmptyTable(int32_t) {
  // Every counter goes back to zero together, since GetRecord picks array, file or block from
  // memory_count_, block_used_ and record_count_.
  records_.Free();
  block_.Free();
  memory_allocated_ = 0;
  memory_count_ = 0;
  block_used_ = 0;
  record_count_ = 0;
  CloseSpillFile();
  Changed();
}

bool TQELTemporaryRecordManager::StoreInMemory(const uint8_t* record) {
  if (memory_count_ == memory_allocated_) {
    // This is the only refusal: the array is full and has reached the limit, so the caller spills.
    // A memory-only manager grows without a limit.
    if (!memory_only_ && memory_allocated_ >= memory_limit_) return false;
    // The array starts small and doubles up to the growth step, then grows
    // by half again (at least a growth step), so the copying of a large
    // result stays linear in its size while a result of a few rows - most
    // results of look-ups - does not allocate and clear a full growth step.
    int64_t target = memory_allocated_ + std::max<int64_t>(growth_step_, memory_allocated_ / 2);
    // With a growth step of 1000, an array of 4000 grows to 4000 + max(1000, 2000) = 6000. An
    // array of 1000 grows to 2000. Below the step it doubles, starting at kFirstAllocation, and is
    // capped at the step.
    if (memory_allocated_ < growth_step_) {
      target = std::min<int64_t>(growth_step_,
                                 std::max<int64_t>(kFirstAllocation, 2 * memory_allocated_));
    }
    if (!memory_only_) target = std::min(target, memory_limit_);
    records_.Resize(target * record_size_);
    // This is set only after Resize returns, so an exception from Resize, which InsertRecord turns
    // into a refusal, leaves the counts as they were.
    memory_allocated_ = target;
  }
  std::memcpy(records_.data() + memory_count_ * record_size_, record,
              static_cast<size_t>(record_size_));
  ++memory_count_;
  return true;
}

void TQELTemporaryRecordManager::OpenSpillFile() {
  try {
    spill_ = CreateSpillFile();
  } catch (const platform::OsError& e) {
    // An OS error becomes the engine's own error here, so no half-opened handle is kept.
    RaiseSpillFileNotCreated(e);
  }
  spill_path_ = spill_->Path();
  file_records_ = 0;
}

void TQELTemporaryRecordManager::WriteSpillBlock() {
  if (block_used_ > block_size_) {
    throw EQELException(10126, "Invalid record count = %d. Limit is %d",
                        {block_used_, block_size_});
  }
  // The block holds the last records inserted; they follow those in the file.
  const int64_t position = (record_count_ - memory_count_ - block_used_) * record_size_;
  const int64_t file_size = file_records_ * record_size_;
  if (position != file_size) {
    throw EQELException(10128, "Cannot set stream position to %d. Position = %d, Size = %d",
                        {position, file_size, file_size});
  }
  const size_t bytes = static_cast<size_t>(block_used_) * static_cast<size_t>(record_size_);
  size_t written = 0;
  try {
    written = spill_->WriteAt(position, block_.data(), bytes);
  } catch (const platform::OsError&) {
    written = 0;
  }
  // A short write and an OS error both end here. The counters stay unchanged, so the block still
  // holds its records.
  if (written != bytes) throw EQELException(10125, "Error writing to stream");
  file_records_ += block_used_;
  block_used_ = 0;
}

void TQELTemporaryRecordManager::Spill(const uint8_t* record) {
  if (!spill_) OpenSpillFile();
  if (!block_) block_.Allocate(int64_t{block_size_} * record_size_);
  // The block is flushed only when it is full, just before the next record goes in. The newest
  // records therefore stay in block_, and GetRecord reads them from there.
  if (block_used_ == block_size_) WriteSpillBlock();
  std::memcpy(block_.data() + int64_t{block_used_} * record_size_, record,
              static_cast<size_t>(record_size_));
  ++block_used_;
}

bool TQELTemporaryRecordManager::InsertRecord(int32_t, const uint8_t* record, TQELRecordID& id) {
  // kNumberLimit is 2^47, the most numbers a record ID can hold.
  if (record_count_ >= kNumberLimit) return false;
  // Once a record has spilled the array stays as it is, so that the file
  // holds every record from the array's end on.
  if (record_count_ == memory_count_) {
    bool stored = false;
    try {
      stored = StoreInMemory(record);
    } catch (const EQELException&) {
      // The engine memory manager could not grow the array: refused.
      return false;
    }
    if (!stored) Spill(record);
  } else {
    Spill(record);
  }
  // IDs are the insertion order, so record n always keeps ID n.
  id = IDOfNumber(record_count_);
  ++record_count_;
  Changed();
  return true;
}

// Records can only be appended, so updates and deletes are always refused.
bool TQELTemporaryRecordManager::UpdateRecord(int32_t, const uint8_t*, const TQELRecordID&) {
  return false;
}

bool TQELTemporaryRecordManager::DeleteRecord(int32_t, const TQELRecordID&) { return false; }

void TQELTemporaryRecordManager::ReadSpilled(int64_t number, uint8_t* buffer) {
  // File slot k holds record memory_count_ + k. The bounds check rejects records that are still in
  // the block or that were never written.
  const int64_t position = (number - memory_count_) * record_size_;
  const int64_t file_size = file_records_ * record_size_;
  if (position < 0 || position + record_size_ > file_size) {
    throw EQELException(10128, "Cannot set stream position to %d. Position = %d, Size = %d",
                        {position, file_size, file_size});
  }
  size_t read = 0;
  try {
    read = spill_->ReadAt(position, buffer, static_cast<size_t>(record_size_));
  } catch (const platform::OsError&) {
    throw EQELException(10019, "Error retrieving record");
  }
  if (read != static_cast<size_t>(record_size_)) {
    throw EQELException(10019,
                        "Cannot read from stream. Position = %d, Stream size = %d, Block size = "
                        "%d, Bytes Read = %d",
                        {position, file_size, record_size_, static_cast<int64_t>(read)});
  }
}

void TQELTemporaryRecordManager::GetRecord(int32_t, TQELRecordRequest& request) {
  if (record_count_ == 0) {
    request.Result = grAfterLast;
    return;
  }
  int64_t n;
  // First with gdNext or gdCurrent gives record 0, and Last with gdPrior or gdCurrent gives the
  // last record. First asked for gdPrior, or Last asked for gdNext, moves off the ends.
  if (request.First && request.Direction != gdPrior) {
    n = 0;
  } else if (request.Last && request.Direction != gdNext) {
    n = record_count_ - 1;
  } else if (request.First) {
    request.Result = grBeforeFirst;
    return;
  } else if (request.Last) {
    request.Result = grAfterLast;
    return;
  } else {
    n = NumberOfID(request.RecordID);
    if (request.Direction == gdNext) {
      // Example: with 5 records, the ID of record 4 and gdNext give n = 5, which is after the
      // last.
      n = n < 0 ? 0 : n + 1;
      if (n >= record_count_) {
        request.Result = grAfterLast;
        return;
      }
    } else if (request.Direction == gdPrior) {
      // An ID past the end steps back to the last record rather than failing.
      n = n >= record_count_ ? record_count_ - 1 : n - 1;
      if (n < 0) {
        request.Result = grBeforeFirst;
        return;
      }
    } else if (n < 0 || n >= record_count_) {
      request.Result = grNoRecord;
      return;
    }
  }
  // The array holds [0, memory_count_), the block holds the last block_used_ records, and the file
  // holds the rest. A null buffer only positions.
  if (request.Buffer) {
    if (n < memory_count_) {
      std::memcpy(request.Buffer, records_.data() + n * record_size_,
                  static_cast<size_t>(record_size_));
    } else if (n >= record_count_ - block_used_) {
      const int64_t k = n - (record_count_ - block_used_);
      std::memcpy(request.Buffer, block_.data() + k * record_size_,
                  static_cast<size_t>(record_size_));
    } else {
      ReadSpilled(n, request.Buffer);
    }
  }
  request.RecordID = IDOfNumber(n);
  request.First = request.Last = false;
  request.Result = grFound;
}

int32_t TQELTemporaryRecordManager::CompareRecordIDs(const TQELRecordID& a,
                                                     const TQELRecordID& b) const {
  // Invalid IDs count as -1, so they order before every record.
  const int64_t x = NumberOfID(a), y = NumberOfID(b);
  return x == y ? 0 : (y < x ? 1 : -1);
}

int64_t TQELTemporaryRecordManager::ApproximateRecordNo(int32_t, const TQELRecordID& id) {
  const int64_t n = NumberOfID(id);
  // Record numbers are 1-based, and -1 means the ID is not in the table.
  return n >= 0 && n < record_count_ ? n + 1 : -1;
}

}  // namespace qel
