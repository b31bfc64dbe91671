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
//
// Prints the result or the engine's message on stdout. Exit status: 0 when
// the operation succeeded, 3 when it failed with an engine exception, 1 on
// any other failure.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/codec/byte_io.h"
#include "engine/codec/qel_exception.h"
#include "engine/storage/disk_page_manager.h"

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
