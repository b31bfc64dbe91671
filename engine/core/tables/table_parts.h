// TQELTableParts: an open table as its own parts see it — its database, its
// field, index, constraint and record managers, its page manager, its
// physical record positions and a read by record ID.
//
// TQELTableData is the table; it derives from this class and holds the
// parts here. The managers, the record search and the record indexes take
// the table through this face only, so that they depend on the table's parts
// and the table's operations depend on them, never both ways round.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/core/tables/constraint_manager.h"
#include "engine/core/tables/field_manager.h"
#include "engine/core/tables/index_manager.h"
#include "engine/core/tables/record_manager.h"
#include "engine/core/values/record_id.h"
#include "engine/core/values/record_request.h"

namespace qel {

class TQELDatabaseData;
class TQELPageManager;

class TQELTableParts {
 public:
  explicit TQELTableParts(TQELDatabaseData& database) : database_(database) {}
  virtual ~TQELTableParts() = default;
  TQELTableParts(const TQELTableParts&) = delete;
  TQELTableParts& operator=(const TQELTableParts&) = delete;

  // Physical position numbers.
  virtual int64_t RecordIDToPosition(const TQELRecordID& id) = 0;
  virtual TQELRecordID PositionToRecordID(int64_t position) = 0;

  // The index used for a key search or as active index; 20018 when missing.
  TQELIndex& Index(int32_t object_id) { return index_manager_->Index(object_id); }

  // What an index needs of its table.
  bool HasFieldManager() const { return field_manager_ != nullptr; }
  const TQELFieldDefs& IndexedFieldDefs() const { return FieldDefs(); }
  int32_t RecordBufferSize() const { return FieldDefs().RecordBufferSize(); }
  // Reads a record by ID into a record buffer; 0 when found (a TQELGetResult).
  int32_t ReadRecordForIndex(int32_t session, const TQELRecordID& id, uint8_t* buffer) {
    TQELRecordRequest request;
    request.RecordID = id;
    request.Buffer = buffer;
    record_manager_->GetRecord(session, request);
    return request.Result;
  }

  TQELDatabaseData& Database() const { return database_; }
  const TQELFieldDefs& FieldDefs() const { return field_manager_->FieldDefs(); }
  TQELBaseFieldManager& FieldManager() const { return *field_manager_; }
  TQELBaseIndexManager& IndexManager() const { return *index_manager_; }
  TQELBaseConstraintManager& ConstraintManager() const { return *constraint_manager_; }
  TQELBaseRecordManager& RecordManager() const { return *record_manager_; }
  bool HasRecordManager() const { return record_manager_ != nullptr; }
  TQELPageManager* PageManager() const { return page_manager_; }

 protected:
  void SetPageManager(TQELPageManager* manager) { page_manager_ = manager; }

  TQELDatabaseData& database_;
  TQELPageManager* page_manager_ = nullptr;
  std::unique_ptr<TQELBaseFieldManager> field_manager_;
  std::unique_ptr<TQELBaseIndexManager> index_manager_;
  std::unique_ptr<TQELBaseConstraintManager> constraint_manager_;
  std::unique_ptr<TQELBaseRecordManager> record_manager_;
};

}  // namespace qel
