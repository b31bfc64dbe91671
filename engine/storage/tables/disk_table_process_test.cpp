// Disk tables across processes: rows one process committed are all there
// for the next (and for the shell's tables, schema and check commands); a
// process killed at random instants while it inserts, updates and deletes
// leaves exactly its last committed transaction; two processes creating
// tables in one file in multi-user mode both keep theirs. The other
// processes are the disk_table_probe program and qelsql.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/core/tables/cursor_state.h"
#include "engine/core/tables/index_manager.h"
#include "engine/core/tables/session_context.h"
#include "engine/index/tables/btree_record_index.h"
#include "engine/storage/tables/database_checker.h"
#include "engine/storage/tables/disk_database_data.h"
#include "engine/storage/tables/disk_table_data.h"
#include "testing/engine/child_process.h"
#include "testing/engine/table_test_util.h"
#include "testing/platform/scratch_directory.h"

extern char** environ;

namespace qel {
namespace {

using test::RecordView;
using testing_util::Child;
using testing_util::ReadText;

constexpr int32_t kSession = 1;

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Runs a program to its end: its exit status and output.
int RunToEnd(const std::string& program, const std::vector<std::string>& args,
             const std::string& log, std::string& output) {
  std::remove(log.c_str());
  Child child(program, args, log);
  if (!child.Started()) return -1;
  const int status = child.Wait();
  output = child.Output() + child.Errors();
  return status;
}

// A connection to a database file in this process.
class Connection {
 public:
  explicit Connection(const std::string& path, bool exclusive = false) : db_(path) {
    db_.SetExclusive(exclusive);
    db_.AddSession(&session_);
  }
  ~Connection() {
    if (table_ != nullptr) table_->RemoveCursor(&cursor_);
    db_.RemoveSession(&session_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens a table, closing the one open before.
  TQELDiskTableData& Open(const std::string& name) {
    if (table_ != nullptr) table_->RemoveCursor(&cursor_);
    table_ = nullptr;
    table_ = static_cast<TQELDiskTableData*>(&db_.OpenTableData(name));
    table_->AddCursor(&cursor_);
    table_->InitCursorRecordInfo(cursor_);
    return *table_;
  }
  std::vector<std::string> Check() {
    TQELDatabaseChecker checker(db_, session_);
    return checker.Check();
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    db_.GetTableNames(names);
    return names;
  }
  // Every record of the open table in physical order, each as its integer
  // fields.
  std::vector<std::vector<int64_t>> Rows(int32_t int_fields) {
    std::vector<std::vector<int64_t>> rows;
    cursor_.ActiveIndexID = -1;
    cursor_.SetBeforeFirst();
    while (table_->GetRecord(cursor_, gdNext) == grFound) {
      RecordView rec(table_->FieldDefs(), cursor_.RecordBuffer());
      std::vector<int64_t> row;
      for (int32_t f = 0; f < int_fields; ++f) row.push_back(rec.Int(f));
      rows.push_back(row);
    }
    return rows;
  }
  std::string Text(int32_t field) {
    return RecordView(table_->FieldDefs(), cursor_.RecordBuffer()).Text(field);
  }
  // Field `field` of every entry of an index, in index order.
  std::vector<int64_t> IndexOrder(const char* name, int32_t field) {
    const int32_t id = table_->IndexManager().IndexDefs().FindIndex(name)->ObjectID();
    auto& index = dynamic_cast<TQELBTreeRecordIndex&>(table_->Index(id));
    std::vector<int64_t> values;
    TQELKeyPath path;
    for (bool more = index.GoFirst(kSession, path); more;
         more = index.Step(kSession, false, path, true)) {
      cursor_.SetPosition(index.RecordIDAtPath(kSession, path));
      EXPECT_EQ(table_->GetRecord(cursor_, gdCurrent), grFound);
      values.push_back(RecordView(table_->FieldDefs(), cursor_.RecordBuffer()).Int(field));
    }
    return values;
  }

 private:
  TQELDiskDatabaseData db_;
  TQELSessionContext session_{kSession};
  TQELCursorState cursor_{&session_};
  TQELDiskTableData* table_ = nullptr;
};

class DiskTableProcessTest : public testing::Test {
 protected:
  DiskTableProcessTest() { TQELDiskDatabaseData::CreateDatabase(path_, {}); }

  platform::ScratchDirectory dir_;
  std::string path_ = dir_.File("tables.QEL");
};

TEST_F(DiskTableProcessTest, AHundredThousandRowsOfOneTransactionAreAllThereForTheNextProcess) {
  constexpr int kRows = 100000;
  std::string output;
  ASSERT_EQ(RunToEnd(DISK_TABLE_PROBE, {"bulk", path_, std::to_string(kRows)},
                     dir_.File("bulk.log"), output),
            0)
      << output;
  EXPECT_EQ(output, "committed 100000\n");

  // The shell, as its own processes.
  EXPECT_EQ(RunToEnd(QELSQL, {"check", path_}, dir_.File("check.log"), output), 0) << output;
  EXPECT_EQ(output, "ok\n");
  EXPECT_EQ(RunToEnd(QELSQL, {"tables", path_}, dir_.File("tables.log"), output), 0) << output;
  EXPECT_EQ(output, "T\n");
  EXPECT_EQ(RunToEnd(QELSQL, {"schema", path_, "T"}, dir_.File("schema.log"), output), 0) << output;
  EXPECT_EQ(output,
            "TABLE T\n"
            "  FIELD A INTEGER\n"
            "  FIELD B INTEGER\n"
            "  FIELD S STRING(20)\n"
            "  INDEX IA (A SIZE 20)\n"
            "  INDEX IB (B DESC SIZE 20)\n");

  // And this process: every row once, each index entry in its order.
  Connection c(path_);
  c.Open("T");
  const auto rows = c.Rows(2);
  ASSERT_EQ(rows.size(), static_cast<size_t>(kRows));
  std::vector<bool> seen(kRows, false);
  for (const auto& row : rows) {
    ASSERT_TRUE(row[1] >= 0 && row[1] < kRows) << row[1];
    EXPECT_FALSE(seen[row[1]]) << "B " << row[1] << " twice";
    seen[row[1]] = true;
    EXPECT_EQ(row[0], row[1] % 1000);
  }
  const std::vector<int64_t> by_a = c.IndexOrder("IA", 0);
  EXPECT_EQ(by_a.size(), static_cast<size_t>(kRows));
  EXPECT_TRUE(std::is_sorted(by_a.begin(), by_a.end()));
  const std::vector<int64_t> by_b = c.IndexOrder("IB", 1);
  ASSERT_EQ(by_b.size(), static_cast<size_t>(kRows));
  for (int i = 0; i < kRows; ++i) ASSERT_EQ(by_b[i], kRows - 1 - i) << "entry " << i;
  EXPECT_EQ(c.Text(2), "row 0");  // the last entry read, B = 0
  EXPECT_EQ(Joined(c.Check()), "");
}

// The rows the churn leaves after committing transactions 1 .. t: (TX, K,
// V) with V = 10 TX + K, negated for even K before the last transaction,
// and odd K gone for transactions three or more before it.
std::set<std::tuple<int64_t, int64_t, int64_t>> ChurnRows(int64_t last) {
  std::set<std::tuple<int64_t, int64_t, int64_t>> rows;
  for (int64_t t = 1; t <= last; ++t) {
    for (int64_t k = 0; k < 10; ++k) {
      if (k % 2 == 1 && t <= last - 3) continue;
      const int64_t v = 10 * t + k;
      rows.insert({t, k, k % 2 == 0 && t <= last - 1 ? -v : v});
    }
  }
  return rows;
}

// The last "committed n" line of a churn log, 0 without one.
int64_t LastReported(const std::string& log) {
  std::istringstream lines(log);
  std::string word;
  int64_t n = 0, last = 0;
  while (lines >> word >> n) {
    if (word == "committed") last = std::max(last, n);
  }
  return last;
}

TEST_F(DiskTableProcessTest, AProcessKilledAtRandomLeavesItsLastCommittedTransaction) {
#ifdef __SANITIZE_ADDRESS__
  constexpr int kRounds = 40;  // the sanitized engine is several times slower
#else
  constexpr int kRounds = 100;
#endif
  const std::string log = dir_.File("churn.log");
  std::mt19937 random(20260701);
  int64_t last = 0;
  int killed_between = 0;  // kills after a commit and before its report
  for (int round = 0; round < kRounds; ++round) {
    const std::string when = "round " + std::to_string(round);
    const int64_t reported_before = LastReported(ReadText(log));
    Child child(DISK_TABLE_PROBE, {"churn", path_}, log);
    ASSERT_TRUE(child.Started());
    // Once the child has committed in this round, the kill falls anywhere
    // into the following transactions and commits. (The deadline only keeps
    // a stuck child from hanging the test.)
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (LastReported(ReadText(log)) == reported_before &&
           std::chrono::steady_clock::now() < deadline) {
      ASSERT_FALSE(child.Ended()) << when << ": the churn stopped: " << child.Errors();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 15000));
    ASSERT_TRUE(child.Kill()) << when << ": the churn stopped: " << child.Errors();
    const int64_t reported = LastReported(ReadText(log));
    ASSERT_GT(reported, reported_before) << when;

    // An exclusive open rolls back what the child left half done and gives
    // back the pages of its transaction.
    Connection c(path_, /*exclusive=*/true);
    EXPECT_EQ(Joined(c.Check()), "") << when;
    c.Open("C");
    std::set<std::tuple<int64_t, int64_t, int64_t>> found;
    int64_t top = 0;
    for (const auto& row : c.Rows(3)) {
      EXPECT_TRUE(found.insert({row[0], row[1], row[2]}).second) << when << ": a row twice";
      top = std::max(top, row[0]);
    }
    // The report of the last commit may not have been written.
    EXPECT_TRUE(top == reported || top == reported + 1)
        << when << ": " << top << " committed, " << reported << " reported";
    if (top == reported + 1) ++killed_between;
    EXPECT_GE(top, last) << when << ": a committed transaction was lost";
    EXPECT_TRUE(found == ChurnRows(top))
        << when << ": the rows are not those of transaction " << top << " (" << found.size()
        << " rows, " << ChurnRows(top).size() << " expected)";
    ASSERT_FALSE(HasFailure()) << when;
    last = top;
  }
  std::cout << "[ churn    ] " << kRounds << " kills, " << last << " transactions committed, "
            << killed_between << " kills between a commit and its report\n";
}

TEST_F(DiskTableProcessTest, TwoProcessesCreatingTablesInMultiUserModeKeepBoth) {
  constexpr int kTablesEach = 25;
  Child a(DISK_TABLE_PROBE, {"create-tables", path_, "A", std::to_string(kTablesEach)},
          dir_.File("a.log"));
  Child b(DISK_TABLE_PROBE, {"create-tables", path_, "B", std::to_string(kTablesEach)},
          dir_.File("b.log"));
  ASSERT_TRUE(a.Started() && b.Started());
  EXPECT_EQ(a.Wait(), 0) << a.Output() << a.Errors();
  EXPECT_EQ(b.Wait(), 0) << b.Output() << b.Errors();

  Connection c(path_);
  std::vector<std::string> names = c.Names();
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected;
  for (const char* prefix : {"A", "B"}) {
    for (int i = 0; i < kTablesEach; ++i) expected.push_back(prefix + std::to_string(i));
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  EXPECT_EQ(Joined(c.Check()), "");
  for (const std::string& name : names) {
    c.Open(name);
    const auto rows = c.Rows(1);
    EXPECT_EQ(rows.size(), static_cast<size_t>(std::stoi(name.substr(1)) + 1)) << name;
  }
}

}  // namespace
}  // namespace qel
