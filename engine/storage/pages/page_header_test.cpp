/*
 * Checks three things about the page header helpers. InitPageHeader must set each header field and
 * leave the data area untouched. PageTypeName must return every type name and raise 30382 past the
 * last one. CheckPageType must raise with the code its caller passes, even when the type found is
 * a number no name exists for.
 */
#include "engine/storage/pages/page_header.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/codec/byte_io.h"
#include "engine/codec/engine_buffer.h"
#include "engine/codec/qel_exception.h"

namespace qel {
namespace {

TEST(PageHeaderTest, InitialValues) {
  EngineBuffer page(4096);
  // The 0xEE filler outside the header shows any write by InitPageHeader beyond byte 39.
  std::fill(page.data(), page.data() + 4096, 0xEE);
  std::fill(page.data(), page.data() + 40, 0);  // a header area, zero-filled
  InitPageHeader(page.data());
  const uint8_t* p = page.data();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 4), "QELP");
  EXPECT_EQ(LoadLE<int32_t>(p + 4), 0);
  EXPECT_EQ(LoadLE<uint16_t>(p + 8), 0);
  EXPECT_EQ(LoadLE<int32_t>(p + 10), -1);
  EXPECT_EQ(LoadLE<uint32_t>(p + 14), 0u);
  // Bytes 18 to 21 are zero: two reserved bytes, the CryptoAlgorithm byte, and one more reserved
  // byte.
  for (int i = 18; i < 22; ++i) EXPECT_EQ(p[i], 0) << i;
  EXPECT_EQ(LoadLE<int32_t>(p + 22), -1);
  EXPECT_EQ(LoadLE<int32_t>(p + 26), -1);
  // Bytes 30 and 31 are written as zero, and bytes 32 to 39 stay zero from the zero-filled header
  // area.
  for (int i = 30; i < 40; ++i) EXPECT_EQ(p[i], 0) << i;
  EXPECT_EQ(p[40], 0xEE) << "the data area is not the header's";
}

TEST(PageHeaderTest, TypeNames) {
  const std::vector<std::string> names = {
      "Unknown Page", "Empty Page", "EAM Page", "PFS Page", "FileSystemDirectory Page",
      "ActiveSessionList Page", "TableList Page", "TableLocks Page", "TableMetaData Page",
      "TableMostUpdated Page", "TableRecord Page", "TableBlob Page", "TableIndex Page"};
  // Each type number from 0 to 12 must map to the name at the same index.
  for (uint32_t t = 0; t < names.size(); ++t) EXPECT_EQ(PageTypeName(t), names[t]);
  try {
    PageTypeName(13);
    ADD_FAILURE();
  } catch (const EQELException& e) {
    EXPECT_EQ(e.NativeError(), 30382);
    EXPECT_EQ(e.Text(), "Unknown Page Type: (13)");
  }
}

TEST(PageHeaderTest, CheckPageTypeRaisesWithTheCallersCode) {
  EXPECT_NO_THROW(CheckPageType(kTableIndexPage, kTableIndexPage, 20001));
  try {
    CheckPageType(kTableRecordPage, kTableIndexPage, 20042);
    ADD_FAILURE();
  } catch (const EQELException& e) {
    EXPECT_EQ(e.NativeError(), 20042);
    EXPECT_EQ(e.Text(), "Wrong page type. Found 'TableRecord Page', but expecting: "
                        "'TableIndex Page'");
  }
  // A damaged type number is named, not a second failure.
  try {
    // 777 has no name. The error must still carry 20043, not the 30382 that PageTypeName would
    // raise.
    CheckPageType(777, kPFSPage, 20043);
    ADD_FAILURE();
  } catch (const EQELException& e) {
    EXPECT_EQ(e.NativeError(), 20043);
  }
}

}  // namespace
}  // namespace qel
