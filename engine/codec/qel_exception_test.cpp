/*
 * Checks both message shapes of EQELException. A fixed message pads the native code with zeros and
 * a formatted one pads it with blanks. Arguments that do not fit leave the raw format with a
 * notice, and Text() carries that notice. The exception is caught as a platform::Exception with
 * the same message.
 */
#include "engine/codec/qel_exception.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

TEST(EQELExceptionTest, FixedMessageEndsWithZeroPaddedCode) {
  EQELException e(10280, "Nil pointer occured");
  EXPECT_STREQ(e.what(), "Nil pointer occured - Native error: 10280");
  EXPECT_EQ(e.NativeError(), 10280);
  EXPECT_EQ(e.Text(), "Nil pointer occured");
  // "%.5d": short codes are padded with zeros.
  EXPECT_EQ(EQELException(2011, "x").Message(), "x - Native error: 02011");
}

TEST(EQELExceptionTest, FormattedMessageEndsWithBlankPaddedCode) {
  EQELException e(30366, "Unknown Access mode: '%d'", {7});
  EXPECT_EQ(e.Message(), "Unknown Access mode: '7' - Native error: 30366");
  // "%5d": short codes are right-aligned with blanks.
  EXPECT_EQ(EQELException(2156, "y %s", {"z"}).Message(), "y z - Native error:  2156");
}

TEST(EQELExceptionTest, ArgumentsThatDoNotFitGiveTheRawFormat) {
  // One argument for two placeholders is too few, so the format is kept unfilled.
  EQELException few(30372, "Cannot Set File Position to %d. FileName='%s'", {10});
  EXPECT_EQ(few.Message(),
            "Cannot Set File Position to %d. FileName='%s' Arguments are invalid! - Native "
            "error: 30372");
  // A string given for "%d" does not fit either, and Text() keeps the notice but not the code.
  EQELException wrong_type(30340, "Unknown GetMem method type: %d", {"seven"});
  EXPECT_EQ(wrong_type.Text(), "Unknown GetMem method type: %d Arguments are invalid!");
}

TEST(EQELExceptionTest, IsAPlatformException) {
  try {
    // Catching by the base type shows the base's Message() carries the full composed text.
    throw EQELException(30286, "Cannot allocate 0 bytes");
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot allocate 0 bytes - Native error: 30286");
  }
}

}  // namespace
}  // namespace qel
