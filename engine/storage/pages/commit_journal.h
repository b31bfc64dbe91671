// TQELCommitJournal: the rollback journal that makes a commit atomic.
//
// A commit writes its pages into the database file in place. Before it
// touches the file it writes, beside it as "<database file>-journal", the
// before-image of every page it will overwrite, the file length and the
// signature header; the journal counts only once its header is marked
// complete, and that mark is written last. After the commit the journal is
// deleted. A complete journal found later (the committing process died, or
// its write failed) is hot: putting back its images and length returns the
// file to its state before the commit. An incomplete one is deleted, since
// the database was not yet touched.
//
// A journal belongs to one file: the signature header it saved carries the
// file's CreationID and the ChangeCount before the commit. It is rolled back
// only into a file with the same CreationID whose ChangeCount is that one
// (the commit died before its last header write) or the next (it died after
// it); a journal beside any other file (a new database of the same name, an
// older copy put back) is stale and deleted unused.
//
// Restored pages get a ModificationCount two steps past their before-image:
// the commit that is undone wrote at most one step, and another process may
// have cached that image; the counter must never come back to it. Pages the
// commit had allocated are listed too: rolled back, they hold nothing of
// value, and are stamped as freed so that a reclaim gives them back.
//
// Journal layout (little-endian):
//    0   8 B   magic "QELJRNL1"
//    8   u32   page size
//   12   i64   base offset of the database in its file
//   20   i64   database file length before the commit
//   28   i32   number of page records
//   32   76 B  signature header before the commit
//  108   u8    complete: 0 while being written, 1 once every record is there
//  109   3 B   reserved, zero
//  112   i64   file offset of page 0
//  120   i32   number of allocated pages listed after the records (0 in
//              journals written before the list existed)
//  124   4 B   reserved, zero
//  128         records: i32 page number, then the page's PageSize bytes as
//              they were in the file (enciphered pages stay enciphered)
//   ...        the allocated pages' numbers, i32 each
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/file_handle.h"

namespace qel {

class TQELDatabaseFile;

class TQELCommitJournal {
 public:
  static constexpr int kHeaderSize = 128;

  static std::string PathFor(const std::string& database_path) {
    return database_path + "-journal";
  }

  // Writes the journal of a commit that will overwrite `pages` (page numbers
  // inside the page area) and write the pages it allocated, `added`. With
  // flush the journal and its directory entry reach the device before this
  // returns.
  void Write(TQELDatabaseFile& database, int32_t page_size, int64_t base_offset,
             int64_t page_area_offset, const uint8_t* signature_header,
             const std::vector<int32_t>& pages, const std::vector<int32_t>& added, bool flush);
  // Puts the before-images back and deletes the journal (the commit failed
  // in this process).
  void Restore(TQELDatabaseFile& database);
  // Deletes the journal (the commit is done or undone). With flush the
  // removal reaches the device before this returns: a journal that came back
  // after a power cut would undo a commit already reported done.
  void Remove(bool flush = false);
  bool Written() const { return !path_.empty(); }

  enum class Found { kNone, kIncomplete, kStale, kRolledBack };
  // Looks for a journal beside the database and deals with it: a complete
  // one of this file is rolled back into it, which is then flushed; an
  // incomplete or stale one is deleted. A read-only connection cannot roll
  // back and is refused (30378) when the journal is hot.
  static Found RecoverIfHot(TQELDatabaseFile& database, bool read_only);
  // Deletes a journal left beside a file that is being created anew.
  static void RemoveLeftover(const std::string& database_path);

 private:
  std::string path_;  // set while this object's journal exists
};

}  // namespace qel
