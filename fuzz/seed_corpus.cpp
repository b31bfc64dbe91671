// Writes small, valid seed inputs for the fuzz targets with the engine's own
// writers: `fuzz_seed_corpus DIR` fills DIR/<name>/ for each <name>_fuzz.
// The fuzzers start from these instead of from nothing, so that they get
// past the magic numbers, counts and sizes at once and spend their time on
// the damage.
//
// The database seed made by `qelsql create` (database_open/qelsql_create.QEL)
// comes from the shell, not from here.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "engine/codec/block_compression.h"
#include "engine/codec/byte_io.h"
#include "engine/core/values/constraint_defs.h"
#include "engine/core/values/field_defs.h"
#include "engine/core/values/index_defs.h"
#include "engine/core/values/qel_variant.h"
#include "engine/core/values/value_stream.h"
#include "engine/storage/pages/commit_journal.h"
#include "engine/storage/pages/database_header.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "engine/storage/pages/memory_page_manager.h"
#include "engine/storage/pages/pinned_page.h"
#include "engine/storage/tables/compressed_blob_stream.h"
#include "engine/storage/tables/disk_blob_manager.h"
#include "fuzz/btree_fuzz_ops.h"
#include "fuzz/fuzz_util.h"
#include "fuzz/journal_database.h"
#include "testing/platform/scratch_directory.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

std::string root;

void Put(const std::string& target, const std::string& name, const Bytes& bytes) {
  fs::create_directories(root + "/" + target);
  qel::fuzz::WriteFileBytes(root + "/" + target + "/" + name, bytes.data(), bytes.size());
}

// ------------------------------------------------------------ decompress

void DecompressSeeds() {
  const std::string text =
      "Qelvorne keeps BLOB blocks and internal files compressed. "
      "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa "
      "0123456789 0123456789 0123456789 the end.";
  const auto* plain = reinterpret_cast<const uint8_t*>(text.data());
  for (uint8_t algorithm : {qel::kCompressionZlib, qel::kCompressionBzip, qel::kCompressionPpm}) {
    for (uint8_t mode : {1, 6}) {
      qel::EngineBuffer packed;
      int64_t packed_size = 0;
      qel::fuzz::FuzzCheck(
          qel::CompressBuffer(algorithm, mode, plain, static_cast<int64_t>(text.size()), packed,
                              packed_size),
          "seed compression failed");
      for (bool known : {true, false}) {
        // Selector byte: algorithm 1 + b % 3, mode 1 + (b / 3) % 9.
        Bytes seed{static_cast<uint8_t>((algorithm - 1) + 3 * (mode - 1)), 0, 0, 0};
        if (known) qel::StoreLE<uint16_t>(seed.data() + 1, static_cast<uint16_t>(text.size()));
        seed.insert(seed.end(), packed.data(), packed.data() + packed_size);
        Put("decompress",
            "alg" + std::to_string(algorithm) + "_mode" + std::to_string(mode) +
                (known ? "_sized" : "_unsized"),
            seed);
      }
    }
  }
}

// ------------------------------------------------------------ variants

Bytes SavedVariant(const qel::TQELVariant& v) {
  qel::TQELMemoryValueStream stream;
  v.SaveToStream(stream);
  return stream.Bytes();
}

void VariantSeeds() {
  qel::TQELVariant v;
  v.SetInteger(-123456);
  Put("variant_stream", "integer", SavedVariant(v));
  qel::TQELVariant s;
  s.SetString("default text");
  Put("variant_stream", "string", SavedVariant(s));
  qel::TQELVariant w;
  w.SetWideString(u"wide \u00e9t\u00e9");
  Put("variant_stream", "wide_string", SavedVariant(w));
  qel::TQELVariant f;
  f.SetFloat(3.25);
  Put("variant_stream", "float", SavedVariant(f));
  qel::TQELVariant c;
  c.SetCurrency(19.99);
  Put("variant_stream", "currency", SavedVariant(c));
  qel::TQELVariant d;
  d.SetDateTimeAsDateTime(45000.5);
  Put("variant_stream", "datetime", SavedVariant(d));
  qel::TQELVariant n(qel::bftDate);
  Put("variant_stream", "null_date", SavedVariant(n));
}

// ------------------------------------------------------------ definitions

Bytes SavedList(uint8_t selector, const qel::TQELMetaObjectDefs& list) {
  qel::TQELMemoryValueStream stream;
  list.SaveToStream(stream);
  Bytes bytes{selector};
  bytes.insert(bytes.end(), stream.Bytes().begin(), stream.Bytes().end());
  return bytes;
}

void DefinitionSeeds() {
  qel::TQELFieldDefs fields;
  auto& id = fields.CreateAndAdd();
  id.SetName("ID");
  id.SetObjectID(1);
  id.SetDataType(qel::aftAutoIncInteger, 0);
  id.SetIncrement(1);
  id.SetInitialValue(1);
  auto& name = fields.CreateAndAdd();
  name.SetName("Name");
  name.SetObjectID(2);
  name.SetDataType(qel::aftString, 20);
  qel::TQELVariant unknown;
  unknown.SetString("unknown");
  name.SetDefaultValue(unknown);
  auto& notes = fields.CreateAndAdd();
  notes.SetName("Notes");
  notes.SetObjectID(3);
  notes.SetDataType(qel::aftMemo, 0);
  notes.SetBlobCompressionAlgorithm(qel::kCompressionZlib);
  notes.SetBlobCompressionMode(6);
  auto& price = fields.CreateAndAdd();
  price.SetName("Price");
  price.SetObjectID(4);
  price.SetDataType(qel::aftCurrency, 0);
  fields.RecalculateOffsets();
  Put("definitions", "fields", SavedList(0, fields));

  qel::TQELIndexDefs indexes;
  auto& primary = indexes.CreateAndAdd();
  primary.SetName("PK_ID");
  primary.SetObjectID(5);
  primary.SetPrimary(true);
  primary.SetUnique(true);
  primary.SetRootPage(7);
  primary.SetColumnsFromLists({"ID"}, {"ASC"}, {"CASE"});
  auto& by_name = indexes.CreateAndAdd();
  by_name.SetName("ByName");
  by_name.SetObjectID(6);
  by_name.SetRootPage(9);
  by_name.SetColumnsFromLists({"Name", "Price"}, {"ASC", "DESC"}, {"NO_CASE", "CASE"});
  Put("definitions", "indexes", SavedList(1, indexes));

  qel::TQELConstraintDefs constraints;
  auto& pk = constraints.CreateAndAddPrimary();
  pk.SetName("PK_ID");
  pk.SetObjectID(7);
  pk.Table() = {"Items", 10};
  pk.Columns().push_back({"ID", 1});
  auto& not_null = constraints.CreateAndAddNotNull();
  not_null.SetName("NN_Name");
  not_null.SetObjectID(8);
  not_null.Table() = {"Items", 10};
  not_null.Target() = {"Name", 2};
  auto& check = constraints.CreateAndAddCheck();
  check.SetName("CK_Price");
  check.SetObjectID(9);
  check.Target() = {"Price", 4};
  qel::TQELVariant low, high;
  low.SetCurrency(0);
  high.SetCurrency(1000);
  check.SetMinValue(low);
  check.SetMaxValue(high);
  auto& unique = constraints.CreateAndAddUnique();
  unique.SetName("UQ_Name_Price");
  unique.SetObjectID(11);
  unique.Columns().push_back({"Name", 2});
  unique.Columns().push_back({"Price", 4});
  Put("definitions", "constraints", SavedList(2, constraints));
}

// ------------------------------------------------------------ database files

// The journal target's own database doubles as a database seed: small pages,
// a few used data pages.
void DatabaseSeeds(const std::string& scratch) {
  const std::string path = scratch + "/small.QEL";
  qel::fuzz::CreateJournalDatabase(path, 4);
  Put("database_open", "page_size_1024.QEL", qel::fuzz::ReadFileBytes(path));
}

// ------------------------------------------------------------ journals

// Writes the journal of a commit of `pages` of the database at `path` as it
// is now, and returns its bytes.
Bytes JournalOf(const std::string& path, const std::vector<int32_t>& pages) {
  qel::TQELDiskPageManager manager;
  qel::TQELPassword password;
  bool multi_user = false, needs_repair = false, read_only = false;
  manager.OpenDatabaseFile(path, password, multi_user, false, needs_repair, read_only);
  const Bytes file = qel::fuzz::ReadFileBytes(path);
  qel::TQELCommitJournal journal;
  journal.Write(manager.File(), qel::fuzz::kJournalDatabasePageSize, manager.BaseOffset(),
                manager.PageAreaOffset(), file.data() + manager.BaseOffset(), pages, {}, false);
  Bytes bytes = qel::fuzz::ReadFileBytes(qel::TQELCommitJournal::PathFor(path));
  journal.Remove();
  manager.CloseDatabaseFile();
  return bytes;
}

void JournalSeeds(const std::string& scratch) {
  // Before-images of the same database the target opens: rolling back
  // changes nothing.
  const std::string same = scratch + "/same.QEL";
  const std::vector<int32_t> pages = qel::fuzz::CreateJournalDatabase(same, 4);
  Put("journal_recover", "same_pages", JournalOf(same, {pages[0], pages[2]}));
  Put("journal_recover", "no_pages", JournalOf(same, {}));
  Bytes incomplete = JournalOf(same, {pages[1]});
  incomplete[108] = 0;
  Put("journal_recover", "incomplete", incomplete);

  // Before-images of a larger database with other page contents: rolling
  // back rewrites the pages and the length and the header.
  const std::string other = scratch + "/other.QEL";
  const std::vector<int32_t> more = qel::fuzz::CreateJournalDatabase(other, 9);
  Put("journal_recover", "other_pages",
      JournalOf(other, {more[0], more[3], more[more.size() - 1]}));
}

// ------------------------------------------------------------ B-tree programs

// A program of the B-tree target: the key size selector, then operations.
class BTreeProgram {
 public:
  explicit BTreeProgram(uint8_t key_size_index) : bytes_{key_size_index} {}
  BTreeProgram& Op(qel::fuzz::BTreeFuzzOp op, uint8_t modifier = 0,
                   std::initializer_list<uint8_t> args = {}) {
    bytes_.push_back(qel::fuzz::BTreeFuzzCode(op, modifier));
    bytes_.insert(bytes_.end(), args);
    return *this;
  }
  // A seek of every kind both ways for the key byte, with a few steps.
  BTreeProgram& SeekEveryKind(uint8_t key, uint8_t between) {
    for (uint8_t params = 0; params < 12; ++params) {
      Op(qel::fuzz::kSeek, between, {static_cast<uint8_t>(params + 12 * 3), key});
    }
    return *this;
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

void BTreeSeeds() {
  using namespace qel::fuzz;
  // Narrow keys: a thousand ascending entries over a few leaves, seeks
  // around them, then half deleted, rolled back and walked.
  BTreeProgram narrow(0);
  for (uint8_t seed = 1; seed <= 4; ++seed) narrow.Op(kBulkInsert, kAscendingKeys, {255, seed});
  narrow.SeekEveryKind(0x10, 0).SeekEveryKind(0x10, 1).SeekEveryKind(0x80, 0);
  narrow.Op(kWalk, 0, {16, 0xFF}).Op(kWalk, 1, {16, 0x00}).Op(kWalk, 0, {16, 0x5A});
  narrow.Op(kCommit).Op(kBulkDelete, 0, {255, 9}).Op(kBulkDelete, 0, {255, 10}).Op(kCheck);
  narrow.Op(kFullWalk).Op(kRollback).Op(kFullWalk);
  Put("btree", "key4_ascending_runs", narrow.bytes());

  // 60-byte keys: single inserts and every kind of delete and search, with
  // commits, a rollback and an emptying between them.
  BTreeProgram mixed(1);
  for (uint8_t i = 0; i < 40; ++i) {
    mixed.Op(kInsert, i % 4, {static_cast<uint8_t>(i * 7), i, static_cast<uint8_t>(i % 3)});
  }
  mixed.Op(kCommit);
  mixed.Op(kDeleteAt, 0, {3, 0}).Op(kDelete, 0, {7, 1, 0}).Op(kDelete, 1, {14, 2, 0});
  mixed.Op(kDeleteRef, 1, {5, 0}).Op(kDeleteRef, 0, {0, 20}).Op(kFindEntry, 1, {9, 0});
  mixed.Op(kFindEntry, 3, {11, 0}).Op(kFindEntry, 0, {21, 3});
  mixed.SeekEveryKind(21, 0).SeekEveryKind(22, 1);
  mixed.Op(kCheck).Op(kRollback).Op(kFullWalk).Op(kEmpty).Op(kFullWalk);
  mixed.Op(kBulkInsert, kRandomKeys, {200, 3}).Op(kCommit).Op(kCheck);
  Put("btree", "key60_mixed", mixed.bytes());

  // 200-byte keys: long runs of one key across several leaves, seeks into
  // the runs and deletes from them.
  BTreeProgram runs(2);
  runs.Op(kBulkInsert, kOneKey, {150, 5}).Op(kBulkInsert, kOneKey, {150, 6});
  runs.Op(kBulkInsert, kRandomKeys, {100, 7});
  for (uint8_t seed : {5, 6}) {
    // The key of the run: the generator's first draw for the seed.
    std::minstd_rand rng(seed + 1u);
    const uint8_t key = static_cast<uint8_t>(rng());
    runs.SeekEveryKind(key, 0).SeekEveryKind(key, 1);
  }
  runs.Op(kDeleteAt, 0, {100, 0}).Op(kBulkDelete, 0, {120, 11}).Op(kCheck).Op(kFullWalk);
  Put("btree", "key200_duplicate_runs", runs.bytes());

  // 1,000-byte keys, four items a page: a tree many levels deep, committed,
  // deleted down to nothing, rolled back and emptied.
  BTreeProgram deep(3);
  deep.Op(kBulkInsert, kRandomKeys, {255, 1}).Op(kBulkInsert, kDescendingKeys, {100, 2});
  deep.Op(kCommit).SeekEveryKind(0x00, 1);
  deep.Op(kBulkDelete, 0, {255, 3}).Op(kBulkDelete, 0, {255, 4}).Op(kCheck).Op(kFullWalk);
  deep.Op(kRollback).Op(kCheck).Op(kWalk, 1, {16, 0x3C}).Op(kEmpty).Op(kCommit);
  Put("btree", "key1000_deep_tree", deep.bytes());
}

// ------------------------------------------------------------ BLOB readers

Bytes CompressedValue(uint8_t algorithm, int64_t block_size, const std::string& text,
                      int32_t& block_count) {
  qel::TQELMemoryStream stored;
  qel::TQELCompressedBLOBStream stream(stored, algorithm, 1, block_size, 0, 0);
  stream.Write(text.data(), static_cast<int64_t>(text.size()));
  block_count = stream.BlockCount();
  return Bytes(stored.Memory(), stored.Memory() + stored.Size());
}

void BlobReadSeeds() {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "Patient note " + std::to_string(i) + ": blood pressure. ";
  // Stream part: selector, u16 block size - 1, i32 block count, flags, bytes.
  for (uint8_t algorithm : {0, 1, 2, 3}) {
    int32_t blocks = 0;
    const Bytes stored = CompressedValue(algorithm, 300, text, blocks);
    Bytes seed{static_cast<uint8_t>(algorithm << 1), 0, 0, 0, 0, 0, 0, 0};
    qel::StoreLE<uint16_t>(seed.data() + 1, 299);
    qel::StoreLE<int32_t>(seed.data() + 3, blocks);
    seed.insert(seed.end(), stored.begin(), stored.end());
    Put("blob_read", "stream_alg" + std::to_string(algorithm), seed);
  }
  // Page part: the pages a BLOB manager wrote for two small values and a
  // large one, on a memory store laid out as the target lays it out.
  qel::TQELMemoryPageManager manager;
  qel::TQELDiskBlobManager blobs(manager);
  blobs.CreateBlobStructures(1);
  int32_t blocks = 0;
  const Bytes small = CompressedValue(1, 102400, text.substr(0, 200), blocks);
  const auto r1 =
      blobs.StoreValue(1, small.data(), static_cast<int64_t>(small.size()), blocks, 200);
  const auto r2 = blobs.StoreValue(1, small.data(), 40, 0, 40);
  Bytes large(3 * 4056, 0);
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(text[i % text.size()]);
  const auto r3 = blobs.StoreValue(1, large.data(), static_cast<int64_t>(large.size()), 0,
                                   static_cast<int64_t>(large.size()));
  const int32_t pages = manager.HighestPage();
  Bytes seed{static_cast<uint8_t>(1 | (1 << 1)), static_cast<uint8_t>(pages - 1)};
  for (const auto& r : {r1, r2, r3}) {
    uint8_t bytes[6];
    r.Store(bytes);
    seed.insert(seed.end(), bytes, bytes + 6);
  }
  for (int32_t p = 1; p <= pages; ++p) {
    qel::TQELPinnedPage page(manager, manager.GetPage(1, p, false, qel::kAnyPageType));
    uint8_t next[4];
    qel::StoreLE<int32_t>(next, page->NextPageNo());
    seed.insert(seed.end(), next, next + 4);
    seed.insert(seed.end(), page->Data(), page->Data() + page->DataSize());
  }
  Put("blob_read", "pages_small_and_large", seed);
  // The same pages read with id 255 in place of both kinds of id.
  qel::StoreLE<int16_t>(seed.data() + 2 + 4, 255);
  qel::StoreLE<int16_t>(seed.data() + 14 + 4, 255);
  Put("blob_read", "pages_id_255", seed);
  manager.RollbackSession(1);
}

}  // namespace

// ------------------------------------------------------------ sql_lexer

// The first byte holds the target's flags (bit 0 binds markers, bit 1 picks
// the double quote for literals); the rest is the SQL text.
void SqlLexerSeeds() {
  struct Seed {
    const char* name;
    uint8_t flags;
    const char* sql;
  };
  const Seed seeds[] = {
      {"select_bound_markers", 1,
       "select * from [Personal conditions] where condition = :condition and y = ? and z = :'my "
       "p'"},
      {"script", 2,
       "INSERT INTO t (a,b) VALUES (1.5e+3, 'it''s', \"q\"); UPDATE t SET `order` = .5 -- note\n/* "
       "block\r\n */ WHERE a<>b || c >= -2;;"},
      {"plain_select", 0,
       "SELECT TOP 5, 3 p.Surname, Count(*) FROM Persons p WHERE p.x<=12 GROUP BY 1"},
      {"unterminated", 3, "SELECT ('abc"},
      {"bad_number", 0, "SELECT 12abc"},
  };
  for (const Seed& seed : seeds) {
    Bytes bytes{seed.flags};
    for (const char* c = seed.sql; *c != '\0'; ++c) bytes.push_back(static_cast<uint8_t>(*c));
    Put("sql_lexer", seed.name, bytes);
  }
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  root = argv[1];
  platform::ScratchDirectory scratch;
  const std::string dir = scratch.File("");
  DecompressSeeds();
  VariantSeeds();
  DefinitionSeeds();
  DatabaseSeeds(dir);
  JournalSeeds(dir);
  BTreeSeeds();
  BlobReadSeeds();
  SqlLexerSeeds();
  return 0;
}
