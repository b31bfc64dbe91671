/*
 * Checks how result codes become EQELEngineError messages and texts, and that CheckEngineResult
 * raises only for failures. It also checks that such errors are caught as database errors while
 * engine exceptions are not, and that DatabaseError puts a component name in front of its message.
 * Each test builds the error or calls the raising function directly and compares ErrorCode,
 * ErrorText and Message against literal strings.
 */
#include "engine/api/engine_error.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/codec/qel_exception.h"

namespace qel {
namespace {

TEST(EQELEngineErrorTest, RecordModifiedByOtherProcess) {
  // -4 is not a store failure, so "ignored" appears neither in the text nor in the message.
  EQELEngineError e(-4, "ignored");
  EXPECT_EQ(e.ErrorCode(), -4);
  EXPECT_EQ(e.ErrorText(), "Error updating record - record was modified by other process");
  EXPECT_EQ(e.Message(),
            "Qelvorne Engine Error # -4 Error updating record - record was modified by other "
            "process");
}

TEST(EQELEngineErrorTest, TextsOfEveryCode) {
  // The table is indexed by -code - 1, so -1 maps to slot 0 and -13 to slot 12. The null in slot 7
  // stands for -8, whose text is the cursor text.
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
    // For -8 the expected text is the cursor text itself, "cursor text"; for every other code it
    // is the fixed text from the table.
    EXPECT_EQ(e.ErrorText(), text ? text : "cursor text") << code;
  }
  // -14 is outside the known range, so its text is empty and the message ends with the space that
  // follows the code.
  EXPECT_EQ(EQELEngineError(-14, "x").ErrorText(), "");
  EXPECT_EQ(EQELEngineError(-14, "x").Message(), "Qelvorne Engine Error # -14 ");
}

// The texts of -1 ... -3 say only that the store failed; the cause the
// cursor gives (say, the file could not grow) follows them in the message,
// while the code and the fixed text stay as they are.
TEST(EQELEngineErrorTest, AStoreFailureCarriesItsCause) {
  const std::string cause =
      "Cannot Truncate File 'a.QEL' to 106876 bytes. ErrorCode:27. ErrorMessage: File too large "
      "- Native error: 30370";
  const struct {
    int32_t code;
    const char* text;
  } cases[] = {{-1, "Error adding record"},
               {-2, "Error updating record"},
               {-3, "Error deleting record"}};
  for (const auto& c : cases) {
    EQELEngineError e(c.code, cause);
    EXPECT_EQ(e.ErrorCode(), c.code);
    EXPECT_EQ(e.ErrorText(), c.text);
    EXPECT_EQ(e.Message(),
              "Qelvorne Engine Error # " + std::to_string(c.code) + " " + c.text + ": " + cause);
    // An empty cause adds nothing, so the message is just the code and the fixed text, with no
    // trailing colon.
    EXPECT_EQ(EQELEngineError(c.code, "").Message(),
              "Qelvorne Engine Error # " + std::to_string(c.code) + " " + c.text);
  }
}

TEST(EQELEngineErrorTest, CheckRaisesADatabaseErrorForFailuresOnly) {
  // Code 0 must not raise whatever the cursor text says.
  EXPECT_NO_THROW(CheckEngineResult(0, "anything"));
  try {
    // -8 is caught through the base database-error type, and its message carries the cursor text
    // in place of a fixed text.
    CheckEngineResult(-8, "Field 'Lastname' is required");
    // Reached only when nothing was raised, which fails the test.
    ADD_FAILURE();
  } catch (const platform::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Qelvorne Engine Error # -8 Field 'Lastname' is required");
  }
}

TEST(EQELEngineErrorTest, EngineExceptionsAreNotDatabaseErrors) {
  // A dataset's error events catch database errors only; engine exceptions
  // pass them by.
  bool seen_as_database_error = false;
  // The inner handler takes only database errors. An EQELException must pass it and be caught by
  // the outer handler, so the flag stays false.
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
    // With a component name, the message is the name, ": " and the text; without one, it is the
    // text alone.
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
