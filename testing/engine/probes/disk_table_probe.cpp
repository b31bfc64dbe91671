// disk_table_probe: a second process for the disk-table process tests and
// the shell's tests. It works on a database file through the disk table
// data, as a program using the engine would, and reports on stdout.
//
//   disk_table_probe sample FILE
//       adds the tables Persons and Visits, with fields of several kinds,
//       indexes with their options and constraints, and a few rows each
//   disk_table_probe bulk FILE N
//       adds table T (A INTEGER, B INTEGER, S STRING(20); indexes IA on A,
//       IB on B descending) with N rows in one transaction: row i has
//       A = i mod 1000, B = i, S = "row i"; prints "committed N"
//   disk_table_probe churn FILE
//       adds table C (TX, K, V INTEGER; indexes ITX on TX, IV on V) unless
//       it is there, then runs transactions until killed. Transaction t
//       inserts rows (t, k, 10t + k) for k = 0..9, negates V of the rows
//       of t - 1 with even k and deletes the rows of t - 3 with odd k; it
//       prints "committed t" once the commit has returned
//   disk_table_probe create-tables FILE PREFIX COUNT
//       in multi-user mode, creates tables PREFIX0 .. PREFIX<COUNT-1>, table
//       i with i + 1 rows, each table's rows committed on their own
//
// Exit status 0 when the work is done, 1 with the failure on stderr.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/tables/cursor_state.h"
#include "engine/core/tables/session_context.h"
#include "engine/core/values/constraint_defs.h"
#include "engine/core/values/index_defs.h"
#include "engine/core/values/record_request.h"
#include "engine/storage/tables/disk_database_data.h"
#include "engine/storage/tables/disk_table_data.h"
#include "platform/text/identifier.h"
#include "testing/engine/table_test_util.h"

namespace {

using qel::test::RecordView;

constexpr int32_t kSessionID = 1;

// A database with one connected session and at most one open table.
class Connection {
 public:
  Connection(const std::string& file, bool multi_user) : db_(file) {
    session_.SetMultiUser(multi_user);
    db_.AddSession(&session_);
  }
  ~Connection() {
    Close();
    db_.RemoveSession(&session_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool Exists(const std::string& name) {
    std::vector<std::string> names;
    db_.GetTableNames(names);
    for (const std::string& n : names) {
      if (platform::SameIdentifier(n, name)) return true;
    }
    return false;
  }
  void Create(const std::string& name, const std::vector<qel::test::FieldDecl>& fields,
              const qel::TQELIndexDefs& indexes,
              const qel::TQELConstraintDefs& constraints = qel::TQELConstraintDefs(),
              const std::function<void(qel::TQELFieldDefs&)>& adjust = {}) {
    Close();
    qel::TQELFieldDefs defs;
    qel::test::AddFields(defs, fields);
    if (adjust) adjust(defs);
    table_ = static_cast<qel::TQELDiskTableData*>(&db_.OpenTableData(name));
    table_->CreateTable(cursor_, defs, indexes, constraints);
    table_->AddCursor(&cursor_);
  }
  void Open(const std::string& name) {
    Close();
    table_ = static_cast<qel::TQELDiskTableData*>(&db_.OpenTableData(name));
    table_->AddCursor(&cursor_);
    table_->InitCursorRecordInfo(cursor_);
  }
  void Close() {
    if (table_ != nullptr) table_->RemoveCursor(&cursor_);
    table_ = nullptr;
  }

  qel::TQELDiskTableData& Table() { return *table_; }
  qel::TQELCursorState& Cursor() { return cursor_; }
  qel::TQELSessionContext& Session() { return session_; }
  RecordView Rec() { return RecordView(table_->FieldDefs(), cursor_.RecordBuffer()); }
  void Clear() {
    std::memset(cursor_.RecordBuffer(), 0, static_cast<size_t>(cursor_.RecordSize()));
    for (int32_t f = 0; f < table_->FieldDefs().Count(); ++f) Rec().SetNull(f);
  }
  qel::TQELRecordID Insert() {
    if (!table_->InsertRecord(cursor_)) throw std::runtime_error("an insert was refused");
    return cursor_.RecordID;
  }
  // Reads the record into the buffer and keeps a copy as the old record.
  void Read(const qel::TQELRecordID& id) {
    cursor_.SetPosition(id);
    if (table_->GetRecord(cursor_, qel::gdCurrent) != qel::grFound) {
      throw std::runtime_error("a record is missing");
    }
    std::memcpy(cursor_.OldRecordBuffer(), cursor_.RecordBuffer(),
                static_cast<size_t>(cursor_.RecordSize()));
  }
  void Begin() { session_.SetInTransaction(true); }
  void Commit() {
    session_.SetInTransaction(false);
    db_.Commit(kSessionID);
  }

 private:
  qel::TQELDiskDatabaseData db_;
  qel::TQELSessionContext session_{kSessionID};
  qel::TQELCursorState cursor_{&session_};
  qel::TQELDiskTableData* table_ = nullptr;
};

int Sample(const std::string& file) {
  Connection c(file, false);
  {
    qel::TQELIndexDefs indexes;
    qel::test::AddIndex(indexes, "PK", {{"Persnumber"}}, true, true);
    qel::test::AddIndex(indexes, "BySurname", {{"Surname", true, true}, {"Born"}});
    indexes.GetIndexDef(1).Column(0).max_indexed_size = 12;
    qel::TQELConstraintDefs constraints;
    constraints.CreateAndAddNotNull().Target().name = "Surname";
    auto& weight = constraints.CreateAndAddCheck();
    weight.SetName("WeightRange");
    weight.Target().name = "Weight";
    qel::TQELVariant low, high;
    low.SetFloat(0);
    high.SetFloat(500);
    weight.SetMinValue(low);
    weight.SetMaxValue(high);
    c.Create("Persons",
             {{"Persnumber", qel::aftAutoIncInteger},
              {"Surname", qel::aftString, 40},
              {"Born", qel::aftDate},
              {"Weight", qel::aftFloat}},
             indexes, constraints, [](qel::TQELFieldDefs& defs) {
               qel::TQELVariant unknown;
               unknown.SetString("n/a");
               defs.Field(1).SetDefaultValue(unknown);
               defs.Field(0).SetInitialValue(1000);
             });
    const char* names[] = {"Smith", "O'Brien", "Nguyen"};
    for (int i = 0; i < 3; ++i) {
      c.Clear();
      c.Rec().SetInt(0, i + 1);
      c.Rec().SetText(1, names[i]);
      c.Rec().SetFloat(3, 60.5 + i);
      c.Insert();
    }
  }
  {
    qel::TQELIndexDefs indexes;
    qel::test::AddIndex(indexes, "ByPatient", {{"Patient"}, {"Visit", true}});
    c.Create("Visits",
             {{"Visit", qel::aftLargeint},
              {"Patient", qel::aftInteger},
              {"Note", qel::aftWideString, 30},
              {"Paid", qel::aftLogical}},
             indexes);
    for (int i = 0; i < 5; ++i) {
      c.Clear();
      c.Rec().SetInt(0, 100 + i);
      c.Rec().SetInt(1, 1 + i % 3);
      c.Insert();
    }
  }
  std::printf("sample made\n");
  return 0;
}

int Bulk(const std::string& file, int64_t rows) {
  Connection c(file, false);
  qel::TQELIndexDefs indexes;
  qel::test::AddIndex(indexes, "IA", {{"A"}});
  qel::test::AddIndex(indexes, "IB", {{"B", true}});
  c.Create("T", {{"A", qel::aftInteger}, {"B", qel::aftInteger}, {"S", qel::aftString, 20}},
           indexes);
  c.Begin();
  for (int64_t i = 0; i < rows; ++i) {
    c.Clear();
    c.Rec().SetInt(0, i % 1000);
    c.Rec().SetInt(1, i);
    c.Rec().SetText(2, "row " + std::to_string(i));
    c.Insert();
  }
  c.Commit();
  std::printf("committed %lld\n", static_cast<long long>(rows));
  return 0;
}

int Churn(const std::string& file) {
  Connection c(file, false);
  if (!c.Exists("C")) {
    qel::TQELIndexDefs indexes;
    qel::test::AddIndex(indexes, "ITX", {{"TX"}});
    qel::test::AddIndex(indexes, "IV", {{"V"}});
    c.Create("C", {{"TX", qel::aftInteger}, {"K", qel::aftInteger}, {"V", qel::aftInteger}},
             indexes);
  } else {
    c.Open("C");
  }
  // Where every row of the recent transactions is: tx -> k -> record.
  std::map<int64_t, std::map<int64_t, qel::TQELRecordID>> rows;
  int64_t last = 0;
  c.Cursor().ActiveIndexID = -1;
  c.Cursor().SetBeforeFirst();
  while (c.Table().GetRecord(c.Cursor(), qel::gdNext) == qel::grFound) {
    const int64_t tx = c.Rec().Int(0);
    rows[tx][c.Rec().Int(1)] = c.Cursor().RecordID;
    last = std::max(last, tx);
  }
  for (int64_t t = last + 1;; ++t) {
    c.Begin();
    for (int64_t k = 0; k < 10; ++k) {
      c.Clear();
      c.Rec().SetInt(0, t);
      c.Rec().SetInt(1, k);
      c.Rec().SetInt(2, 10 * t + k);
      rows[t][k] = c.Insert();
    }
    for (int64_t k = 0; k < 10 && rows.count(t - 1) != 0; k += 2) {
      c.Read(rows[t - 1].at(k));
      c.Rec().SetInt(2, -c.Rec().Int(2));
      if (!c.Table().UpdateRecord(c.Cursor())) throw std::runtime_error("an update was refused");
    }
    if (rows.count(t - 3) != 0) {
      for (int64_t k = 1; k < 10; k += 2) {
        c.Read(rows[t - 3].at(k));
        if (!c.Table().DeleteRecord(c.Cursor())) throw std::runtime_error("a delete was refused");
      }
      rows.erase(t - 3);
    }
    c.Commit();
    std::printf("committed %lld\n", static_cast<long long>(t));
    std::fflush(stdout);
  }
}

int CreateTables(const std::string& file, const std::string& prefix, int count) {
  Connection c(file, true);
  for (int i = 0; i < count; ++i) {
    const std::string name = prefix + std::to_string(i);
    qel::TQELIndexDefs indexes;
    qel::test::AddIndex(indexes, "ByN", {{"N"}});
    c.Create(name, {{"N", qel::aftInteger}, {"Who", qel::aftString, 20}}, indexes);
    c.Begin();
    for (int r = 0; r <= i; ++r) {
      c.Clear();
      c.Rec().SetInt(0, r);
      c.Rec().SetText(1, prefix);
      c.Insert();
    }
    c.Commit();
    std::printf("created %s\n", name.c_str());
    std::fflush(stdout);
  }
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: disk_table_probe sample FILE | bulk FILE N | churn FILE |\n"
               "       create-tables FILE PREFIX COUNT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string mode = argv[1];
  const std::string file = argv[2];
  try {
    if (mode == "sample" && argc == 3) return Sample(file);
    if (mode == "bulk" && argc == 4) return Bulk(file, std::atoll(argv[3]));
    if (mode == "churn" && argc == 3) return Churn(file);
    if (mode == "create-tables" && argc == 5)
      return CreateTables(file, argv[3], std::atoi(argv[4]));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return Usage();
}
