// TQELDataSet: the dataset framework's TDataSet over an engine cursor — the
// common base of the table and query components.
//
// Every record buffer the framework asks for is a copy of the cursor's
// record buffer, laid out as the cursor lays out its own:
//
//   offset 0              record (RecordSize bytes, record-buffer layout)
//   offset RecordSize     i32 record number, u16 sub-number (the bookmark)
//   offset RecordSize+6   u8 bookmark flag (0 current, 1 BOF, 2 EOF, 3 inserted)
//   offset RecordSize+7   calculated and lookup fields (CalcFieldsSize bytes)
//
// The cursor keeps its own record buffer, which this class uses as the
// place where records are read, edited, posted and deleted: a fetched
// record is copied out of it into the framework's buffer, and before an
// edit, post, delete or BLOB stream the active buffer is copied into it and
// the cursor is positioned on the buffer's record. After a successful post
// the cursor's buffer comes back, so that values the table assigned
// (auto-increment fields, the new record's position) show at once.
//
// A subclass supplies the cursor through CreateCursor: the table component
// opens a table cursor, the query component a cursor on its result. The
// dataset reaches its database through a TQELDatabaseAccess, holding it
// open while any of its database-use flags is set.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/database_client.h"
#include "engine/codec/engine_buffer.h"
#include "engine/core/sessions/cursor.h"
#include "platform/data/dataset.h"

namespace platform {
class TParams;
}

namespace qel {

class TQELBaseSession;
class TQELBLOBStream;
class TQELDatabaseAccess;
class TQELLocalCursor;
class TQELSearchExpression;

class TQELDataSet : public platform::TDataSet, public TQELDatabaseClient {
 public:
  static constexpr int kDatabaseUseFlagCount = 16;
  static constexpr int kWorkBufferCount = 6;
  // The database-use flag held while the dataset is open.
  static constexpr int kOpenUseFlag = 0;

  explicit TQELDataSet(platform::TComponent* owner = nullptr);
  ~TQELDataSet() override;

  // --- published properties ---
  // The engine version: "6.04 ".
  std::string CurrentVersion() const;
  const std::string& DatabaseName() const { return database_name_; }
  // Only while closed and not holding the database; "MEMORY" in any case
  // makes the dataset an in-memory one.
  void SetDatabaseName(const std::string& name);
  const std::string& SessionName() const { return session_name_; }
  void SetSessionName(const std::string& name);
  bool InMemory() const { return in_memory_; }
  // True sets DatabaseName to "MEMORY".
  void SetInMemory(bool in_memory);
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool read_only) { read_only_ = read_only; }

  // The access this dataset opens its database through; nullptr uses the
  // process-wide default.
  void SetDatabaseAccess(TQELDatabaseAccess* access) { access_ = access; }

  // --- provider interface (the data-provider machinery drives it) ---
  // The database-use flag held while a provider transaction or statement
  // runs.
  static constexpr int kProviderUseFlag = 10;
  bool PSIsSQLSupported() const { return true; }
  bool PSIsSQLBased() const { return true; }
  std::string PSGetQuoteChar() const { return "`"; }
  // Starts a transaction on the dataset's database, holding it meanwhile.
  void PSStartTransaction();
  // Commits (with flushing) or rolls back, and lets the database go.
  void PSEndTransaction(bool commit);
  bool PSInTransaction() const;
  // Runs one statement on the dataset's database through the installed
  // statement executor; the rows affected.
  int64_t PSExecuteStatement(const std::string& sql, const platform::TParams* params);
  // The OnUpdateRecord handler's answer; true without a handler.
  bool PSUpdateRecord(int update_kind);
  // Closes and reopens an open dataset.
  void PSReset();
  // Answers whether the record was applied (`applied` starts false).
  std::function<void(TQELDataSet&, int update_kind, bool& applied)> OnUpdateRecord;

  // --- the engine side ---
  TQELCursor* Cursor() const { return cursor_; }
  // The session the dataset holds its database through (nullptr when it
  // holds none).
  TQELBaseSession* Session() const { return session_; }
  bool DatabaseUse(int flag) const;
  bool HoldsDatabase() const { return use_flags_ != 0; }

  // --- virtual operations added by the engine dataset ---
  // Closes the dataset because its database goes away.
  void CloseForDatabase() override;
  // Queries override: their database closes them before the other datasets.
  bool IsQueryClient() const override { return false; }
  // Sets or clears one database-use flag (0-15): the first flag set opens
  // the database, clearing the last releases it.
  virtual void SetDatabaseUse(int flag, bool on);
  // The cursor of a subclass, open on its records; none here.
  virtual std::unique_ptr<TQELCursor> CreateCursor();
  // Releases the cursor unless it is shared with another owner.
  virtual void FreeCursor();
  // Runs at the end of opening; nothing here.
  virtual void AfterOpenHook() {}

  // --- the key fields of the current index ---
  // Dataset field numbers (0-based) of the active index's key columns.
  const std::vector<int32_t>& KeyFieldNumbers() const { return key_fields_; }
  int32_t KeySize() const { return key_size_; }
  bool IsIndexField(const platform::TField* field) const;
  // Rebuilds the key-field list after the cursor's index changed; 10325
  // when the index is unknown.
  void UpdateIndexKeyFields();

  // --- framework operations ---
  bool GetFieldData(platform::TField* field, void* buffer) override;
  std::unique_ptr<platform::TStream> CreateBlobStream(platform::TField* field,
                                                      platform::TBlobStreamMode mode) override;
  bool BookmarkValid(const platform::TBookmark& bookmark) const override;
  int CompareBookmarks(const platform::TBookmark& a, const platform::TBookmark& b) const override;
  using platform::TDataSet::Locate;
  bool Locate(const std::string& key_fields, const std::vector<platform::Variant>& key_values,
              platform::TLocateOptions options) override;
  std::vector<platform::Variant> Lookup(const std::string& key_fields,
                                        const std::vector<platform::Variant>& key_values,
                                        const std::string& result_fields) override;
  // Refuses a post of a closed (10029), browsing (10030) or read-only
  // (10032) dataset before the framework's post runs.
  void Post() override;

  // --- operations for the SQL engine (0-based field numbers) ---
  // Field n of the current record; a BLOB is read completely.
  void ReadFieldValue(int32_t field_no, TQELVariant& value);
  // Writes field n of the current record (a BLOB through a writing stream).
  void WriteFieldValue(int32_t field_no, const TQELVariant& value);
  // Copies the current record's fields, by position, into the current
  // record of `target`, which must be editing.
  void CopyRecordTo(TQELDataSet* target);
  void SetSearchExpression(const TQELSearchExpression* expression);
  // Shows the table fields `names` as `new_names` and reopens on the same
  // cursor; on failure the dataset is reopened as it was.
  void SetProjection(const std::vector<std::string>& names,
                     const std::vector<std::string>& new_names);
  // Whether opening without persistent fields makes a field object for each
  // column (the default); a change applies from the next open on. A table
  // read through its cursor alone, as the SQL operators read their source
  // tables, saves making and freeing them.
  void SetDefaultFieldObjects(bool make) { default_field_objects_ = make; }
  bool DefaultFieldObjects() const { return default_field_objects_; }
  // Closes and opens again on the same cursor (to show a change of the
  // above); a failure leaves the dataset closed.
  void ReopenOnCursor();

 protected:
  // --- the record-buffer hooks of the framework ---
  platform::TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(platform::TRecordBuffer& buffer) override;
  void InternalInitRecord(platform::TRecordBuffer buffer) override;
  platform::TGetResult GetRecord(platform::TRecordBuffer buffer, platform::TGetMode mode,
                                 bool do_check) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalGotoBookmark(const platform::TBookmark& bookmark) override;
  void InternalSetToRecord(platform::TRecordBuffer buffer) override;
  platform::TBookmarkFlag GetBookmarkFlag(platform::TRecordBuffer buffer) const override;
  void SetBookmarkFlag(platform::TRecordBuffer buffer, platform::TBookmarkFlag flag) override;
  platform::TBookmark GetBookmarkData(platform::TRecordBuffer buffer) const override;
  void SetBookmarkData(platform::TRecordBuffer buffer, const platform::TBookmark& data) override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return cursor_ != nullptr; }
  void InternalPost() override;
  void InternalDelete() override;
  void InternalSetFieldData(platform::TField* field, const void* buffer) override;
  void InternalInitFieldDefs() override;
  void InternalEdit() override;
  void InternalInsert() override;
  void InternalCancel() override;
  void InternalRefresh() override;
  uint8_t* CalcArea(platform::TRecordBuffer buffer) const override;
  int GetRecordCount() const override;
  int GetRecNo() const override;
  void SetRecNoValue(int value) override;
  bool GetCanModify() const override;
  bool FindRecord(bool restart, bool go_forward) override;
  void UpdateFilter() override;
  void CheckFieldWrite(platform::TField* field) override;

  // Six buffers of the cursor's full size for key and range handling, and
  // the lower and upper range bounds.
  uint8_t* WorkBuffer(int index) const;
  uint8_t* RangeBuffer(bool upper) const;
  // The record-buffer size the framework's buffers start with (the cursor's
  // full buffer: record, bookmark and flag).
  int32_t CursorBufferSize() const { return cursor_buffer_size_; }
  // A cursor owned elsewhere: closing does not free it.
  void SetSharedCursor(TQELCursor* cursor);
  // While set, fields read and write this buffer (record-buffer layout) in
  // the set-key state instead of the active record: the table component's
  // key and range buffers are edited through the ordinary field objects.
  void SetKeyRecord(uint8_t* buffer) { key_record_ = buffer; }
  uint8_t* KeyRecord() const { return key_record_; }

 private:
  friend class TQELBLOBStream;

  TQELCursor& CheckedCursor(int32_t code) const;
  // The table field number behind dataset field `field` (1-based FieldNo).
  // 10000 (reading) or 10004 (writing) when the field has no column.
  int32_t TableFieldNo(const platform::TField* field, int32_t nil_code, bool writing) const;
  // Copies a framework buffer into the cursor's record buffer and puts the
  // cursor on its record.
  void LoadCursorFrom(platform::TRecordBuffer buffer) const;
  TQELRecordID BufferRecordID(platform::TRecordBuffer buffer) const;
  void InstallFilter(bool force);
  void RemoveFilter();
  bool FilterRecord(const uint8_t* record);
  // Positions the cursor on the first record matching the key fields.
  bool CursorLocate(const std::string& key_fields, const std::vector<platform::Variant>& values,
                    platform::TLocateOptions options);
  // After a BLOB stream of `field_no` (visible) closed: the field's slot and
  // NULL bit come back from the cursor's buffer into `buffer`.
  void TakeBlobFieldFrom(platform::TRecordBuffer buffer, int32_t table_field_no) const;
  void BlobStreamModified(platform::TField* field);
  // Saves the cursor's record buffer and position around a side trip.
  struct CursorSnapshot {
    EngineBuffer record;
    TQELCursor::SavedPosition position;
  };
  CursorSnapshot SaveCursor() const;
  void RestoreCursor(const CursorSnapshot& snapshot) const;

  std::string database_name_;
  std::string session_name_;
  bool in_memory_ = false;
  bool read_only_ = false;
  TQELDatabaseAccess* access_ = nullptr;
  TQELDatabaseAccess* holding_access_ = nullptr;
  TQELBaseSession* session_ = nullptr;
  uint16_t use_flags_ = 0;

  std::unique_ptr<TQELCursor> owned_cursor_;
  TQELCursor* cursor_ = nullptr;
  TQELLocalCursor* local_cursor_ = nullptr;
  bool cursor_shared_ = false;
  // While reopening on the same cursor (projection), closing keeps it.
  bool keep_cursor_ = false;
  bool default_field_objects_ = true;
  int32_t record_size_ = 0;
  int32_t cursor_buffer_size_ = 0;

  EngineBuffer old_record_;
  EngineBuffer work_buffers_[kWorkBufferCount];
  EngineBuffer range_buffers_[2];
  // Framework-layout scratch buffers: filter candidates and lookups.
  EngineBuffer filter_buffer_;
  EngineBuffer lookup_buffer_;

  std::vector<int32_t> key_fields_;
  int32_t key_size_ = 0;
  bool filter_installed_ = false;
  bool blob_refresh_guard_ = false;
  uint8_t* key_record_ = nullptr;
};

}  // namespace qel
