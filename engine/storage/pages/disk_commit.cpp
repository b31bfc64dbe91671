// TQELDiskPageManager: the commit protocol (journal, header state, the
// session's pages, then the free tail) and the roll-back of a commit that
// died; see disk_page_manager.h and commit_journal.h.
#include <algorithm>
#include <cerrno>

#include "engine/codec/qel_exception.h"
#include "engine/storage/pages/commit_journal.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "platform/os/os_error.h"

namespace qel {

// Every page the commit will overwrite: its changed pages, the pages it
// frees (their modification count is stamped) and the map pages recording
// them. Pages the session allocated itself are left out: nothing committed
// refers to them, so their old bytes never need to come back. Only pages
// inside the file count; freeing may also shrink the file, which the
// journal's file length undoes.
std::vector<int32_t> TQELDiskPageManager::JournalPages(int32_t session) {
  std::vector<int32_t> dirty;
  std::vector<int32_t> deleted;
  std::vector<int32_t> added;
  CommitPageNumbers(session, dirty, deleted, added);
  std::sort(added.begin(), added.end());
  std::vector<int32_t> pages;
  for (int32_t p : dirty) {
    if (!std::binary_search(added.begin(), added.end(), p)) pages.push_back(p);
  }
  for (int32_t p : deleted) {
    pages.push_back(p);
    pages.push_back(free_space_->PFSPageOf(p));
    pages.push_back(free_space_->EAMPageOf(p));
  }
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  const int32_t total = signature_.TotalPageCount;
  std::erase_if(pages, [total](int32_t p) { return p < 0 || p >= total; });
  return pages;
}

void TQELDiskPageManager::CommitSession(int32_t session) {
  platform::ScopedLock hold(Lock);
  if (!SessionHasChanges(session)) return;
  // Misuse is refused before the file is touched.
  CheckCommitPreconditions(session);
  if (flush_failed_) {
    throw EQELException(
        30379, "Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
        {file_.FileName(), EIO, "an earlier flush failed; reopen the database to commit again"});
  }
  TQELDatabaseLockGuard lock(*this, 20213);
  TQELCommitJournal journal;
  bool frees_pages = false;
  bool flushing = false;
  try {
    // The header as it is on disk, with the file's length made to agree.
    free_space_->Reconcile();
    std::vector<int32_t> dirty, deleted, added;
    CommitPageNumbers(session, dirty, deleted, added);
    frees_pages = !deleted.empty();
    uint8_t header[kSignatureHeaderSize];
    signature_.Serialize(header);
    // A read-only connection's first write below is refused before any byte
    // reaches the file, with the system's reason. A journal written for it
    // could never be rolled back by it (nor by any other read-only one),
    // and would keep every read-only open out until a writer came along.
    if (!read_only_) {
      journal.Write(file_, PageSize(), base_offset_, page_area_offset_, header,
                    JournalPages(session), added, flush_after_commit_);
    }
    signature_.State = kStateCommitting;
    WriteSignatureHeader(true);
    // Freed pages stay inside the file until the commit is durable: the
    // journal then never has to bring cut pages back.
    free_space_->SetDeferShrink(true);
    TQELPageManager::CommitSession(session);
    free_space_->SetDeferShrink(false);
    // The counter may wrap after 2^31 commits; it is compared, never ordered.
    signature_.ChangeCount =
        static_cast<int32_t>(static_cast<uint32_t>(signature_.ChangeCount) + 1u);
    signature_.State = kStateConsistent;
    WriteSignatureHeader(false);
    if (flush_after_commit_) {
      flushing = true;
      file_.FlushFileBuffers();
      journal.Remove(/*flush=*/true);
      flushing = false;
    } else {
      journal.Remove();
    }
  } catch (...) {
    free_space_->SetDeferShrink(false);
    DiscardSharedCache();
    if (flushing) {
      // What the file holds is unknown once a flush failed (the system may
      // have dropped written pages and will not say so again): nothing is
      // written any more through this connection. The journal stays; the
      // next connection to lock the database rolls the commit back.
      flush_failed_ = true;
      ForgetSession(session);
      throw;
    }
    // Undo what reached the file, forget what the cache learned from the
    // commit, then drop the session's changes, giving back the pages it
    // allocated. The commit's own failure is the one reported. If the undo
    // fails too, the journal stays hot and the next open rolls the file
    // back; the session's pages are then only forgotten here.
    bool undone = true;
    try {
      if (journal.Written()) journal.Restore(file_);
      ReadSignatureHeader();
    } catch (...) {
      undone = false;
    }
    try {
      if (undone) {
        RollbackSession(session);
      } else {
        ForgetSession(session);
      }
    } catch (...) {
      ForgetSession(session);
    }
    throw;
  }
  if (frees_pages) {
    // The commit stands whatever happens here: giving back the free tail is
    // housekeeping that any later release or trim repeats, and each of its
    // steps leaves a consistent file, so its failure is not the commit's.
    try {
      free_space_->ShrinkAfterCommit();
    } catch (const EQELException&) {
    } catch (const platform::OsError&) {
    }
  }
}

void TQELDiskPageManager::RecoverHotJournal() {
  if (TQELCommitJournal::RecoverIfHot(file_, read_only_) == TQELCommitJournal::Found::kRolledBack) {
    // Whatever was cached may come from the commit that was undone.
    DiscardSharedCache();
    if (!opened_) rolled_back_at_open_ = true;
  }
}

}  // namespace qel
