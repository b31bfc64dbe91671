// OsError's message format and the values it carries.
#include "platform/os/os_error.h"

#include <gtest/gtest.h>
#include <string.h>

#include <cerrno>

namespace platform {
namespace {

// One message case: the constructor arguments, with "" meaning no path or no detail, and the full
// expected text.
struct MessageCase {
  const char* name;
  int error_number;
  const char* operation;
  const char* path;
  const char* detail;
  const char* expected;
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class OsErrorMessageTest : public ::testing::TestWithParam<MessageCase> {};

// Message() and what() must give the same text, and the accessors must return the arguments
// unchanged.
TEST_P(OsErrorMessageTest, ComposesOperationPathDetailTextAndNumber) {
  const MessageCase& c = GetParam();
  // An empty string converts to an empty string_view, which leaves out the quoted path or the
  // detail.
  OsError error(c.error_number, c.operation, c.path, c.detail);
  EXPECT_EQ(error.Message(), c.expected);
  EXPECT_STREQ(error.what(), c.expected);
  EXPECT_EQ(error.Errno(), c.error_number);
  EXPECT_EQ(error.Operation(), c.operation);
  EXPECT_EQ(error.Path(), c.path);
}

// The expected texts use the Linux errno numbers and the glibc strerror wording.
INSTANTIATE_TEST_SUITE_P(
    Formats, OsErrorMessageTest,
    ::testing::Values(
        MessageCase{"Missing", ENOENT, "open", "/data/a.db", "",
                    "open '/data/a.db': No such file or directory (errno 2)"},
        MessageCase{"Denied", EACCES, "open", "/data/b.db", "",
                    "open '/data/b.db': Permission denied (errno 13)"},
        MessageCase{"NoPath", ENOSPC, "write", "", "", "write: No space left on device (errno 28)"},
        MessageCase{"Detail", EBUSY, "open", "x.db", "the file is in use",
                    "open 'x.db': the file is in use: Device or resource busy (errno 16)"},
        MessageCase{"DetailNoPath", EIO, "flush", "", "injected",
                    "flush: injected: Input/output error (errno 5)"}));

TEST(OsErrorTest, ErrorTextIsTheSystemText) {
  OsError error(EROFS, "write", "/ro/file");
  EXPECT_EQ(error.ErrorText(), strerror(EROFS));
  EXPECT_EQ(ErrnoText(EROFS), strerror(EROFS));
}

// 99999 has no system text; the number in the text comes from strerror_r, not from ErrnoText's own
// fallback.
TEST(OsErrorTest, UnknownNumberStillGetsAText) {
  OsError error(99999, "read", "f");
  EXPECT_EQ(error.ErrorText(), "Unknown error 99999");
  EXPECT_EQ(error.Message(), "read 'f': Unknown error 99999 (errno 99999)");
}

// An OsError must be catchable through the base Exception and recoverable with dynamic_cast.
TEST(OsErrorTest, IsCaughtAsThePlatformException) {
  try {
    throw OsError(ENOENT, "open", "missing.db");
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "open 'missing.db': No such file or directory (errno 2)");
    // An OsError leaves the base class's help context at 0.
    EXPECT_EQ(e.HelpContext(), 0);
    const auto* os_error = dynamic_cast<const OsError*>(&e);
    ASSERT_NE(os_error, nullptr);
    EXPECT_EQ(os_error->Errno(), ENOENT);
    return;
  }
  // Reached only if the try block finishes without throwing.
  FAIL() << "OsError was not caught as platform::Exception";
}

}  // namespace
}  // namespace platform
