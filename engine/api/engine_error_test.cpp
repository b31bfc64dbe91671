#include "engine/api/engine_error.h"

#include <gtest/gtest.h>

#include "engine/codec/qel_exception.h"

namespace qel {
namespace {

TEST(EQELEngineErrorTest, RecordModifiedByOtherProcess) {
  EQELEngineError e(-4, "ignored");
  EXPECT_EQ(e.ErrorCode(), -4);
  EXPECT_EQ(e.ErrorText(), "Error updating record - record was modified by other process");
  EXPECT_EQ(e.Message(),
            "Qelvorne Engine Error # -4 Error updating record - record was modified by other "
            "process");
}

TEST(EQELEngineErrorTest, TextsOfEveryCode) {
  const char* texts[] = {"Error adding record",
                         "Error updating record",
                         "Error deleting record",
                         "Error updating record - record was modified by other process",
                         "Error deleting record - record was modified by other process",
                         "Error updating record - record was deleted by other process",
                         "Error deleting record - record was deleted by other process",
                         nullptr,
                         "Cannot update record in temporary mode",
                         "Cannot delete record in temporary mode",
                         "Cannot cancel operation in temporary mode",
                         "Record is locked",
                         "Table is locked"};
  for (int32_t code = -1; code >= -13; --code) {
    const char* text = texts[-code - 1];
    EQELEngineError e(code, "cursor text");
    EXPECT_EQ(e.ErrorText(), text ? text : "cursor text") << code;
  }
  EXPECT_EQ(EQELEngineError(-14, "x").ErrorText(), "");
  EXPECT_EQ(EQELEngineError(-14, "x").Message(), "Qelvorne Engine Error # -14 ");
}

TEST(EQELEngineErrorTest, CheckRaisesADatabaseErrorForFailuresOnly) {
  EXPECT_NO_THROW(CheckEngineResult(0, "anything"));
  try {
    CheckEngineResult(-8, "Field 'Lastname' is required");
    ADD_FAILURE();
  } catch (const platform::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Qelvorne Engine Error # -8 Field 'Lastname' is required");
  }
}

TEST(EQELEngineErrorTest, EngineExceptionsAreNotDatabaseErrors) {
  // A dataset's error events catch database errors only; engine exceptions
  // pass them by.
  bool seen_as_database_error = false;
  try {
    try {
      throw EQELException(20100, "page write failed");
    } catch (const platform::EDatabaseError&) {
      seen_as_database_error = true;
    }
  } catch (const EQELException& e) {
    EXPECT_EQ(e.NativeError(), 20100);
  }
  EXPECT_FALSE(seen_as_database_error);
}

TEST(DatabaseErrorTest, ComponentNamePrefix) {
  try {
    platform::DatabaseError("Missing TableName property", "QELTable1");
  } catch (const platform::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "QELTable1: Missing TableName property");
  }
  try {
    platform::DatabaseError("Missing TableName property");
  } catch (const platform::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Missing TableName property");
  }
}

}  // namespace
}  // namespace qel
