// Building a record index over a table that already holds its rows: the
// rows of a memory table (random integer keys, and random 20-character
// names) are read in physical order and entered into a new B-tree. Reports
// the build time and rows per second; the rows themselves are inserted outside the
// timing.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

#include "engine/core/tables/memory_table_data.h"
#include "engine/core/values/index_defs.h"
#include "engine/core/values/record_layout.h"

namespace {

using namespace qel;

void FillTable(TQELMemoryTableData& table, TQELCursorState& cursor, int64_t rows) {
  std::mt19937 rng(42);
  const TQELFieldDefs& defs = table.FieldDefs();
  for (int64_t i = 0; i < rows; ++i) {
    uint8_t* record = cursor.RecordBuffer();
    std::memset(record, 0, static_cast<size_t>(cursor.RecordSize()));
    std::memcpy(record + defs.Field(0).BufferOffset(), &i, 4);
    const int32_t key = static_cast<int32_t>(rng());
    std::memcpy(record + defs.Field(1).BufferOffset(), &key, 4);
    char name[21];
    for (int c = 0; c < 20; ++c) name[c] = static_cast<char>('a' + rng() % 26);
    name[20] = 0;
    std::memcpy(record + defs.Field(2).BufferOffset(), name, 21);
    if (!table.InsertRecord(cursor)) std::abort();
  }
}

void BuildIndexOn(benchmark::State& state, const char* column) {
  const int64_t rows = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    TQELMemoryDatabaseData db;
    TQELSessionContext session(1);
    TQELCursorState cursor(&session);
    auto& table = static_cast<TQELMemoryTableData&>(db.OpenTableData("T"));
    TQELFieldDefs fields;
    for (auto [name, type, size] :
         {std::tuple{"ID", aftInteger, 0}, {"K", aftInteger, 0}, {"Name", aftString, 20}}) {
      auto def = std::make_unique<TQELFieldDef>();
      def->SetName(name);
      def->SetDataType(type, size);
      fields.Add(std::move(def));
    }
    table.CreateTable(cursor, fields, TQELIndexDefs(), TQELConstraintDefs());
    table.AddCursor(&cursor);
    FillTable(table, cursor, rows);
    TQELIndexDefs defs;
    TQELIndexDef& index = defs.CreateAndAdd();
    index.SetName("IX");
    index.SetColumnCount(1);
    index.Column(0).name = column;
    cursor.Internal = true;
    state.ResumeTiming();
    table.AddIndex(index, &cursor);
    state.PauseTiming();
    table.RemoveCursor(&cursor);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

void BM_BuildIntegerIndex(benchmark::State& state) { BuildIndexOn(state, "K"); }
void BM_BuildNameIndex(benchmark::State& state) { BuildIndexOn(state, "Name"); }

BENCHMARK(BM_BuildIntegerIndex)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_BuildNameIndex)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
