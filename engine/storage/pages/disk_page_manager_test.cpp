/*
 * Exercises TQELDiskPageManager on real files in a scratch directory. A new file is 380 bytes: the
 * 76-byte signature header at 0, the 280-byte crypto header at 76, the 20-byte lock area at 356
 * and the 4-byte object-id counter at 376. Most tests read or patch these bytes directly to check
 * what create writes and what open refuses. Pairs of managers on one file stand for two
 * connections, so the lock bytes and the header on disk, rather than a stale copy, can be checked.
 * The last tests run in transient handle mode, where the file is held only during an operation or
 * while a lock byte is held.
 */
#include "engine/storage/pages/disk_page_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/codec/byte_io.h"
#include "engine/codec/engine_crc32.h"
#include "engine/codec/qel_exception.h"
#include "engine/storage/pages/pinned_page.h"
#include "testing/engine/storage_test_util.h"
#include "testing/platform/scratch_directory.h"

namespace qel {
namespace {

using testing_util::CaughtFrom;
using testing_util::ReadAll;
using testing_util::WriteAll;

// What OpenDatabaseFile gave back through its in/out and out flags.
struct OpenResult {
  bool multi_user;
  bool needs_repair;
  bool read_only;
};

// Opens with an empty password; the flags start as the caller's wishes and come back as the
// manager set them, so a read-only file shows read_only true and multi_user false.
OpenResult Open(TQELDiskPageManager& manager, const std::string& path, bool multi_user = true,
                bool exclusive = false, bool read_only = false) {
  TQELPassword password;
  OpenResult r{multi_user, false, read_only};
  manager.OpenDatabaseFile(path, password, r.multi_user, exclusive, r.needs_repair, r.read_only);
  return r;
}

class DiskPageManagerTest : public testing::Test {
 protected:
  // Each call replaces any earlier file of the name, and the manager's destructor closes it again.
  void CreateDefault() {
    TQELDiskPageManager manager;
    manager.CreateDatabaseFile(path_, TQELPassword{});
  }

  platform::ScratchDirectory dir_;
  std::string path_ = dir_.File("Ptdata.QEL");
};

TEST_F(DiskPageManagerTest, NewFileIsTheThreeHeaderBlocksAndTheCounter) {
  CreateDefault();
  const auto bytes = ReadAll(path_);
  // 380 = 76 + 280 + 20 + 4: the three header blocks and the counter, with no pages yet.
  ASSERT_EQ(bytes.size(), 380u);
  const uint8_t* p = bytes.data();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 16), "QELV0RNEDATABASE");
  EXPECT_EQ(LoadLE<int16_t>(p + 16), 76);
  EXPECT_EQ(LoadLE<double>(p + 18), 6.04);
  EXPECT_EQ(LoadLE<uint16_t>(p + 26), 4096);
  EXPECT_EQ(LoadLE<uint16_t>(p + 28), 8);
  EXPECT_EQ(LoadLE<int32_t>(p + 30), 0);   // TotalPageCount
  EXPECT_EQ(LoadLE<int32_t>(p + 34), -1);  // LastUsedPageNo
  EXPECT_EQ(LoadLE<int32_t>(p + 38), 0);   // ChangeCount
  EXPECT_EQ(p[42], 2);                     // State
  EXPECT_EQ(p[43], 0);                     // Encrypted
  // CreationID: a version-4 GUID, different for every file made.
  EXPECT_EQ(p[44 + 6] >> 4, 4);
  // Bytes 60 to 75, after the 16-byte CreationID at 44, end the signature header and stay zero.
  for (int i = 60; i < 76; ++i) EXPECT_EQ(p[i], 0) << i;
  // A second create replaces the file; bytes still holds the first one's contents, so the two
  // CreationIDs can be compared.
  CreateDefault();
  const auto again = ReadAll(path_);
  EXPECT_NE(std::vector<uint8_t>(p + 44, p + 60),
            std::vector<uint8_t>(again.begin() + 44, again.begin() + 60));
  EXPECT_EQ(LoadLE<int16_t>(p + 76), 280);  // CryptoHeaderSize
  // Unencrypted, the rest of the crypto header stays zero, since only an encrypted create fills in
  // its cipher and check data.
  for (int i = 78; i < 356; ++i) ASSERT_EQ(p[i], 0) << i;
  EXPECT_EQ(LoadLE<int16_t>(p + 356), 20);  // LockAreaSize
  for (int i = 358; i < 376; ++i) EXPECT_EQ(p[i], 0) << i;
  EXPECT_EQ(LoadLE<int32_t>(p + 376), 0);  // NextObjectID
}

TEST_F(DiskPageManagerTest, CreateWithOtherSizesAndBadArguments) {
  TQELDiskPageManager manager;
  // DataSize is the page less its 40-byte header: 8192 - 40 = 8152.
  manager.CreateDatabaseFile(path_, TQELPassword{}, 16, 8192);
  EXPECT_EQ(manager.PageSize(), 8192);
  EXPECT_EQ(manager.DataSize(), 8152);
  // The manager still holds the file it created, so a second create fails before touching any
  // file.
  EXPECT_EQ(CaughtFrom([&] { manager.CreateDatabaseFile(path_, TQELPassword{}); }).NativeError(),
            10461);
  TQELDiskPageManager other;
  // 0 and 512 are below 1024, 1000 and 4097 are not multiples of 512, and 65024 (127 * 512) is
  // above 32768; each throws before a file is made.
  for (uint16_t size : {0, 512, 1000, 4097, 65024}) {
    EXPECT_EQ(
        CaughtFrom([&] { other.CreateDatabaseFile(dir_.File("x"), {}, 8, size); }).NativeError(),
        30368)
        << size;
  }
  EXPECT_EQ(
      CaughtFrom([&] { other.CreateDatabaseFile(dir_.File("x"), {}, 0, 4096); }).NativeError(),
      30369);
}

TEST_F(DiskPageManagerTest, OpenReadsTheHeaderAndOffsets) {
  CreateDefault();
  TQELDiskPageManager manager;
  const auto r = Open(manager, path_);
  EXPECT_FALSE(r.needs_repair);
  EXPECT_FALSE(r.read_only);
  EXPECT_TRUE(r.multi_user);
  EXPECT_EQ(manager.BaseOffset(), 0);
  EXPECT_EQ(manager.LockAreaOffset(), 356);
  EXPECT_EQ(manager.NextObjectIDOffset(), 376);
  EXPECT_EQ(manager.PageAreaOffset(), 380);
  // Page 3 starts three whole pages into the page area: 380 + 12288 = 12668.
  EXPECT_EQ(manager.PageOffset(3), 380 + 3 * 4096);
  EXPECT_EQ(CaughtFrom([&] { manager.PageOffset(-1); }).Text(), "Invalid PageNo = -1");
  EXPECT_EQ(manager.GetPageCount(), 0);
}

TEST_F(DiskPageManagerTest, ExclusiveOpenTurnsMultiUserOff) {
  CreateDefault();
  TQELDiskPageManager manager;
  const auto r = Open(manager, path_, /*multi_user=*/true, /*exclusive=*/true);
  EXPECT_TRUE(r.multi_user) << "the caller's flag is only changed for read-only files";
  // The exclusive open turns multi-user off in the manager itself.
  EXPECT_FALSE(manager.MultiUser());
  TQELDiskPageManager second;
  // The exclusive share keeps any second open out.
  EXPECT_EQ(CaughtFrom([&] { Open(second, path_); }).NativeError(), 30364);
}

// The parameter is how many junk bytes are put in front of the database.
class SignatureOffsetTest : public DiskPageManagerTest, public testing::WithParamInterface<int> {};

TEST_P(SignatureOffsetTest, OpensWithTheBaseOffsetWhereTheSignatureSits) {
  const int k = GetParam();
  {
    TQELDiskPageManager manager;
    manager.CreateDatabaseFile(path_, TQELPassword{});
    // Two ids are taken, so the counter on disk is 2 before the bytes are shifted.
    manager.GetNextObjectID();
    manager.GetNextObjectID();
  }
  std::vector<uint8_t> bytes(k, 'Q');  // junk that starts like the signature
  const auto db = ReadAll(path_);
  bytes.insert(bytes.end(), db.begin(), db.end());
  WriteAll(path_, bytes);

  TQELDiskPageManager manager;
  // Open searches for the signature and makes the byte where it starts the base of every other
  // offset.
  const auto r = Open(manager, path_);
  EXPECT_FALSE(r.needs_repair);
  EXPECT_EQ(manager.BaseOffset(), k);
  EXPECT_EQ(manager.PageAreaOffset(), k + 380);
  EXPECT_EQ(manager.GetNextObjectID(), 3) << "the counter is read relative to the base";
  // The counter written back sits at base + 376.
  EXPECT_EQ(LoadLE<int32_t>(ReadAll(path_).data() + k + 376), 3);
}

// 9990 puts the signature across the first 10000-byte chunk boundary.
INSTANTIATE_TEST_SUITE_P(Offsets, SignatureOffsetTest,
                         testing::Values(0, 1, 5000, 9983, 9990, 9999, 10000, 25000));

TEST_F(DiskPageManagerTest, FileWithoutSignatureIsRefused) {
  // With no signature anywhere, the signature check runs before the header-field checks, so the
  // error is 10470 rather than 20237, and the message shows the bytes found.
  WriteAll(path_, std::vector<uint8_t>(20000, 'z'));
  TQELDiskPageManager manager;
  const auto e = CaughtFrom([&] { Open(manager, path_); });
  EXPECT_EQ(e.NativeError(), 10470);
  EXPECT_EQ(e.Text(),
            "Invalid file format. Found signature: 'zzzzzzzzzzzzzzzz', expected: "
            "'QELV0RNEDATABASE'");
}

TEST_F(DiskPageManagerTest, StateOneOrOldVersionNeedsRepair) {
  struct Case {
    uint8_t state;
    double version;
    bool needs_repair;
  };
  // State 2 is the consistent state; State 1 sets needs_repair, and so does 2.98, while 2.99 is
  // accepted, so the oldest sound version lies between them.
  for (const Case& c :
       {Case{2, 6.04, false}, Case{1, 6.04, true}, Case{2, 2.98, true}, Case{2, 2.99, false}}) {
    CreateDefault();
    auto bytes = ReadAll(path_);
    bytes[42] = c.state;
    StoreLE<double>(bytes.data() + 18, c.version);
    WriteAll(path_, bytes);
    TQELDiskPageManager manager;
    EXPECT_EQ(Open(manager, path_).needs_repair, c.needs_repair)
        << int(c.state) << " " << c.version;
  }
}

TEST_F(DiskPageManagerTest, DamagedHeaderFieldsAreAnInvalidFormat) {
  // Page size 0 fails the at-least-512 check; lock area size 0 fails the check that the area
  // reaches the database lock byte.
  for (int field : {26, 356}) {  // PageSize, LockAreaSize
    CreateDefault();
    auto bytes = ReadAll(path_);
    StoreLE<int16_t>(bytes.data() + field, 0);
    WriteAll(path_, bytes);
    TQELDiskPageManager manager;
    EXPECT_EQ(CaughtFrom([&] { Open(manager, path_); }).Text(), "Invalid database format") << field;
  }
  CreateDefault();
  auto bytes = ReadAll(path_);
  // The crypto header would then end at 76 + 300 = 376 instead of at the lock area's 356, which
  // open rejects.
  StoreLE<int16_t>(bytes.data() + 76, 300);  // CryptoHeaderSize
  WriteAll(path_, bytes);
  TQELDiskPageManager manager;
  EXPECT_EQ(CaughtFrom([&] { Open(manager, path_); }).NativeError(), 20237);
}

TEST_F(DiskPageManagerTest, ObjectIdsCountUpAndPersist) {
  CreateDefault();
  {
    TQELDiskPageManager manager;
    Open(manager, path_);
    EXPECT_EQ(manager.GetNextObjectID(), 1);
    EXPECT_EQ(manager.GetNextObjectID(), 2);
  }
  TQELDiskPageManager manager;
  Open(manager, path_);
  // A new manager continues from the counter the first one left at 2.
  EXPECT_EQ(manager.GetNextObjectID(), 3);
}

TEST_F(DiskPageManagerTest, ReadOnlyFileGivesIdsWithoutWriting) {
  {
    TQELDiskPageManager manager;
    manager.CreateDatabaseFile(path_, TQELPassword{});
    // 41 ids are taken, so the stored counter is 41.
    for (int i = 0; i < 41; ++i) manager.GetNextObjectID();
  }
  // With the file unwritable, ProbeReadOnly makes open turn read_only on and multi_user off.
  ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
  const auto before = ReadAll(path_);
  for (int round = 0; round < 20; ++round) {
    TQELDiskPageManager manager;
    const auto r = Open(manager, path_);
    ASSERT_TRUE(r.read_only);
    ASSERT_FALSE(r.multi_user);
    // The id comes without writing the counter, so the test only bounds it: above the stored 41
    // and at most 10000 past it.
    const int32_t id = manager.GetNextObjectID();
    EXPECT_GE(id, 42);
    EXPECT_LE(id, 41 + 10000);
  }
  EXPECT_EQ(ReadAll(path_), before);
  chmod(path_.c_str(), 0644);
}

TEST_F(DiskPageManagerTest, PagePartsAndModificationCounts) {
  TQELDiskPageManager manager;
  manager.CreateDatabaseFile(path_, TQELPassword{});
  // Growing by 2 pages makes the file 380 + 2 * 4096 = 8572 bytes.
  manager.GrowFile(2);
  EXPECT_EQ(manager.SignatureHeader().TotalPageCount, 2);
  EXPECT_EQ(manager.File().GetSize(), 380 + 2 * 4096);
  // Four bytes at 4092 end exactly at the page's end; at 4093 they would cross it, so both the
  // read and the write are refused.
  manager.WritePagePart("abcd", 1, 4, 4092);
  char back[4];
  manager.ReadPagePart(back, 1, 4, 4092);
  EXPECT_EQ(std::memcmp(back, "abcd", 4), 0);
  EXPECT_EQ(CaughtFrom([&] { manager.ReadPagePart(back, 1, 4, 4093); }).Text(),
            "Error - invalid page offset = 4093, page size = 4096");
  EXPECT_EQ(CaughtFrom([&] { manager.WritePagePart(back, 1, 4, 4093); }).NativeError(), 10477);
  manager.WriteModificationCount(1, 0x7FFFFFFF);
  EXPECT_EQ(manager.ReadModificationCount(1), 0x7FFFFFFF);
  manager.WriteModificationCount(0, 77);
  EXPECT_EQ(manager.ReadModificationCount(0), 77);
  // A page beyond the end of file cannot be read: it counts as changed.
  EXPECT_EQ(manager.ReadModificationCount(50), 0x7FFFFFFF);
}

TEST_F(DiskPageManagerTest, GrowShrinkAndTruncateFollowThePageCount) {
  TQELDiskPageManager manager;
  manager.CreateDatabaseFile(path_, TQELPassword{});
  // Zero pages is ignored, and the file stays at its 380 header bytes.
  manager.GrowFile(0);
  EXPECT_EQ(manager.File().GetSize(), 380);
  manager.GrowFile(10);
  // A stray byte past the page area (an interrupted earlier grow) must not
  // move where the next pages go.
  manager.File().WriteBuffer("!", 1, manager.File().GetSize(), 1);
  // Grow computes from TotalPageCount, 10 + 2 = 12, not from the file's length of 380 + 40960 + 1,
  // so the file becomes 380 + 49152 = 49532 bytes.
  manager.GrowFile(2);
  EXPECT_EQ(manager.File().GetSize(), 380 + 12 * 4096);
  manager.ShrinkFile(13);  // more than there are: nothing
  EXPECT_EQ(manager.SignatureHeader().TotalPageCount, 12);
  // Shrink writes the header with 10 pages first, then cuts the file to 380 + 10 * 4096.
  manager.ShrinkFile(2);
  EXPECT_EQ(manager.File().GetSize(), 380 + 10 * 4096);
  manager.CloseDatabaseFile();  // the creating handle is exclusive
  TQELDiskPageManager reader;
  // A read-only open neither reconciles nor reclaims, so it sees the header just as the shrink
  // left it.
  Open(reader, path_, true, false, true);
  EXPECT_EQ(reader.SignatureHeader().TotalPageCount, 10) << "shrinking writes the header";
}

// Trimming works from the header and the map on disk, under the database
// lock: pages another connection committed since this one last looked stay.
TEST_F(DiskPageManagerTest, TrimKeepsPagesAnotherConnectionCommitted) {
  CreateDefault();
  TQELDiskPageManager a, b;
  // Two shared connections to one file; a's header copy predates b's commit.
  Open(a, path_, true, false, false);
  Open(b, path_, true, false, false);
  std::vector<int32_t> pages;
  for (int i = 0; i < 12; ++i) {
    // Twelve record pages are added in b's session 3, each marked 0x5A in its first data byte.
    TQELPage* page = b.AddPage(3, kTableRecordPage);
    page->Data()[0] = 0x5A;
    pages.push_back(page->PageNo);
    b.ReleasePage(page);
  }
  b.CommitSession(3);
  // a trims with a stale page count; the trim works from disk, so b's committed pages must remain.
  a.TruncateTrailingFreePages();
  const int32_t total = b.GetPageCount();
  EXPECT_EQ(total, pages.back() + 1);
  EXPECT_EQ(b.File().GetSize(), 380 + int64_t{total} * 4096);
  TQELDiskPageManager c;
  Open(c, path_, true, false, false);
  // A third connection reads the last committed page back with its marker.
  TQELPinnedPage last(c, c.GetPage(4, pages.back(), true, kTableRecordPage));
  EXPECT_EQ(last->Data()[0], 0x5A);
}

TEST_F(DiskPageManagerTest, DatabaseLockNestsAndExcludesAnotherHandle) {
  CreateDefault();
  TQELDiskPageManager a, b;
  Open(a, path_);
  Open(b, path_);
  // Short waits, so b's failing lock attempts end quickly.
  b.SetRetryPolicy({3, 1});
  ASSERT_TRUE(a.LockDatabase());
  ASSERT_TRUE(a.LockDatabase());
  // Two LockDatabase calls on one manager nest rather than block.
  EXPECT_EQ(a.DatabaseLockDepth(), 2);
  // GetPageCount takes the database lock to re-read the header, so b fails with 20236.
  auto e = CaughtFrom([&] { b.GetPageCount(); });
  EXPECT_EQ(e.NativeError(), 20236);
  EXPECT_EQ(e.Text(), "Database is locked");
  a.UnlockDatabase();
  // One unlock leaves depth 1, and the byte is still held.
  EXPECT_FALSE(b.LockDatabase()) << "the outer lock is still held";
  a.UnlockDatabase();
  EXPECT_EQ(b.GetPageCount(), 0);
  // The other fixed bytes.
  ASSERT_TRUE(a.LockTables());
  // b can neither take the tables lock a holds (20210) nor release one it never took (20211).
  EXPECT_EQ(CaughtFrom([&] { b.LockTables(); }).NativeError(), 20210);
  EXPECT_EQ(CaughtFrom([&] { b.UnlockTables(); }).NativeError(), 20211);
  a.UnlockTables();
  ASSERT_TRUE(a.LockNextObjectID());
  // GetNextObjectID needs the counter's lock byte, which a holds.
  EXPECT_EQ(CaughtFrom([&] { b.GetNextObjectID(); }).Text(),
            "Cannot get NextObjectID. File area is Locked.");
  a.UnlockNextObjectID();
  // The counter was never advanced, so b's first id is 1.
  EXPECT_EQ(b.GetNextObjectID(), 1);
}

TEST_F(DiskPageManagerTest, PasswordIsCheckedAtOpenAndTheStoredCipherWins) {
  {
    TQELDiskPageManager manager;
    manager.CreateDatabaseFile(path_, TQELPassword("s3cret", 6));
  }
  const auto bytes = ReadAll(path_);
  // Byte 43 is the Encrypted field, and byte 78 is the crypto header's cipher, right after its
  // 16-bit size at 76.
  EXPECT_EQ(bytes[43], 0xFF);  // Encrypted
  EXPECT_EQ(bytes[78], 6);     // CryptoAlgorithm
  struct Case {
    const char* password;
    uint8_t asked_cipher;
    bool opens;
  };
  // The right password opens whatever cipher is asked; a case change or an empty password fails
  // the CRC check of the decrypted check data.
  for (const Case& c : {Case{"s3cret", 0, true}, Case{"s3cret", 6, true}, Case{"S3CRET", 6, false},
                        Case{"", 6, false}}) {
    TQELDiskPageManager manager;
    TQELPassword password(c.password, c.asked_cipher);
    bool multi_user = false, needs_repair = false, read_only = false;
    if (c.opens) {
      manager.OpenDatabaseFile(path_, password, multi_user, false, needs_repair, read_only);
      EXPECT_TRUE(manager.IsEncrypted());
      // The caller's record is rewritten with the file's cipher, 6, even when 0 was asked.
      EXPECT_EQ(password.CryptoAlgorithm, 6) << c.password;
      EXPECT_EQ(manager.Password().CryptoAlgorithm, 6);
    } else {
      const auto e = CaughtFrom([&] {
        manager.OpenDatabaseFile(path_, password, multi_user, false, needs_repair, read_only);
      });
      EXPECT_EQ(e.NativeError(), 30445) << c.password;
      EXPECT_EQ(e.Text(), "Cannot open database - incorrect password");
      // The message must not contain the password; for the empty one a control byte is searched
      // instead, since find of an empty string matches at position 0.
      EXPECT_EQ(e.Message().find(c.password[0] ? c.password : "\x01"), std::string::npos);
    }
  }
}

TEST_F(DiskPageManagerTest, UnencryptedFileAcceptsAnyPassword) {
  CreateDefault();
  TQELDiskPageManager manager;
  TQELPassword password("whatever", 3);
  bool multi_user = false, needs_repair = false, read_only = false;
  // No password check runs for an unencrypted file, whatever the text and cipher.
  manager.OpenDatabaseFile(path_, password, multi_user, false, needs_repair, read_only);
  EXPECT_FALSE(manager.IsEncrypted());
}

TEST_F(DiskPageManagerTest, ClosedManagerRefusesHeaderWork) {
  TQELDiskPageManager manager;
  EXPECT_EQ(CaughtFrom([&] { manager.ReadSignatureHeader(); }).NativeError(), 10459);
  EXPECT_EQ(CaughtFrom([&] { manager.WriteSignatureHeader(true); }).NativeError(), 10460);
  EXPECT_EQ(CaughtFrom([&] { manager.ReadCryptoHeader(); }).NativeError(), 30436);
  EXPECT_EQ(CaughtFrom([&] { manager.WriteCryptoHeader(); }).NativeError(), 30437);
  EXPECT_EQ(CaughtFrom([&] { manager.ReadLockAreaSize(); }).NativeError(), 30441);
  EXPECT_EQ(CaughtFrom([&] { manager.WriteLockArea(); }).NativeError(), 30443);
  EXPECT_EQ(CaughtFrom([&] { manager.GetNextObjectID(); }).Text(),
            "Error - database file is not opened.");
}

TEST_F(DiskPageManagerTest, ShortWriteOfTheSignatureHeaderFailsTheCreate) {
  // The first write (the signature header) moves only 40 of its 76 bytes.
  testing_util::FaultyOpener opener({}, [](platform::FaultyFileHandle& handle) {
    handle.ShortCall(platform::FileOperation::Write, 1, 40);
  });
  TQELDiskPageManager manager;
  const auto e = CaughtFrom([&] { manager.CreateDatabaseFile(path_, TQELPassword{}); });
  // The short write makes the create raise, carrying the write error's text.
  EXPECT_EQ(e.NativeError(), 10462);
  EXPECT_NE(e.Text().find("Cannot Write to file"), std::string::npos);
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// Designers keep files open only while they work on them.
class TransientHandleModeTest : public DiskPageManagerTest {
 protected:
  // The mode is set on the class, not on a manager, so TearDown switches it back off for the tests
  // that follow.
  void SetUp() override { TQELDatabaseFile::SetTransientHandleMode(true); }
  void TearDown() override { TQELDatabaseFile::SetTransientHandleMode(false); }
};

TEST_F(TransientHandleModeTest, HandleIsClosedBetweenOperations) {
  TQELDiskPageManager manager;
  manager.CreateDatabaseFile(path_, TQELPassword{});
  // The creating handle is exclusive, yet another exclusive open succeeds:
  // nothing holds the file between operations.
  TQELDatabaseFile other;
  other.OpenFile(path_, TQELDatabaseFile::kAccessReadWrite, TQELDatabaseFile::kShareExclusive);
  // BeginAccess makes other actually hold the file, so the manager's next operation cannot open
  // it.
  other.BeginAccess();
  EXPECT_THROW(manager.GetNextObjectID(), EQELException) << "now the file is held";
  other.EndAccess();
  // Once other lets go, the manager opens the file again and takes the first id.
  EXPECT_EQ(manager.GetNextObjectID(), 1);
  other.CloseFile();
}

TEST_F(TransientHandleModeTest, HeaderWriteRefusesAFileChangedByAnotherProgram) {
  TQELDiskPageManager manager;
  manager.CreateDatabaseFile(path_, TQELPassword{});
  // The header on disk still matches the manager's copy, so the checked write succeeds.
  manager.WriteSignatureHeader(true);  // unchanged on disk: fine
  auto bytes = ReadAll(path_);
  StoreLE<int32_t>(bytes.data() + 38, 5);  // ChangeCount
  bytes[42] = 1;                           // State: another program is committing
  WriteAll(path_, bytes);
  // ChangeCount and State on disk no longer match the copy, so the checked write refuses with
  // 20196.
  const auto e = CaughtFrom([&] { manager.WriteSignatureHeader(true); });
  EXPECT_EQ(e.NativeError(), 20196);
  EXPECT_EQ(e.Text(), "Cannot write changes. Database file was modified by external application");
  manager.WriteSignatureHeader(false);  // without the check it writes
  // The manager's own copy, with State 2, overwrote the patched byte.
  EXPECT_EQ(ReadAll(path_)[42], 2);
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// A lock byte belongs to the handle that took it: while the lock lives the
// handle stays open, so the lock really excludes others, and it goes back
// when the lock is released.
TEST_F(TransientHandleModeTest, HeldLockKeepsItsHandleOpen) {
  CreateDefault();
  TQELDiskPageManager holder;
  TQELDiskPageManager other;
  Open(holder, path_);
  Open(other, path_);
  other.SetRetryPolicy({3, 1});
  ASSERT_TRUE(holder.LockDatabase());
  // The held lock keeps holder's handle open, so other's attempts fail after its short retries.
  EXPECT_FALSE(other.LockDatabase()) << "the lock was dropped with its handle";
  holder.UnlockDatabase();
  ASSERT_TRUE(other.LockDatabase());
  other.UnlockDatabase();
  // With no lock left, nothing holds the file between operations.
  TQELDatabaseFile exclusive;
  // An exclusive open succeeds here because neither manager holds the file any more.
  exclusive.OpenFile(path_, TQELDatabaseFile::kAccessReadWrite, TQELDatabaseFile::kShareExclusive);
  exclusive.BeginAccess();
  exclusive.EndAccess();
  exclusive.CloseFile();
}

}  // namespace
}  // namespace qel
