// A small storage subclass of TDataSet for the framework's tests: records
// live in a vector of rows, each cell keeping the native bytes of one field
// (BLOB cells their content). The cursor is an index into the rows. It
// supports filters (a Filter text of the form Name="value" and
// OnFilterRecord), a master link that keeps only the rows whose detail
// fields equal the master's fields, bookmarks (the row's id), Locate,
// Lookup, FindFirst/Next/Prior/Last and BLOB streams.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/data_source.h"
#include "platform/data/dataset.h"
#include "platform/data/db_messages.h"
#include "platform/data/field.h"
#include "platform/data/master_data_link.h"
#include "platform/data/variant_convert.h"

namespace platform::testing {

class TestMemoryDataSet : public TDataSet {
 public:
  // A value of one field in a stored row or record buffer. The cell starts null, and bytes holds
  // the field's DataSize native bytes, or the whole content for a BLOB.
  struct Cell {
    bool null = true;
    std::vector<uint8_t> bytes;
  };
  using Row = std::vector<Cell>;

  explicit TestMemoryDataSet(TComponent* owner = nullptr) : TDataSet(owner), master_link_(this) {
    // When the master moves, the cursor returns to the first row, so the detail rows shown match
    // the new master values. OnMasterChange also counts the change for tests.
    master_link_.OnMasterChange = [this] {
      ++master_changes;
      if (Active()) First();
    };
    master_link_.OnMasterDisable = [this] {
      if (Active()) First();
    };
  }
  // Close runs here while the derived object still exists, so that its InternalClose and
  // FreeRecordBuffer overrides are the ones reached.
  ~TestMemoryDataSet() override { Close(); }

  // --- test controls ---
  bool read_only = false;
  // The next InternalPost calls fail with an EDatabaseError this many times.
  int failing_posts = 0;
  int master_changes = 0;
  int update_filter_calls = 0;

  int StoredRowCount() const { return static_cast<int>(rows_.size()); }

  void SetMaster(TDataSource* source, const std::string& master_fields,
                 const std::string& detail_fields) {
    if (source != nullptr && IsLinkedTo(source)) DatabaseError(kCircularDataLink, Name());
    // The detail names are stored before the link gets its source, so any First triggered from the
    // link's callbacks already compares against them.
    detail_fields_ = detail_fields;
    master_link_.SetFieldNames(master_fields);
    master_link_.SetDataSource(source);
  }
  TDataSource* GetDataSource() const override { return master_link_.DataSource(); }
  const TMasterDataLink& MasterLink() const { return master_link_; }

  // --- searching ---
  using TDataSet::Locate;
  bool Locate(const std::string& key_fields, const std::vector<Variant>& key_values,
              TLocateOptions options) override {
    CheckBrowseMode();
    // Searches visible rows from the first one. When nothing matches, the cursor stays put and no
    // scroll events fire.
    const int index = Search(key_fields, key_values, options, -1, true);
    if (index < 0) return false;
    DoBeforeScroll();
    pos_ = index;
    Resync(rmExact | rmCenter);
    DoAfterScroll();
    return true;
  }

  std::vector<Variant> Lookup(const std::string& key_fields, const std::vector<Variant>& key_values,
                              const std::string& result_fields) override {
    const std::vector<std::string> names = SplitFieldNames(result_fields);
    std::vector<Variant> out(names.size(), VarNull{});
    if (!Active()) return out;
    // The cursor does not move. The match is loaded into scratch_ and read in dsFilter state, so
    // FieldByName returns the found row, not the active record. An inactive dataset or no match
    // gives one VarNull per result name.
    const int index = Search(key_fields, key_values, 0, -1, true);
    if (index < 0) return out;
    Load(scratch_, index);
    const TDataSetState saved = SetTempState(dsFilter);
    SetFilterBuffer(Raw(scratch_));
    for (size_t i = 0; i < names.size(); ++i) out[i] = FieldByName(names[i])->AsVariant();
    RestoreState(saved);
    return out;
  }

  bool BookmarkValid(const TBookmark& bookmark) const override {
    return IndexOfId(IdOf(bookmark)) >= 0;
  }

  int CompareBookmarks(const TBookmark& a, const TBookmark& b) const override {
    // An empty bookmark sorts before any other, and two empty bookmarks are equal. Others compare
    // by current storage index, not by id. A row inserted at the start therefore sorts first
    // despite its larger id, and a deleted row's bookmark (index -1) sorts before every stored
    // row.
    if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
    const int ia = IndexOfId(IdOf(a));
    const int ib = IndexOfId(IdOf(b));
    return ia < ib ? -1 : (ia > ib ? 1 : 0);
  }

  bool GetFieldData(TField* field, void* out) override {
    Buffer* b = Buf(CurrentRecordBuffer());
    if (b == nullptr) return false;
    // Calculated and lookup values live in the buffer's calc area, not in cells.
    if (field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup) {
      return ReadCalcField(b->calc.data(), field, out);
    }
    // FieldNo is 1-based and cells are 0-based. A null cell returns false without touching out,
    // and a null out only tests for a value.
    const Cell& cell = b->cells.at(field->FieldNo() - 1);
    if (cell.null) return false;
    if (out != nullptr && field->DataSize() > 0) {
      std::memcpy(out, cell.bytes.data(), std::min<size_t>(cell.bytes.size(), field->DataSize()));
    }
    return true;
  }

  std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override {
    Buffer* b = Buf(CurrentRecordBuffer());
    if (b == nullptr) return nullptr;
    // Reading is allowed in any state, but writing or read-write needs edit mode. The stream keeps
    // a pointer into this buffer's cell, so it must be destroyed before that buffer is freed or
    // its cells reassigned.
    if (mode != bmRead && !IsEditMode(State())) DatabaseError(kNotEditing, Name());
    return std::make_unique<CellStream>(this, field, &b->cells.at(field->FieldNo() - 1), mode);
  }

 protected:
  // TDataSet sees only an opaque TRecordBuffer. It is really a heap Buffer that FreeRecordBuffer
  // deletes.
  TRecordBuffer AllocRecordBuffer() override {
    auto* b = new Buffer;
    b->cells.resize(FieldDefs().Count());
    b->calc.assign(CalcFieldsSize(), 0);
    return Raw(b);
  }
  void FreeRecordBuffer(TRecordBuffer& buffer) override {
    delete Buf(buffer);
    buffer = nullptr;
  }
  void InternalInitRecord(TRecordBuffer buffer) override {
    Buffer* b = Buf(buffer);
    // Id 0 never belongs to a stored row because next_id_ starts at 1.
    b->id = 0;
    b->cells.assign(FieldDefs().Count(), Cell{});
  }
  uint8_t* CalcArea(TRecordBuffer buffer) const override {
    Buffer* b = Buf(buffer);
    return b->calc.empty() ? nullptr : b->calc.data();
  }

  // pos_ ranges from -1 (before the first row) to n (after the last). gmNext and gmPrior skip rows
  // Visible rejects. For example, with n = 3, pos_ = -1 and row 0 hidden, gmNext lands on row 1.
  // Running off either end leaves the cursor at that end and returns EOF or BOF.
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool /*do_check*/) override {
    const int n = StoredRowCount();
    switch (mode) {
      case gmCurrent:
        if (pos_ < 0 || pos_ >= n || !Visible(pos_)) return grError;
        break;
      case gmNext:
        do {
          ++pos_;
        } while (pos_ < n && !Visible(pos_));
        if (pos_ >= n) {
          pos_ = n;
          return grEOF;
        }
        break;
      case gmPrior:
        if (pos_ > n) pos_ = n;
        do {
          --pos_;
        } while (pos_ >= 0 && !Visible(pos_));
        if (pos_ < 0) {
          pos_ = -1;
          return grBOF;
        }
        break;
    }
    Load(Buf(buffer), pos_);
    return grOK;
  }

  // These set the cursor to the ends, so the next gmNext or gmPrior fetch lands on the first or
  // last visible row.
  void InternalFirst() override { pos_ = -1; }
  void InternalLast() override { pos_ = StoredRowCount(); }
  void InternalGotoBookmark(const TBookmark& bookmark) override {
    const int index = IndexOfId(IdOf(bookmark));
    // A bookmark whose row is gone leaves the cursor after the last row.
    pos_ = index >= 0 ? index : StoredRowCount();
  }
  void InternalSetToRecord(TRecordBuffer buffer) override {
    InternalGotoBookmark(GetBookmarkData(buffer));
  }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const override { return Buf(buffer)->flag; }
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override {
    Buf(buffer)->flag = flag;
  }
  TBookmark GetBookmarkData(TRecordBuffer buffer) const override {
    const uint32_t id = Buf(buffer)->id;
    // The bookmark is the 4-byte row id in host byte order. IdOf turns any other length into 0,
    // which matches no row.
    TBookmark out(4);
    std::memcpy(out.data(), &id, 4);
    return out;
  }
  void SetBookmarkData(TRecordBuffer buffer, const TBookmark& data) override {
    Buf(buffer)->id = IdOf(data);
  }

  // rows_ is not cleared, so stored rows survive a close and reopen. scratch_ must exist before
  // any Visible call, because Visible loads rows into it.
  void InternalOpen() override {
    open_ = true;
    pos_ = -1;
    if (DefaultFields()) CreateFields();
    BindFields(true);
    scratch_ = std::make_unique<Buffer>();
    scratch_->calc.assign(CalcFieldsSize(), 0);
  }
  void InternalClose() override {
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    scratch_.reset();
    open_ = false;
  }
  bool IsCursorOpen() const override { return open_; }

  void InternalPost() override {
    // Each failure uses up one count before throwing, so N failures are followed by a normal post.
    if (failing_posts > 0) {
      --failing_posts;
      throw EDatabaseError("Record is locked");
    }
    Buffer* b = Buf(ActiveBuffer());
    if (State() == dsInsert) {
      // Inserted records are appended by default. A record flagged bfBOF goes first, and a record
      // flagged bfInserted goes before the stored row whose id the buffer holds, if that row still
      // exists.
      int at = StoredRowCount();
      if (b->flag == bfBOF) {
        at = 0;
      } else if (b->flag == bfInserted) {
        const int before = IndexOfId(b->id);
        if (before >= 0) at = before;
      }
      // next_id_ only grows, so ids are never reused after deletes.
      rows_.insert(rows_.begin() + at, StoredRow{next_id_++, b->cells});
      pos_ = at;
    } else {
      const int index = IndexOfId(b->id);
      if (index < 0) DatabaseError(kRecordNotFound, Name());
      rows_[index].cells = b->cells;
      pos_ = index;
    }
  }
  void InternalDelete() override {
    // Only a row under the cursor is removed. A cursor at either end removes nothing.
    if (pos_ >= 0 && pos_ < StoredRowCount()) rows_.erase(rows_.begin() + pos_);
  }
  void InternalSetFieldData(TField* field, const void* data) override {
    Buffer* b = Buf(CurrentRecordBuffer());
    if (field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup) {
      WriteCalcField(b->calc.data(), field, data);
      return;
    }
    Cell& cell = b->cells.at(field->FieldNo() - 1);
    const auto* bytes = static_cast<const uint8_t*>(data);
    // As the engine does, an empty string is stored as null.
    const bool text = field->DataType() == ftString || field->DataType() == ftWideString;
    // A null pointer, or text starting with a zero byte for ftString or a zero UTF-16 unit for
    // ftWideString, makes the cell null. Any other data must supply DataSize bytes, all of which
    // are copied.
    if (bytes == nullptr ||
        (text && bytes[0] == 0 && (field->DataType() == ftString || bytes[1] == 0))) {
      cell = Cell{};
      return;
    }
    cell.null = false;
    cell.bytes.assign(bytes, bytes + field->DataSize());
  }

  int GetRecordCount() const override {
    if (!open_) return 0;
    int count = 0;
    // Visible loads scratch_ and switches state, hence the const_cast. Only rows passing the
    // master range and filter are counted.
    for (int i = 0; i < StoredRowCount(); ++i)
      count += const_cast<TestMemoryDataSet*>(this)->Visible(i);
    return count;
  }
  int GetRecNo() const override {
    // The number is 1-based among visible rows. For example, with row 1 hidden, the row at index 3
    // is number 3.
    if (State() == dsInsert || ActiveBuffer() == nullptr) return -1;
    const int index = IndexOfId(Buf(ActiveBuffer())->id);
    int number = 0;
    for (int i = 0; i <= index; ++i) number += const_cast<TestMemoryDataSet*>(this)->Visible(i);
    return index < 0 ? -1 : number;
  }
  // value is 1-based among visible rows. A value with no matching row leaves the cursor unmoved
  // and fires no scroll events.
  void SetRecNoValue(int value) override {
    CheckBrowseMode();
    int seen = 0;
    for (int i = 0; i < StoredRowCount(); ++i) {
      if (Visible(i) && ++seen == value) {
        DoBeforeScroll();
        pos_ = i;
        Resync(rmExact | rmCenter);
        DoAfterScroll();
        return;
      }
    }
  }
  bool GetCanModify() const override { return !read_only; }

  bool FindRecord(bool restart, bool go_forward) override {
    CheckBrowseMode();
    DoBeforeScroll();
    SetFound(false);
    // When Filtered is off, force_filter_ makes Visible apply the filter text and OnFilterRecord
    // for this search only. It is cleared before Resync so that the rebuilt buffers are
    // unfiltered.
    const bool temporary = !Filtered();
    force_filter_ = temporary;
    int index = -1;
    if (restart) {
      pos_ = go_forward ? -1 : StoredRowCount();
    } else {
      // When not restarting, the cursor is first synced to the active record, so the search starts
      // next to it.
      UpdateCursorPos();
    }
    for (int i = go_forward ? pos_ + 1 : pos_ - 1; i >= 0 && i < StoredRowCount();
         i += go_forward ? 1 : -1) {
      if (Visible(i)) {
        index = i;
        break;
      }
    }
    force_filter_ = false;
    if (index < 0) {
      CursorPosChanged();
      return false;
    }
    pos_ = index;
    Resync(rmExact | rmCenter);
    SetFound(true);
    DoAfterScroll();
    return true;
  }

  // Visible reads the filter settings on every call, so nothing needs rebuilding and the call is
  // only counted.
  void UpdateFilter() override { ++update_filter_calls; }

 private:
  // flag records where the buffer sits relative to the rows, and InternalPost uses it to place an
  // insert.
  struct Buffer {
    uint32_t id = 0;
    TBookmarkFlag flag = bfCurrent;
    Row cells;
    std::vector<uint8_t> calc;
  };
  struct StoredRow {
    uint32_t id;
    Row cells;
  };

  // A stream over one BLOB cell of a record buffer.
  class CellStream : public TStream {
   public:
    CellStream(TestMemoryDataSet* owner, TField* field, Cell* cell, TBlobStreamMode mode)
        : owner_(owner), field_(field), cell_(cell) {
      // Write mode empties the cell at once and marks it modified, so a stream closed without
      // writes still leaves the cell null and reports the change.
      if (mode == bmWrite) {
        cell_->bytes.clear();
        cell_->null = true;
        modified_ = true;
      }
    }
    ~CellStream() override {
      if (!modified_) return;
      // The cell becomes null exactly when it has no bytes. The field-change event is sent once,
      // when the stream is destroyed.
      cell_->null = cell_->bytes.empty();
      owner_->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field_));
    }
    int64_t Read(void* buffer, int64_t count) override {
      // The read is clamped to the bytes left. For example, with size 10, position 8 and count 5,
      // it reads 2. A position at or past the end reads 0.
      const int64_t n = std::max<int64_t>(
          0, std::min<int64_t>(count, static_cast<int64_t>(cell_->bytes.size()) - position_));
      std::memcpy(buffer, cell_->bytes.data() + position_, static_cast<size_t>(n));
      position_ += n;
      return n;
    }
    int64_t Write(const void* buffer, int64_t count) override {
      if (count <= 0) return 0;
      // Writing past the end grows the cell, and any gap is zero-filled. For example, size 4, a
      // seek to 6 and a 2-byte write give size 8 with bytes 4 and 5 zero.
      if (position_ + count > static_cast<int64_t>(cell_->bytes.size())) {
        cell_->bytes.resize(static_cast<size_t>(position_ + count));
      }
      std::memcpy(cell_->bytes.data() + position_, buffer, static_cast<size_t>(count));
      position_ += count;
      modified_ = true;
      return count;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
      const int64_t base = origin == soBeginning ? 0
                           : origin == soCurrent ? position_
                                                 : static_cast<int64_t>(cell_->bytes.size());
      // A negative target clamps to 0. A position past the end is allowed and only takes effect on
      // Write.
      position_ = std::max<int64_t>(0, base + offset);
      return position_;
    }
    int64_t Size() override { return static_cast<int64_t>(cell_->bytes.size()); }
    void SetSize(int64_t size) override {
      // Truncating does not move position_, so a later Read there returns 0 bytes.
      cell_->bytes.resize(static_cast<size_t>(size));
      modified_ = true;
    }

   private:
    TestMemoryDataSet* owner_;
    TField* field_;
    Cell* cell_;
    int64_t position_ = 0;
    bool modified_ = false;
  };

  static Buffer* Buf(TRecordBuffer buffer) { return reinterpret_cast<Buffer*>(buffer); }
  static TRecordBuffer Raw(Buffer* buffer) { return reinterpret_cast<TRecordBuffer>(buffer); }
  static TRecordBuffer Raw(const std::unique_ptr<Buffer>& buffer) { return Raw(buffer.get()); }
  static uint32_t IdOf(const TBookmark& bookmark) {
    uint32_t id = 0;
    if (bookmark.size() == 4) std::memcpy(&id, bookmark.data(), 4);
    return id;
  }
  // This is a linear scan, so each bookmark or id lookup costs one pass over the rows.
  int IndexOfId(uint32_t id) const {
    for (int i = 0; i < StoredRowCount(); ++i) {
      if (rows_[i].id == id) return i;
    }
    return -1;
  }
  void Load(Buffer* b, int index) {
    b->id = rows_[index].id;
    // The cells are copied, so edits to the buffer reach rows_ only through InternalPost.
    b->cells = rows_[index].cells;
    b->flag = bfCurrent;
  }
  void Load(const std::unique_ptr<Buffer>& b, int index) { Load(b.get(), index); }

  static std::string Lower(std::string text) {
    for (char& c : text) {
      // Only ASCII letters are folded. Other bytes compare exactly.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
  }

  // Whether row `index` passes the master range and, when filtered, the
  // filter text and OnFilterRecord.
  bool Visible(int index) {
    // The row is loaded into scratch_, and fields are read from it in dsFilter state. This
    // overwrites whatever scratch_ held before.
    Load(scratch_, index);
    bool accept = true;
    const std::vector<TField*>& master_fields = master_link_.Fields();
    const bool ranged = master_link_.Active() && !master_fields.empty();
    const bool filtered = Filtered() || force_filter_;
    if (ranged || (filtered && !Filter().empty())) {
      const TDataSetState saved = SetTempState(dsFilter);
      SetFilterBuffer(Raw(scratch_));
      if (ranged) {
        const std::vector<std::string> detail = SplitFieldNames(detail_fields_);
        for (size_t i = 0; i < master_fields.size() && accept; ++i) {
          // An empty master admits no detail rows. Otherwise the i-th master field's text must
          // equal the i-th detail field's text, and detail must list at least as many names as the
          // master.
          if (master_link_.DataSet()->IsEmpty()) {
            accept = false;
          } else {
            accept = FieldByName(detail.at(i))->AsString() == master_fields[i]->AsString();
          }
        }
      }
      if (accept && filtered && !Filter().empty()) accept = MatchesFilterText();
      RestoreState(saved);
    }
    // OnFilterRecord runs only when filtering is on, and only for rows that passed the range and
    // filter text.
    if (accept && filtered) accept = RecordPassesFilterHandler(Raw(scratch_));
    return accept;
  }

  // Name="value" (or Name=value): the field's text equals the value.
  bool MatchesFilterText() {
    const std::string& text = Filter();
    const size_t eq = text.find('=');
    // A filter without '=' accepts every row. For Name = "Bob", the spaces are trimmed and the
    // quotes stripped, giving the name Name and the value Bob.
    if (eq == std::string::npos) return true;
    std::string name = text.substr(0, eq);
    std::string value = text.substr(eq + 1);
    auto trim = [](std::string s) {
      size_t b = s.find_first_not_of(' ');
      return b == std::string::npos ? std::string() : s.substr(b, s.find_last_not_of(' ') - b + 1);
    };
    name = trim(name);
    value = trim(value);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    std::string actual = FieldByName(name)->AsString();
    if (FilterOptions() & foCaseInsensitive) return Lower(actual) == Lower(value);
    return actual == value;
  }

  // First visible row after `after` whose key fields match.
  int Search(const std::string& key_fields, const std::vector<Variant>& key_values,
             TLocateOptions options, int after, bool forward) {
    // Keys and values pair up by position and compare as text. With loPartialKey the value must be
    // a prefix, so "Sm" matches "Smith", and loCaseInsensitive lowers both sides first.
    const std::vector<std::string> names = SplitFieldNames(key_fields);
    for (int i = after + 1; forward && i < StoredRowCount(); ++i) {
      if (!Visible(i)) continue;
      Load(scratch_, i);
      const TDataSetState saved = SetTempState(dsFilter);
      SetFilterBuffer(Raw(scratch_));
      bool match = true;
      for (size_t k = 0; k < names.size() && match; ++k) {
        std::string actual = FieldByName(names[k])->AsString();
        std::string wanted = VarToStr(key_values.at(k));
        if (options & loCaseInsensitive) {
          actual = Lower(actual);
          wanted = Lower(wanted);
        }
        match = (options & loPartialKey) ? actual.compare(0, wanted.size(), wanted) == 0
                                         : actual == wanted;
      }
      RestoreState(saved);
      if (match) return i;
    }
    return -1;
  }

  std::vector<StoredRow> rows_;
  // pos_ is -1 before the first row, n after the last, and otherwise a storage index into rows_.
  // It counts hidden rows too.
  int pos_ = -1;
  bool open_ = false;
  bool force_filter_ = false;
  uint32_t next_id_ = 1;
  std::unique_ptr<Buffer> scratch_;
  TMasterDataLink master_link_;
  std::string detail_fields_;
};

}  // namespace platform::testing
