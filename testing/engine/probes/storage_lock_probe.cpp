// A second process for the locking tests.
//
//   storage_lock_probe FILE page-count ATTEMPTS
//       opens FILE multi-user and asks for its page count, waiting at most
//       ATTEMPTS x 20 ms for the database lock byte
//   storage_lock_probe FILE object-id ATTEMPTS
//       the same for the object-id counter
//   storage_lock_probe FILE alloc COUNT
//       adds COUNT pages, one commit each, each page's data starting with
//       its own number; prints the numbers
//   storage_lock_probe FILE rewrite PAGE VALUE
//       writes VALUE into the first data bytes of PAGE and commits
//   storage_lock_probe FILE churn SEED
//       commits forever (until killed): each commit frees some pages of the
//       list kept on page 3, adds a few, and rewrites every listed page and
//       page 3 with the commit's counter (see ChurnCommit)
//   storage_lock_probe FILE shrink-churn SEED
//       commits forever (until killed) on the list file whose start page
//       page 3 keeps: each commit adds hundreds to thousands of pages, frees
//       the highest-numbered listed pages or frees random ones, so that the
//       file's end moves back and forth across the second PFS page (see
//       ShrinkChurnCommit)
//   storage_lock_probe FILE worker ROOT SEED
//       one of several processes sharing the file, in session ROOT: each
//       transaction (forever, until killed) frees some of the pages listed
//       on page ROOT, adds a few, rewrites the list, then commits or rolls
//       back (see WorkerTransaction)
//
// Prints the result or the engine's message on stdout. Exit status: 0 when
// the operation succeeded, 3 when it failed with an engine exception, 1 on
// any other failure.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/codec/byte_io.h"
#include "engine/codec/qel_exception.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "engine/storage/pages/transacted_internal_file.h"

namespace {

// Page 3 holds i32 counter, i32 n, then n page numbers; every listed page
// holds the counter and its own number in its first 8 data bytes.
constexpr int32_t kRootPage = 3;
constexpr size_t kMaxListed = 48;

void ChurnCommit(qel::TQELDiskPageManager& manager, std::mt19937& random) {
  qel::TQELPage* root = manager.GetPage(1, kRootPage, true, qel::kTableRecordPage);
  const int32_t counter = qel::LoadLE<int32_t>(root->Data()) + 1;
  const int32_t n = qel::LoadLE<int32_t>(root->Data() + 4);
  std::vector<int32_t> listed;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t p = qel::LoadLE<int32_t>(root->Data() + 8 + 4 * i);
    if (random() % 4 == 0) {
      manager.RemovePage(1, p);
    } else {
      listed.push_back(p);
    }
  }
  for (uint32_t k = 1 + random() % 6; k > 0 && listed.size() < kMaxListed; --k) {
    qel::TQELPage* page = manager.AddPage(1, qel::kTableRecordPage);
    listed.push_back(page->PageNo);
    manager.ReleasePage(page);
  }
  for (int32_t p : listed) {
    qel::TQELPage* page = manager.GetPage(1, p, true, qel::kTableRecordPage);
    qel::StoreLE<int32_t>(page->Data(), counter);
    qel::StoreLE<int32_t>(page->Data() + 4, p);
    page->Dirty = true;
    manager.ReleasePage(page);
  }
  qel::StoreLE<int32_t>(root->Data(), counter);
  qel::StoreLE<int32_t>(root->Data() + 4, static_cast<int32_t>(listed.size()));
  for (size_t i = 0; i < listed.size(); ++i) {
    qel::StoreLE<int32_t>(root->Data() + 8 + 4 * i, listed[i]);
  }
  root->Dirty = true;
  manager.ReleasePage(root);
  manager.CommitSession(1);
}

// shrink-churn. Page 3 holds i32 counter and i32 start page of the list
// file; the list file holds (i32 page, i32 tag) pairs; every listed page
// holds its tag and its own number in its first 8 data bytes, the tag being
// the counter of the commit that added it. Only new pages are written, so a
// commit that frees thousands of pages touches little but the map.
constexpr size_t kMaxOwned = 9000;
constexpr size_t kMinBatch = 200;
constexpr size_t kMaxBatch = 3000;

struct OwnedPage {
  int32_t page_no;
  int32_t tag;
};

void ShrinkChurnCommit(qel::TQELDiskPageManager& manager, std::mt19937& random) {
  qel::TQELPage* root = manager.GetPage(1, kRootPage, true, qel::kTableRecordPage);
  const int32_t counter = qel::LoadLE<int32_t>(root->Data()) + 1;
  qel::TQELInternalDBTransactedAccessFile list(manager, qel::kTableMetaDataPage);
  list.Open(qel::LoadLE<int32_t>(root->Data() + 4));
  std::vector<uint8_t> bytes(static_cast<size_t>(list.GetSize(1).UncompressedSize));
  list.ReadFile(1, bytes.data(), static_cast<int32_t>(bytes.size()));
  std::vector<OwnedPage> owned(bytes.size() / 8);
  for (size_t i = 0; i < owned.size(); ++i) {
    owned[i] = {qel::LoadLE<int32_t>(&bytes[8 * i]), qel::LoadLE<int32_t>(&bytes[8 * i + 4])};
  }

  // Past the second PFS page the churn mostly frees, below it mostly adds:
  // the file's end keeps crossing the map pages there.
  const bool past_second_map = manager.GetPageCount() > manager.FreeSpace().PFSInterval() + 2;
  const uint32_t pick = random() % 100;
  enum { kAdd, kFreeHighest, kFreeRandom } action;
  if (past_second_map) {
    action = pick < 60 ? kFreeHighest : pick < 80 ? kFreeRandom : kAdd;
  } else {
    action = pick < 75 ? kAdd : pick < 90 ? kFreeRandom : kFreeHighest;
  }
  if (action == kAdd && owned.size() + kMinBatch > kMaxOwned) action = kFreeHighest;
  if (action != kAdd && owned.empty()) action = kAdd;

  if (action == kAdd) {
    const size_t batch =
        std::min(kMinBatch + random() % (kMaxBatch - kMinBatch + 1), kMaxOwned - owned.size());
    for (size_t k = 0; k < batch; ++k) {
      qel::TQELPage* page = manager.AddPage(1, qel::kTableRecordPage);
      qel::StoreLE<int32_t>(page->Data(), counter);
      qel::StoreLE<int32_t>(page->Data() + 4, page->PageNo);
      owned.push_back({page->PageNo, counter});
      manager.ReleasePage(page);
    }
  } else if (action == kFreeHighest) {
    // 40 to 90 % of the pages, from the highest number down.
    std::sort(owned.begin(), owned.end(),
              [](const OwnedPage& a, const OwnedPage& b) { return a.page_no < b.page_no; });
    const size_t share = owned.size() * (40 + random() % 51) / 100;
    for (size_t k = 0; k < share; ++k) {
      manager.RemovePage(1, owned.back().page_no);
      owned.pop_back();
    }
  } else {
    std::vector<OwnedPage> kept;
    for (const OwnedPage& page : owned) {
      if (random() % 4 == 0) {
        manager.RemovePage(1, page.page_no);
      } else {
        kept.push_back(page);
      }
    }
    owned.swap(kept);
  }

  bytes.assign(owned.size() * 8, 0);
  for (size_t i = 0; i < owned.size(); ++i) {
    qel::StoreLE<int32_t>(&bytes[8 * i], owned[i].page_no);
    qel::StoreLE<int32_t>(&bytes[8 * i + 4], owned[i].tag);
  }
  list.WriteFile(1, bytes.data(), static_cast<int32_t>(bytes.size()), 0, 0);
  qel::StoreLE<int32_t>(root->Data(), counter);
  qel::StoreLE<int32_t>(root->Data() + 4, list.StartPageNo());
  root->Dirty = true;
  manager.ReleasePage(root);
  manager.CommitSession(1);
}

// worker. Page ROOT holds i32 counter, i32 n, then n page numbers, as many
// as fit; every listed page holds ROOT, its own number and the counter of
// the commit that added it in its first 12 data bytes. Each worker has a
// session of its own: its session id is ROOT.
void WorkerTransaction(qel::TQELDiskPageManager& manager, int32_t root_page, std::mt19937& random) {
  const int32_t session = root_page;
  const size_t max_listed = static_cast<size_t>(manager.DataSize() - 8) / 4;
  qel::TQELPage* root = manager.GetPage(session, root_page, true, qel::kTableRecordPage);
  const int32_t counter = qel::LoadLE<int32_t>(root->Data()) + 1;
  const int32_t n = qel::LoadLE<int32_t>(root->Data() + 4);
  std::vector<int32_t> listed;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t p = qel::LoadLE<int32_t>(root->Data() + 8 + 4 * i);
    if (random() % 5 == 0) {
      manager.RemovePage(session, p);
    } else {
      listed.push_back(p);
    }
  }
  for (uint32_t k = 1 + random() % 6; k > 0 && listed.size() < max_listed; --k) {
    qel::TQELPage* page = manager.AddPage(session, qel::kTableRecordPage);
    qel::StoreLE<int32_t>(page->Data(), root_page);
    qel::StoreLE<int32_t>(page->Data() + 4, page->PageNo);
    qel::StoreLE<int32_t>(page->Data() + 8, counter);
    listed.push_back(page->PageNo);
    manager.ReleasePage(page);
  }
  qel::StoreLE<int32_t>(root->Data(), counter);
  qel::StoreLE<int32_t>(root->Data() + 4, static_cast<int32_t>(listed.size()));
  for (size_t i = 0; i < listed.size(); ++i) {
    qel::StoreLE<int32_t>(root->Data() + 8 + 4 * i, listed[i]);
  }
  root->Dirty = true;
  manager.ReleasePage(root);
  if (random() % 10 < 7) {
    manager.CommitSession(session);
  } else {
    manager.RollbackSession(session);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: storage_lock_probe FILE OPERATION ARGUMENTS\n");
    return 1;
  }
  const std::string operation = argv[2];
  try {
    qel::TQELDiskPageManager manager;
    const bool waits_briefly = operation == "page-count" || operation == "object-id";
    if (waits_briefly) manager.SetRetryPolicy({std::atoi(argv[3]), 20});
    qel::TQELPassword password;
    bool multi_user = true;
    bool needs_repair = false;
    bool read_only = false;
    manager.OpenDatabaseFile(argv[1], password, multi_user, false, needs_repair, read_only);
    if (operation == "page-count") {
      std::printf("%d\n", manager.GetPageCount());
    } else if (operation == "object-id") {
      std::printf("%d\n", manager.GetNextObjectID());
    } else if (operation == "alloc") {
      const int count = std::atoi(argv[3]);
      for (int i = 0; i < count; ++i) {
        qel::TQELPage* page = manager.AddPage(1, qel::kTableRecordPage);
        qel::StoreLE<int32_t>(page->Data(), page->PageNo);
        std::printf("%d ", page->PageNo);
        manager.ReleasePage(page);
        manager.CommitSession(1);
      }
      std::printf("\n");
    } else if (operation == "churn") {
      std::mt19937 random(static_cast<uint32_t>(std::atoi(argv[3])));
      for (;;) ChurnCommit(manager, random);
    } else if (operation == "shrink-churn") {
      std::mt19937 random(static_cast<uint32_t>(std::atoi(argv[3])));
      for (;;) ShrinkChurnCommit(manager, random);
    } else if (operation == "worker" && argc == 5) {
      const int32_t root_page = std::atoi(argv[3]);
      std::mt19937 random(static_cast<uint32_t>(std::atoi(argv[4])));
      for (;;) WorkerTransaction(manager, root_page, random);
    } else if (operation == "rewrite" && argc == 5) {
      qel::TQELPage* page = manager.GetPage(1, std::atoi(argv[3]), true, qel::kAnyPageType);
      qel::StoreLE<int32_t>(page->Data(), std::atoi(argv[4]));
      page->Dirty = true;
      manager.ReleasePage(page);
      manager.CommitSession(1);
    } else {
      return 1;
    }
    return 0;
  } catch (const qel::EQELException& e) {
    std::printf("%s\n", e.what());
    return 3;
  } catch (const std::exception& e) {
    std::printf("%s\n", e.what());
    return 1;
  }
}
