// TQELDatabaseChecker: the integrity check of a database file with its
// tables, for the shell's `check` command and for tests.
//
// It works on an open TQELDiskDatabaseData through one connected session and
// only reads. Every page the catalogue reaches is given an owner: the map
// pages, the chains of the system files (directory, sessions file,
// catalogue), each table's three internal files, the pages of its record
// page index, BLOB page index and index trees, and its record pages. Then:
//
//   - each owned page must carry its owner's page type (record pages also
//     the table's id) and no page may have two owners;
//   - the free-space map must have every owned page in use and nothing else,
//     and the map's own check must be clean. A page marked used that nothing
//     owns and that holds nothing (no header, or the freed mark) is not
//     damage: a commit that failed or a process that died left it, and the
//     next open that has the file alone gives it back. Such pages are listed
//     apart (LeakedPages), not as problems;
//   - the record page index must agree with the record pages (each page's
//     count with its slot bitmap, the total with the table's record count)
//     and list every record page of the table;
//   - every index tree must pass its integrity check and hold exactly one
//     entry per record, each record's key found at its record ID;
//   - every stored BLOB value must read whole as a query reads it: its
//     pages (their CRCs in an encrypted file, their value marks), then
//     every compressed block with its size and CRC checks.
//
// Each problem is one line of text; no problem, no lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qel {

class TQELDiskDatabaseData;
class TQELDiskBlobManager;
class TQELDiskTableData;
class TQELFieldDef;
class TQELCursorState;
class TQELSessionContext;
struct TQELTableListEntry;

class TQELDatabaseChecker {
 public:
  // At most this many lines about one index's or one table's entries; the
  // rest are counted in a closing line.
  static constexpr int32_t kMaxEntryFindings = 20;

  // `session` is connected to `database`.
  TQELDatabaseChecker(TQELDiskDatabaseData& database, TQELSessionContext& session);

  // Every problem found, one line each.
  std::vector<std::string> Check();
  // The leaked pages the last Check found, in page order.
  const std::vector<int32_t>& LeakedPages() const { return leaked_pages_; }

 private:
  // The page's owner, for messages ("" while unowned).
  struct Owner {
    std::string what;
    bool claimed = false;
  };

  void Problem(std::string text) { findings_.push_back(std::move(text)); }
  // Records `what` as the owner of the page and checks its header; false
  // when the page cannot be the owner's (out of the file, owned twice, of
  // another type), so that callers do not follow what it holds.
  bool Claim(int32_t page_no, const std::string& what, uint16_t type, int32_t table_id = -1);
  // Walks an internal file's page chain from its start page.
  void ClaimChain(int32_t start, const std::string& what, uint16_t type);
  // Walks a B-tree from its root, claiming every page of it.
  void ClaimTree(int32_t root, const std::string& what);
  void CheckSystemFiles();
  void CheckTable(const TQELTableListEntry& entry);
  void CheckRecordPages(TQELDiskTableData& table, const std::string& name);
  void CheckIndexes(TQELDiskTableData& table, TQELCursorState& cursor, const std::string& name);
  // Every stored BLOB value of the table's records: readable, its pages
  // claimed (a small page once however many values share it, and listed in
  // the BLOB page index).
  void CheckBlobs(TQELDiskTableData& table, const std::string& name);
  // Reads the whole value of a BLOB field of a record the way a query
  // does, decompressing and checking every block; raises what it meets.
  void ReadWholeValue(TQELDiskBlobManager& blobs, const TQELFieldDef& field,
                      const uint8_t* record, int32_t field_no);
  // Record pages of the table that are in use but not in its page index.
  void CheckStrayRecordPages(const TQELTableListEntry& entry);
  void CheckFreeSpaceMap();

  TQELDiskDatabaseData& database_;
  TQELSessionContext& session_;
  int32_t total_pages_ = 0;
  std::vector<Owner> owners_;
  // Each page's header fields and map bit, read once.
  struct PageFacts {
    bool has_header = false;
    uint16_t type = 0;
    int32_t owner_table = -1;
    int32_t next = -1;
    bool used = false;
  };
  std::vector<PageFacts> facts_;
  std::vector<std::string> findings_;
  std::vector<int32_t> leaked_pages_;
};

}  // namespace qel
