// The page manager's costs: a cached page fetch, and atomic commits of N
// rewritten pages (rollback journal, no flush) next to SQLite doing the same
// work: a transaction rewriting N rows of about one page each, with its
// rollback journal (journal_mode DELETE) and synchronous OFF.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/codec/byte_io.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "engine/storage/pages/system_directory.h"

namespace {

// Uses TMPDIR when it is set and non-empty, else /tmp, and appends the process id so that runs at
// the same time get separate files; for example "qel-bench.QEL" in process 4242 becomes
// "/tmp/qel-bench.QEL-4242".
std::string ScratchPath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/" + name + "-" + std::to_string(getpid());
}

// A store with `count` data pages, committed.
struct Store {
  // The steps run in a fixed order: create the file, create and save the system directory, commit
  // it under the system session, then add `count` data pages under session 1 and commit them. Each
  // page is released as soon as its number is kept, so `pages` holds page numbers, not pinned
  // pages.
  explicit Store(int count) : path(ScratchPath("qel-bench.QEL")) {
    manager.CreateDatabaseFile(path, qel::TQELPassword{});
    qel::TQELSystemDirectory directory(manager);
    directory.Create();
    directory.Save();
    manager.CommitSession(qel::kSystemSessionID);
    for (int i = 0; i < count; ++i) {
      qel::TQELPage* page = manager.AddPage(1, qel::kTableRecordPage);
      pages.push_back(page->PageNo);
      manager.ReleasePage(page);
    }
    manager.CommitSession(1);
  }
  ~Store() {
    manager.CloseDatabaseFile();
    unlink(path.c_str());
  }

  std::string path;
  qel::TQELDiskPageManager manager;
  std::vector<int32_t> pages;
};

void BM_CachedGetPage(benchmark::State& state) {
  Store store(16);
  for (auto _ : state) {
    // The same page is fetched every time, so after the first iteration it comes from the cache.
    // Releasing it in each pass keeps every fetch matched by a release.
    qel::TQELPage* page = store.manager.GetPage(1, store.pages[3], true, qel::kAnyPageType);
    benchmark::DoNotOptimize(page->Data()[0]);
    store.manager.ReleasePage(page);
  }
}
BENCHMARK(BM_CachedGetPage);

void BM_CommitRewrittenPages(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Store store(n);
  int32_t round = 0;
  for (auto _ : state) {
    // The fill byte changes each round, so every commit carries new content; `round & 0xFF` wraps,
    // so round 257 fills with 1.
    ++round;
    for (int32_t p : store.pages) {
      qel::TQELPage* page = store.manager.GetPage(1, p, true, qel::kTableRecordPage);
      std::memset(page->Data(), round & 0xFF, static_cast<size_t>(page->DataSize()));
      page->Dirty = true;
      store.manager.ReleasePage(page);
    }
    store.manager.CommitSession(1);
  }
  // One item is counted per rewritten page, so the items rate is pages per second across all
  // commits.
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_CommitRewrittenPages)->Arg(1)->Arg(10)->Arg(100);

void BM_AddAndFreePages(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // The store starts with no data pages. Each iteration adds n pages and commits, then removes
  // exactly those pages and commits again, so both the allocation and the freeing are timed.
  Store store(0);
  std::vector<int32_t> added;
  for (auto _ : state) {
    added.clear();
    for (int i = 0; i < n; ++i) {
      qel::TQELPage* page = store.manager.AddPage(1, qel::kTableRecordPage);
      added.push_back(page->PageNo);
      store.manager.ReleasePage(page);
    }
    store.manager.CommitSession(1);
    for (int32_t p : added) store.manager.RemovePage(1, p);
    store.manager.CommitSession(1);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_AddAndFreePages)->Arg(10)->Arg(100)->Arg(3000);

// Turns an SQLite failure into an exception carrying SQLite's message, or a generic one if none
// was given. The message string is freed before the throw.
void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "sqlite error";
    sqlite3_free(error);
    throw std::runtime_error(message);
  }
}

void BM_SqliteCommitRewrittenRows(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string path = ScratchPath("sqlite-bench.db");
  unlink(path.c_str());
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  // A 4096-byte page with 3900-byte blobs puts about one row on each page. DELETE journaling and
  // synchronous OFF match the engine side's rollback journal without flushes.
  Exec(db, "PRAGMA page_size=4096; PRAGMA journal_mode=DELETE; PRAGMA synchronous=OFF;");
  Exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, data BLOB)");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, zeroblob(3900))", -1, &insert, nullptr);
  for (int i = 0; i < n; ++i) {
    sqlite3_bind_int(insert, 1, i);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  std::vector<uint8_t> blob(3900);
  sqlite3_stmt* update = nullptr;
  sqlite3_prepare_v2(db, "UPDATE t SET data = ? WHERE id = ?", -1, &update, nullptr);
  int round = 0;
  for (auto _ : state) {
    ++round;
    std::memset(blob.data(), round & 0xFF, blob.size());
    Exec(db, "BEGIN");
    for (int i = 0; i < n; ++i) {
      // SQLITE_STATIC binds the blob without a copy, which works because `blob` is neither changed
      // nor freed until the round's steps are done.
      sqlite3_bind_blob(update, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
      sqlite3_bind_int(update, 2, i);
      sqlite3_step(update);
      sqlite3_reset(update);
    }
    Exec(db, "COMMIT");
  }
  sqlite3_finalize(update);
  sqlite3_close(db);
  unlink(path.c_str());
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SqliteCommitRewrittenRows)->Arg(1)->Arg(10)->Arg(100);

}  // namespace

// Prints, after the usual table, each commit size's wall time as a ratio to
// SQLite's in the same run: absolute figures drift on a shared machine, the
// ratio much less. Time is wall-clock (the user waits on the disk too); CPU
// time is in the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Only iteration runs without an error are stored, keyed by benchmark name. The runs are then
  // passed to the console reporter so the usual table still prints.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.error_message.empty()) {
        wall_[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    // Pairs the engine and SQLite runs of the same size. A size is skipped when either run is
    // absent (for example, filtered out) or SQLite's time is not positive, which avoids a division
    // by zero. A 2.0 ms engine time against 1.0 ms prints as 2.00x.
    for (const char* size : {"1", "10", "100"}) {
      auto ours = wall_.find(std::string("BM_CommitRewrittenPages/") + size);
      auto theirs = wall_.find(std::string("BM_SqliteCommitRewrittenRows/") + size);
      if (ours == wall_.end() || theirs == wall_.end() || theirs->second <= 0) continue;
      std::printf("commit of %3s page(s): wall time %.2fx SQLite's\n", size,
                  ours->second / theirs->second);
    }
  }

 private:
  std::map<std::string, double> wall_;
};

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The ratios can only be printed after RunSpecifiedBenchmarks returns, once every run has gone
  // through ReportRuns.
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
