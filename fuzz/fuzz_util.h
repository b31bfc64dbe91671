// Helpers shared by the fuzz targets: a stop that the fuzzer reports as a
// crash, whole-file reads and writes for the targets that need real files
// (in a platform::ScratchDirectory of the test-support library), and a reader
// that walks the pages of an opened database.
//
// A target calls FuzzCheck for every property it asserts: the fuzzer keeps
// the input that broke it, as it does for a sanitizer report.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <fstream>
#include <string>
#include <vector>

#include "engine/codec/byte_io.h"
#include "engine/codec/qel_exception.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "engine/storage/pages/page.h"
#include "engine/storage/pages/page_header.h"

namespace qel::fuzz {

// Aborts with a message: the fuzzer records the input as a crash.
inline void FuzzCheck(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline void WriteFileBytes(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  FuzzCheck(out.good(), "cannot write a scratch file");
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Reads what a reader of the file reads: every page header, whether the
// free map has the page in use, and the page itself through the cache, for
// the first `max_pages` pages the header announces. Each page's failure is
// its own: a damaged page must not keep the next ones from being tried.
inline void ReadEveryPage(TQELDiskPageManager& manager, int32_t max_pages) {
  const int32_t count = std::min(manager.GetPageCount(), max_pages);
  for (int32_t p = 0; p < count; ++p) {
    try {
      uint8_t header[PageHeaderLayout::kSize];
      manager.ReadPagePart(header, p, PageHeaderLayout::kSize, 0);
    } catch (const EQELException&) {
    }
    try {
      manager.FreeSpace().IsPageUsed(p);
    } catch (const EQELException&) {
    }
    if (manager.FreeSpace().IsMapPage(p)) continue;
    try {
      TQELPage* page = manager.GetPage(1, p, true, kAnyPageType);
      // Touch the whole buffer, so that a page shorter than its size shows.
      uint32_t sum = 0;
      for (int32_t i = 0; i < page->PageSize(); ++i) sum += page->Buffer()[i];
      (void)sum;
      manager.ReleasePage(page);
    } catch (const EQELException&) {
    }
  }
}

}  // namespace qel::fuzz
