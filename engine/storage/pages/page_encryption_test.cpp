// Page data of a password-protected database: enciphered on its way to the
// file, deciphered and checked on its way back; map pages and direct-file
// pages stay plain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/codec/byte_io.h"
#include "engine/codec/engine_crc32.h"
#include "engine/codec/qel_exception.h"
#include "engine/storage/pages/direct_internal_file.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "engine/storage/pages/system_directory.h"
#include "testing/engine/storage_test_util.h"
#include "testing/platform/scratch_directory.h"

namespace qel {
namespace {

using testing_util::CaughtFrom;
using testing_util::ReadAll;
using testing_util::WriteAll;

// Plain byte search over the whole file image, so it finds the text wherever it sits, in any page
// or between pages.
bool Contains(const std::vector<uint8_t>& haystack, const std::string& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

// Recognisable marker text; if it ever shows up unchanged in the file, page data reached the file
// without being enciphered.
const std::string kMarker = "Lastname=Okonkwo-Marchetti;PHN=9876543210";

class PageEncryptionTest : public testing::Test {
 protected:
  // A store with two pages holding the same marker text, committed.
  void CreateStore(const TQELPassword& password) {
    TQELDiskPageManager manager;
    manager.CreateDatabaseFile(path_, password);
    TQELSystemDirectory directory(manager);
    directory.Create();
    directory.Save();
    manager.CommitSession(kSystemSessionID);
    // Both pages get identical data, which the first test needs in order to compare their
    // enciphered forms.
    for (int i = 0; i < 2; ++i) {
      TQELPage* page = manager.AddPage(1, kTableRecordPage);
      // The marker goes at the start of the data area, which begins 40 bytes into each page, after
      // the page header.
      std::memcpy(page->Data(), kMarker.data(), kMarker.size());
      pages_.push_back(page->PageNo);
      manager.ReleasePage(page);
    }
    manager.CommitSession(1);
  }

  void Open(TQELDiskPageManager& manager, TQELPassword password) {
    // Plain locals handed to OpenDatabaseFile; no test reads them after the call.
    bool multi_user = false, needs_repair = false, read_only = false;
    manager.OpenDatabaseFile(path_, password, multi_user, false, needs_repair, read_only);
  }

  std::vector<uint8_t> PageBytes(const std::vector<uint8_t>& file, int32_t page_no) {
    // Page N of the file starts at byte 380 + N * 4096. For page 2 that is byte 8572, and the page
    // runs to byte 12667; the cast to int64_t keeps large page numbers from overflowing.
    const auto start = file.begin() + 380 + int64_t{page_no} * 4096;
    return {start, start + 4096};
  }

  platform::ScratchDirectory dir_;
  // This initialiser relies on dir_ being declared above it, so that the directory exists before
  // File is called.
  std::string path_ = dir_.File("secret.QEL");
  std::vector<int32_t> pages_;
};

TEST_F(PageEncryptionTest, FileHoldsNoPlainTextAndReadsBack) {
  CreateStore(TQELPassword("correct horse", 6));
  const auto file = ReadAll(path_);
  EXPECT_FALSE(Contains(file, kMarker)) << "plain text reached the file";
  const auto a = PageBytes(file, pages_[0]);
  const auto b = PageBytes(file, pages_[1]);
  // Header byte 20 is CryptoAlgorithm, so it must hold the 6 passed with the password.
  EXPECT_EQ(a[20], 6) << "page header names its cipher";
  EXPECT_NE(LoadLE<uint32_t>(a.data() + 14), 0u) << "DataCRC is set";
  // Byte 40 onward is the data area. Equal plain data must give equal bytes in the file.
  EXPECT_TRUE(std::equal(a.begin() + 40, a.end(), b.begin() + 40))
      << "identical plain data enciphers identically";

  TQELDiskPageManager manager;
  // The password is given with 0 here, yet the page reads back. The open therefore uses the value
  // stored in the file, not the one passed in.
  Open(manager, TQELPassword("correct horse", 0));  // the stored cipher wins
  TQELPage* page = manager.GetPage(1, pages_[0], true, kTableRecordPage);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(page->Data()), kMarker.size()), kMarker);
  manager.ReleasePage(page);
  // New pages are still written with the stored cipher.
  page = manager.AddPage(1, kTableRecordPage);
  const int32_t added = page->PageNo;
  manager.ReleasePage(page);
  manager.CommitSession(1);
  // A page added after reopening must also carry 6 in header byte 20.
  EXPECT_EQ(PageBytes(ReadAll(path_), added)[20], 6);
}

TEST_F(PageEncryptionTest, WrongPasswordIsRefusedAtOpen) {
  CreateStore(TQELPassword("correct horse", 6));
  TQELDiskPageManager manager;
  // A wrong password fails when the file is opened, with 30445, before any page is read.
  EXPECT_EQ(CaughtFrom([&] { Open(manager, TQELPassword("battery staple", 6)); }).NativeError(),
            30445);
}

TEST_F(PageEncryptionTest, DamagedPageFailsItsCrcCheck) {
  CreateStore(TQELPassword("pw", 1));
  auto file = ReadAll(path_);
  // Flips one bit at byte 100 of the second page's data area: offset 40 skips the header.
  file[380 + int64_t{pages_[1]} * 4096 + 40 + 100] ^= 0x01;
  WriteAll(path_, file);
  TQELDiskPageManager manager;
  Open(manager, TQELPassword("pw", 1));
  // The undamaged first page must still read, so the check is made per page rather than for the
  // whole file.
  TQELPage* fine = manager.GetPage(1, pages_[0], true, kAnyPageType);
  manager.ReleasePage(fine);
  const auto e = CaughtFrom([&] { manager.GetPage(1, pages_[1], true, kAnyPageType); });
  // 30446 is one of the codes IsPageDamageError reports as page damage.
  EXPECT_EQ(e.NativeError(), 30446);
  EXPECT_EQ(e.Text(), "Decrypt page error. Check CRC failed. PageNo: " + std::to_string(pages_[1]));
}

TEST_F(PageEncryptionTest, MapAndDirectFilePagesStayPlain) {
  CreateStore(TQELPassword("pw", 4));
  int32_t direct_start = -1;
  {
    TQELDiskPageManager manager;
    Open(manager, TQELPassword("pw", 4));
    // A direct-access file made with the active-session-list page type, with 64 passed to Create;
    // its first page is the one checked below.
    TQELInternalDBDirectAccessFile direct(manager, kActiveSessionListPage);
    direct.Create(64);
    direct_start = direct.StartPageNo();
    manager.CommitSession(kSystemSessionID);
    direct.DirectWriteBuffer(kMarker.data(), static_cast<int32_t>(kMarker.size()), 0);
  }
  const auto file = ReadAll(path_);
  // Byte 420 is byte 40 of page 0, the first byte of its data area; its low three bits must be set
  // as plain bytes.
  EXPECT_EQ(file[420] & 0x07, 0x07) << "PFS bits readable as plain bytes";
  // Page 1 starts at 380 + 4096; its PageType field at header offset 8 must read as an EAM page.
  EXPECT_EQ(LoadLE<uint16_t>(file.data() + 380 + 4096 + 8), kEAMPage);
  EXPECT_EQ(file[380 + 4096 + 40] & 3, 1) << "EAM codes readable as plain bytes";
  const auto direct_page = PageBytes(file, direct_start);
  // Text written through the direct file must appear unchanged at byte 50 of its first page.
  EXPECT_EQ(std::string(direct_page.begin() + 50, direct_page.begin() + 50 + kMarker.size()),
            kMarker);
}

TEST_F(PageEncryptionTest, EmptyPasswordMeansPlainPages) {
  CreateStore(TQELPassword("", 5));
  const auto file = ReadAll(path_);
  // File byte 43 must be 0 when the password is empty, even though 5 was passed as the cipher.
  EXPECT_EQ(file[43], 0) << "not encrypted";
  EXPECT_TRUE(Contains(file, kMarker));
  const auto page = PageBytes(file, pages_[0]);
  // No cipher; the CRC is of the data as it stands, checked at every read
  // as in an encrypted file.
  EXPECT_EQ(LoadLE<uint32_t>(page.data() + 14), EngineCrc32(page.data() + 40, page.size() - 40));
  EXPECT_EQ(page[20], 0);
}

TEST_F(PageEncryptionTest, StoredCipherOutsideTheTableIsAnInvalidFormat) {
  CreateStore(TQELPassword("pw", 2));
  auto file = ReadAll(path_);
  file[78] = 9;  // CryptoAlgorithm
  WriteAll(path_, file);
  TQELDiskPageManager manager;
  const auto e = CaughtFrom([&] { Open(manager, TQELPassword("pw", 2)); });
  // 20237 "Invalid database format" is raised at open, before any page is read.
  EXPECT_EQ(e.NativeError(), 20237);
  EXPECT_EQ(e.Text(), "Invalid database format");
}

}  // namespace
}  // namespace qel
