// A damaged record, index or BLOB page, in a plain and in an encrypted
// database file, makes every statement that reaches it fail with the error
// that names the page's problem, never give fewer or other rows; and the
// integrity check reports the same problem, BLOB values included.
//
// One table of damage kinds (a changed data byte, a wrong page type, a
// record page of another table, a page image copied to another place, a
// BLOB page of another value) times the statements that reach the damaged
// pages (scans, index look-ups, ORDER BY, UPDATE, DELETE, BLOB reads). Each
// damage is applied to every page of its kind in a copy of one database,
// with the database closed, so that whichever of them a statement meets
// first, it meets a damaged one.
#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "engine/api/qel_database.h"
#include "engine/codec/byte_io.h"
#include "engine/codec/engine_crc32.h"
#include "engine/codec/page_cipher.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/tables/session_context.h"
#include "engine/sql/sql_expression_compiler.h"
#include "engine/sql/sql_processor.h"
#include "engine/storage/pages/page_header.h"
#include "engine/storage/tables/database_checker.h"
#include "engine/storage/tables/disk_database_data.h"
#include "testing/engine/result_rows.h"
#include "testing/engine/sql_cases.h"
#include "testing/platform/scratch_directory.h"

namespace qel {
namespace {

// Where page 0 starts in a database file of this version: the signature
// header, the crypto header, the lock area and the object id.
constexpr int64_t kPageAreaOffset = 76 + 280 + 20 + 4;
constexpr int64_t kPageSize = kDefaultPageSize;
constexpr char kPassword[] = "damage";
constexpr uint8_t kCipher = 1;  // Rijndael_128

enum class Kind { kRecord, kIndex, kBlob };
enum class Damage { kDataByte, kPageType, kOwner, kMovedImage, kBlobMark };

const char* KindName(Kind k) {
  return k == Kind::kRecord ? "record" : k == Kind::kIndex ? "index" : "BLOB";
}

uint16_t TypeOf(Kind k) {
  return k == Kind::kRecord ? kTableRecordPage
         : k == Kind::kIndex ? kTableIndexPage
                             : kTableBlobPage;
}

struct DamageCase {
  const char* name;
  Kind kind;
  Damage damage;
  // The error's code and its message as a pattern (page numbers vary with
  // the page met first); the plain and the encrypted file may differ.
  int32_t plain_code;
  const char* plain_message;
  int32_t encrypted_code;
  const char* encrypted_message;
};

constexpr char kPlainCrc[] = R"(Page data error\. Check CRC failed\. PageNo: \d+)";
constexpr char kDecryptCrc[] = R"(Decrypt page error\. Check CRC failed\. PageNo: \d+)";
constexpr char kMoved[] = R"(Page \d+ holds the image of page \d+\. Possible data corruption)";

const DamageCase kDamageCases[] = {
    {"record data byte", Kind::kRecord, Damage::kDataByte, 20151, kPlainCrc, 30446, kDecryptCrc},
    {"record page type", Kind::kRecord, Damage::kPageType, 20153,
     R"(Invalid page type\. Possible data corruption\. Expecting type 10, but found 1)", 20153,
     R"(Invalid page type\. Possible data corruption\. Expecting type 10, but found 1)"},
    {"record owner", Kind::kRecord, Damage::kOwner, 20154,
     R"(Record page \d+ belongs to table id 4660, not to table id \d+\. Possible data corruption)",
     20154,
     R"(Record page \d+ belongs to table id 4660, not to table id \d+\. Possible data corruption)"},
    {"record image moved", Kind::kRecord, Damage::kMovedImage, 20178, kMoved, 20178, kMoved},
    {"index data byte", Kind::kIndex, Damage::kDataByte, 20151, kPlainCrc, 30446, kDecryptCrc},
    {"index page type", Kind::kIndex, Damage::kPageType, 20153,
     R"(Invalid page type\. Possible data corruption\. Expecting type 12, but found 1)", 20153,
     R"(Invalid page type\. Possible data corruption\. Expecting type 12, but found 1)"},
    {"index image moved", Kind::kIndex, Damage::kMovedImage, 20178, kMoved, 20178, kMoved},
    {"BLOB data byte", Kind::kBlob, Damage::kDataByte, 20151, kPlainCrc, 30446, kDecryptCrc},
    {"BLOB page type", Kind::kBlob, Damage::kPageType, 20153,
     R"(Invalid page type\. Possible data corruption\. Expecting type 11, but found 1)", 20153,
     R"(Invalid page type\. Possible data corruption\. Expecting type 11, but found 1)"},
    {"BLOB image moved", Kind::kBlob, Damage::kMovedImage, 20178, kMoved, 20178, kMoved},
    {"BLOB of another value", Kind::kBlob, Damage::kBlobMark, 20163,
     R"(BLOB page \d+ holds part \d+ of the value at page 4660, expecting part \d+ of the value )"
     R"(at page \d+\. Possible data corruption)",
     20163,
     R"(BLOB page \d+ holds part \d+ of the value at page 4660, expecting part \d+ of the value )"
     R"(at page \d+\. Possible data corruption)"},
};

// The statements that reach pages of each kind. Row 599 is the last one
// inserted (on the last record page) and holds the only large BLOB value.
std::vector<std::string> StatementsFor(Kind kind) {
  switch (kind) {
    case Kind::kRecord:
      return {"SELECT * FROM t", "SELECT id, s FROM t WHERE id = 599",
              "SELECT COUNT(*) FROM t WHERE s LIKE 'row%'", "SELECT s FROM t ORDER BY s DESC",
              "UPDATE t SET s = 'changed' WHERE id = 599", "DELETE FROM t WHERE id = 599"};
    case Kind::kIndex:
      return {"SELECT * FROM t", "SELECT id, s FROM t WHERE id = 599",
              "SELECT id FROM t ORDER BY id", "UPDATE t SET s = 'changed' WHERE id = 599",
              "DELETE FROM t WHERE id = 599", "INSERT INTO t (id, s) VALUES (1000, 'new')"};
    case Kind::kBlob:
      return {"SELECT * FROM t", "SELECT b FROM t WHERE id = 599", "SELECT m FROM t WHERE id = 100",
              "UPDATE t SET b = NULL WHERE id = 599", "DELETE FROM t WHERE id = 599"};
  }
  return {};
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good());
}

class DamagedPagesTest : public testing::TestWithParam<bool> {
 protected:
  DamagedPagesTest() { InstallSqlExpressions(); }

  bool Encrypted() const { return GetParam(); }

  // The database every case damages a copy of: table t with a primary
  // key, short strings, small BLOB values on every 50th row, a compressed
  // memo on every 10th and one large BLOB value on the last row.
  void SetUp() override {
    TQELDiskDatabaseOptions options;
    if (Encrypted()) options.Password = TQELPassword(kPassword, kCipher);
    TQELDiskDatabaseData::CreateDatabase(original_, options);
    std::string script =
        "CREATE TABLE t (id INTEGER NOT NULL, s VARCHAR(40), b BLOB, m MEMO "
        "BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 6, PRIMARY KEY (id));\n"
        "INSERT INTO t VALUES ";
    for (int i = 0; i < 600; ++i) {
      if (i > 0) script += ", ";
      std::string blob = "NULL";
      if (i == 599) {
        blob = "MIMETOBIN('" + std::string(12000, 'L') + "')";
      } else if (i % 50 == 0) {
        blob = "MIMETOBIN('c21hbGwgdmFsdWUg" + std::string(i % 3 == 0 ? "YQ==" : "Yg==") + "')";
      }
      const std::string memo =
          i % 10 == 0 ? "'memo text of row " + std::to_string(i) + std::string(200, 'm') + "'"
                      : "NULL";
      script += "(" + std::to_string(i) + ", 'row " + std::to_string(i) + "', " + blob + ", " +
                memo + ")";
    }
    TQELDatabase database;
    Connect(database, original_);
    {
      TQELSQLProcessor processor("DamageDb");
      test::RunSql(processor, script);
    }
    database.Close();
    bytes_ = ReadAll(original_);
    // Every kind must have pages to damage, more than one for the moves.
    for (Kind k : {Kind::kRecord, Kind::kIndex, Kind::kBlob}) {
      ASSERT_GE(PagesOf(k).size(), 2u) << KindName(k);
    }
  }

  void Connect(TQELDatabase& database, const std::string& path) {
    database.SetDatabaseName("DamageDb");
    database.SetDatabaseFileName(path);
    if (Encrypted()) {
      database.Password = kPassword;
      database.EncryptionAlgorithm = kCipher;
    }
    database.Open();
  }

  std::vector<int64_t> PagesOf(Kind kind) const {
    std::vector<int64_t> pages;
    const int64_t count = (static_cast<int64_t>(bytes_.size()) - kPageAreaOffset) / kPageSize;
    for (int64_t p = 0; p < count; ++p) {
      const auto* header =
          reinterpret_cast<const uint8_t*>(bytes_.data() + kPageAreaOffset + p * kPageSize);
      if (std::string_view(reinterpret_cast<const char*>(header), 4) != kPageMagic) continue;
      if (LoadLE<int32_t>(header + PageHeaderLayout::kModificationCount) > kMaxModificationCount) {
        continue;  // freed
      }
      if (LoadLE<uint16_t>(header + PageHeaderLayout::kPageType) == TypeOf(kind)) {
        pages.push_back(p);
      }
    }
    return pages;
  }

  // The original bytes with the damage applied to every page of the kind.
  std::string Damaged(const DamageCase& c) const {
    std::string bytes = bytes_;
    const std::vector<int64_t> pages = PagesOf(c.kind);
    for (size_t i = 0; i < pages.size(); ++i) {
      auto* page = reinterpret_cast<uint8_t*>(bytes.data() + kPageAreaOffset + pages[i] * kPageSize);
      switch (c.damage) {
        case Damage::kDataByte:
          page[kPageHeaderSize + 2] ^= 0x20;
          break;
        case Damage::kPageType:
          StoreLE<uint16_t>(page + PageHeaderLayout::kPageType, kEmptyPage);
          break;
        case Damage::kOwner:
          StoreLE<int32_t>(page + PageHeaderLayout::kOwnerTableID, 4660);
          break;
        case Damage::kMovedImage: {
          // Each page gets the image of the next one of its kind.
          const int64_t from = pages[(i + 1) % pages.size()];
          std::copy_n(bytes_.data() + kPageAreaOffset + from * kPageSize, kPageSize,
                      reinterpret_cast<char*>(page));
          break;
        }
        case Damage::kBlobMark:
          StoreLE<int32_t>(page + PageHeaderLayout::kBlobValuePage, 4660);
          break;
      }
    }
    return bytes;
  }

  platform::ScratchDirectory dir_;
  std::string original_ = dir_.File("original.QEL");
  std::string copy_ = dir_.File("copy.QEL");
  std::string bytes_;
};

// "<message> - Native error: <code>" somewhere in the failure's text.
void ExpectNamed(const std::string& text, int32_t code, const std::string& message) {
  const std::regex pattern(message + " - Native error: " + std::to_string(code) + "\\b");
  EXPECT_TRUE(std::regex_search(text, pattern)) << text << "\nexpected: " << message << " - "
                                                << code;
}

TEST_P(DamagedPagesTest, EveryStatementThatReachesADamagedPageFailsWithItsError) {
  for (const DamageCase& c : kDamageCases) {
    SCOPED_TRACE(c.name);
    const int32_t code = Encrypted() ? c.encrypted_code : c.plain_code;
    const std::string message = Encrypted() ? c.encrypted_message : c.plain_message;
    const std::string damaged = Damaged(c);
    for (const std::string& sql : StatementsFor(c.kind)) {
      SCOPED_TRACE(sql);
      // Each statement meets the damage afresh.
      WriteAll(copy_, damaged);
      std::filesystem::remove(copy_ + "-journal");
      TQELDatabase database;
      try {
        Connect(database, copy_);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "the damaged file does not open: " << e.what();
        continue;
      }
      {
        TQELSQLProcessor processor("DamageDb");
        std::string failure;
        try {
          const test::Rows rows = test::RunSql(processor, sql);
          ADD_FAILURE() << "the statement ran and gave " << rows.size() << " rows";
        } catch (const std::exception& e) {
          failure = e.what();
        }
        if (!failure.empty()) ExpectNamed(failure, code, message);
      }
      try {
        database.Close();
      } catch (...) {
        // A close after the failure must not hide the report.
      }
    }
  }
}

TEST_P(DamagedPagesTest, TheCheckReportsEachDamage) {
  {
    // The undamaged file checks clean, BLOB values read whole.
    TQELDiskDatabaseData data(original_, Encrypted() ? TQELPassword(kPassword, kCipher)
                                                     : TQELPassword());
    TQELSessionContext session(1);
    data.AddSession(&session);
    const std::vector<std::string> found = TQELDatabaseChecker(data, session).Check();
    data.RemoveSession(&session);
    EXPECT_TRUE(found.empty()) << found.front();
  }
  for (const DamageCase& c : kDamageCases) {
    SCOPED_TRACE(c.name);
    const int32_t code = Encrypted() ? c.encrypted_code : c.plain_code;
    const std::string message = Encrypted() ? c.encrypted_message : c.plain_message;
    WriteAll(copy_, Damaged(c));
    std::string report;
    try {
      TQELDiskDatabaseData data(copy_, Encrypted() ? TQELPassword(kPassword, kCipher)
                                                   : TQELPassword());
      TQELSessionContext session(1);
      data.AddSession(&session);
      for (const std::string& line : TQELDatabaseChecker(data, session).Check()) {
        report += line + "\n";
      }
      data.RemoveSession(&session);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the check did not run: " << e.what();
      continue;
    }
    // The page's own problem is among what the check says. A wrong page
    // type is told either by the page's owner ("is a Empty Page, expected
    // ...") or by the read of a value on it.
    if (c.damage == Damage::kPageType) {
      const std::string claimed = std::string("is a Empty Page, expected a ") +
                                  std::string(PageTypeName(TypeOf(c.kind)));
      const std::regex read(message + " - Native error: " + std::to_string(code) + "\\b");
      EXPECT_TRUE(report.find(claimed) != std::string::npos || std::regex_search(report, read))
          << report;
    } else {
      ExpectNamed(report, code, message);
    }
  }
}

// A compressed value whose block fails its checks on pages that are
// whole (as a file from before page CRCs were kept, or damage the CRC
// cannot see): reading it fails, and so does the check, which reads every
// value the way a query does.
TEST_P(DamagedPagesTest, ACompressedValueFailingItsBlockCheckFailsTheReadAndTheCheck) {
  std::string bytes = bytes_;
  int damaged = 0;
  for (int64_t p : PagesOf(Kind::kBlob)) {
    auto* page = reinterpret_cast<uint8_t*>(bytes.data() + kPageAreaOffset + p * kPageSize);
    // Small-value pages name themselves as their value's page, part 0; so
    // does the head of the large value, whose first field (its BlobID, -1)
    // reads as a count no small page has.
    if (LoadLE<int32_t>(page + PageHeaderLayout::kBlobValuePage) != p ||
        LoadLE<int32_t>(page + PageHeaderLayout::kBlobValuePart) != 0) {
      continue;
    }
    uint8_t* data = page + kPageHeaderSize;
    const size_t data_size = kPageSize - kPageHeaderSize;
    if (Encrypted()) DecryptBuffer(kCipher, data, data_size, kPassword);
    const int32_t count = LoadLE<uint16_t>(data);
    if (count > 1000) {
      if (Encrypted()) EncryptBuffer(kCipher, data, data_size, kPassword);
      continue;
    }
    // The values of the page: a 22-byte header (BlobID, BlockCount,
    // StoredSize, UncompressedSize) before each one's stored bytes; the
    // memo's are a 20-byte block header and deflate data.
    int64_t at = 2;
    for (int32_t i = 0; i < count && at + 22 <= static_cast<int64_t>(data_size); ++i) {
      const int32_t blocks = LoadLE<int32_t>(data + at + 2);
      const int64_t stored = LoadLE<int64_t>(data + at + 6);
      ASSERT_TRUE(stored > 0 && at + 22 + stored <= static_cast<int64_t>(data_size));
      if (blocks > 0 && stored > 30) {
        data[at + 22 + 20 + 4] ^= 0x5A;  // inside the deflate data
        ++damaged;
      }
      at += 22 + stored;
    }
    StoreLE<uint32_t>(page + PageHeaderLayout::kDataCRC, EngineCrc32(data, data_size));
    if (Encrypted()) EncryptBuffer(kCipher, data, data_size, kPassword);
  }
  ASSERT_GT(damaged, 0) << "no compressed value found";
  WriteAll(copy_, bytes);
  const std::string pattern = R"(Decompress buffer failed\. [^\n]*- Native error: 1008[789]\b)";
  {
    TQELDatabase database;
    Connect(database, copy_);
    TQELSQLProcessor processor("DamageDb");
    try {
      const test::Rows rows = test::RunSql(processor, "SELECT id, m FROM t WHERE m IS NOT NULL");
      ADD_FAILURE() << "the statement ran and gave " << rows.size() << " rows";
    } catch (const std::exception& e) {
      EXPECT_TRUE(std::regex_search(std::string(e.what()), std::regex(pattern))) << e.what();
    }
    processor.Clear();
    database.Close();
  }
  TQELDiskDatabaseData data(copy_, Encrypted() ? TQELPassword(kPassword, kCipher)
                                               : TQELPassword());
  TQELSessionContext session(1);
  data.AddSession(&session);
  std::string report;
  for (const std::string& line : TQELDatabaseChecker(data, session).Check()) report += line + "\n";
  data.RemoveSession(&session);
  EXPECT_TRUE(std::regex_search(report, std::regex("field m: its BLOB value cannot be read: " +
                                                   pattern)))
      << report;
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, DamagedPagesTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Encrypted") : std::string("Plain");
                         });

}  // namespace
}  // namespace qel
