// Temporary files: where they are made, their names and permissions, that
// they are private to their handle, and that they go away.
#include "platform/os/temp_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "platform/os/os_error.h"
#include "testing/platform/scratch_directory.h"

namespace platform {
namespace {

// access with F_OK only checks that the name resolves, which is all these tests need to know.
bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Sets or clears TMPDIR for one test and puts the old value back.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const char* value) {
    // The value is copied before setenv or unsetenv, which may invalidate the pointer getenv
    // returned.
    if (const char* old = getenv("TMPDIR")) saved_ = old;
    if (value != nullptr) {
      setenv("TMPDIR", value, 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  // Restores the earlier state exactly: unset stays unset rather than becoming an empty value.
  ~ScopedTmpdir() {
    if (saved_) {
      setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

 private:
  // Empty when TMPDIR was not set at all.
  std::optional<std::string> saved_;
};

class TempFileTest : public ::testing::Test {
 protected:
  ScratchDirectory scratch_;
};

// The name must be the prefix plus exactly six characters, 13 for "qelsort"; rfind(prefix, 0) == 0
// is a starts-with test.
TEST_F(TempFileTest, IsMadeInTmpdirWithThePrefix) {
  ScopedTmpdir tmpdir(scratch_.Path().c_str());
  auto file = CreateTempFile("qelsort");
  std::filesystem::path path(file->Path());
  EXPECT_EQ(path.parent_path().string(), scratch_.Path());
  std::string name = path.filename().string();
  EXPECT_EQ(name.rfind("qelsort", 0), 0u) << name;
  EXPECT_EQ(name.size(), std::string("qelsort").size() + 6) << name;
  EXPECT_TRUE(Exists(file->Path()));
  EXPECT_TRUE(file->IsOpen());
  EXPECT_EQ(file->Access(), FileAccess::ReadWrite);
}

struct DirectoryCase {
  const char* name;
  const char* tmpdir;  // nullptr: unset
  const char* expected;
};

void PrintTo(const DirectoryCase& c, std::ostream* os) { *os << c.name; }

class TempDirectoryTest : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(TempDirectoryTest, FollowsTmpdirElseTmp) {
  ScopedTmpdir tmpdir(GetParam().tmpdir);
  EXPECT_EQ(TempDirectory(), GetParam().expected);
}

// "/var/tmp//" loses both trailing slashes, while "/" is kept because stripping stops at one
// character.
INSTANTIATE_TEST_SUITE_P(
    Values, TempDirectoryTest,
    ::testing::Values(DirectoryCase{"Unset", nullptr, "/tmp"}, DirectoryCase{"Empty", "", "/tmp"},
                      DirectoryCase{"Plain", "/var/tmp", "/var/tmp"},
                      DirectoryCase{"TrailingSlashes", "/var/tmp//", "/var/tmp"},
                      DirectoryCase{"Root", "/", "/"}));

// Relies on /tmp existing and being writable; the file is removed when the handle is destroyed.
TEST_F(TempFileTest, WithoutTmpdirGoesToTmp) {
  ScopedTmpdir tmpdir(nullptr);
  auto file = CreateTempFile("qel-unset-");
  EXPECT_EQ(std::filesystem::path(file->Path()).parent_path().string(), "/tmp");
  EXPECT_TRUE(Exists(file->Path()));
}

class TempFileModeTest : public TempFileTest, public ::testing::WithParamInterface<mode_t> {};

TEST_P(TempFileModeTest, IsOwnerReadWriteOnlyWhateverTheUmask) {
  ScopedTmpdir tmpdir(scratch_.Path().c_str());
  // umask is process-wide, so it is restored on both paths before any assertion can return; 0277
  // alone would turn 0600 into 0400, which the fchmod in CreateTempFile undoes.
  mode_t saved = umask(GetParam());
  std::unique_ptr<IFileHandle> file;
  try {
    file = CreateTempFile("mode");
  } catch (...) {
    umask(saved);
    throw;
  }
  umask(saved);
  struct stat status = {};
  ASSERT_EQ(stat(file->Path().c_str(), &status), 0);
  // Masking with 07777 drops the file-type bits and keeps the permission and special bits.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_TRUE(S_ISREG(status.st_mode));
}

INSTANTIATE_TEST_SUITE_P(Masks, TempFileModeTest, ::testing::Values(0000, 0022, 0077, 0277));

// Close after a write and read-back must remove the name, and a second Close finds the handle
// already closed.
TEST_F(TempFileTest, IsRemovedOnClose) {
  ScopedTmpdir tmpdir(scratch_.Path().c_str());
  auto file = CreateTempFile("close");
  std::string path = file->Path();
  EXPECT_EQ(file->WriteAt(0, "scratch", 7), 7u);
  char buffer[7];
  EXPECT_EQ(file->ReadAt(0, buffer, 7), 7u);
  EXPECT_EQ(std::string(buffer, 7), "scratch");
  file->Close();
  EXPECT_FALSE(file->IsOpen());
  EXPECT_FALSE(Exists(path));
  file->Close();  // nothing left to do, no error
}

TEST_F(TempFileTest, IsRemovedOnDestruction) {
  ScopedTmpdir tmpdir(scratch_.Path().c_str());
  std::string path;
  {
    auto file = CreateTempFile("drop");
    path = file->Path();
    ASSERT_TRUE(Exists(path));
  }
  EXPECT_FALSE(Exists(path));
  // is_empty shows that no other file was left behind either, not only this path.
  EXPECT_TRUE(std::filesystem::is_empty(scratch_.Path()));
}

// ENOENT from the unlink counts as success in TempFile::Close, so a name removed by someone else
// still closes without an error.
TEST_F(TempFileTest, CloseStillReleasesWhenTheFileIsAlreadyGone) {
  ScopedTmpdir tmpdir(scratch_.Path().c_str());
  auto file = CreateTempFile("gone");
  ASSERT_EQ(unlink(file->Path().c_str()), 0);
  EXPECT_NO_THROW(file->Close());
  EXPECT_FALSE(file->IsOpen());
}

TEST_F(TempFileTest, RemovedAtOnceLeavesNoNameButKeepsTheData) {
  ScopedTmpdir tmpdir(scratch_.Path().c_str());
  auto file = CreateTempFile("QEL", TempFileName::RemovedAtOnce);
  const std::string path = file->Path();
  EXPECT_EQ(std::filesystem::path(path).filename().string().rfind("QEL", 0), 0u) << path;
  EXPECT_FALSE(Exists(path));
  EXPECT_TRUE(std::filesystem::is_empty(scratch_.Path()));
  // The static_cast relies on CreateTempFile returning a TempFile, which it makes with
  // make_unique<TempFile>.
  EXPECT_FALSE(static_cast<TempFile&>(*file).Named());
  EXPECT_EQ(file->WriteAt(0, "unnamed", 7), 7u);
  EXPECT_EQ(file->Size(), 7);
  char buffer[7];
  EXPECT_EQ(file->ReadAt(0, buffer, 7), 7u);
  EXPECT_EQ(std::string(buffer, 7), "unnamed");
}

TEST_F(TempFileTest, ClosingAnUnnamedFileLeavesANewFileOfTheSameNameAlone) {
  ScopedTmpdir tmpdir(scratch_.Path().c_str());
  auto file = CreateTempFile("QEL", TempFileName::RemovedAtOnce);
  const std::string path = file->Path();
  // Someone else now owns the name.
  { std::ofstream(path) << "not ours"; }
  // The handle is marked unnamed, so Close skips the unlink and the newer file at that path
  // survives.
  file->Close();
  EXPECT_TRUE(Exists(path));
}

// All 50 files stay open at once, so each must get its own six characters; the set reaches 50 only
// if no path repeats.
TEST_F(TempFileTest, NamesAreUnique) {
  ScopedTmpdir tmpdir(scratch_.Path().c_str());
  std::vector<std::unique_ptr<IFileHandle>> files;
  std::set<std::string> paths;
  for (int i = 0; i < 50; ++i) {
    files.push_back(CreateTempFile("same"));
    paths.insert(files.back()->Path());
  }
  EXPECT_EQ(paths.size(), files.size());
}

TEST_F(TempFileTest, CannotBeOpenedByOtherHandles) {
  ScopedTmpdir tmpdir(scratch_.Path().c_str());
  auto file = CreateTempFile("private");
  try {
    // The temporary file holds an exclusive flock from its creation; this open must be refused
    // with EBUSY.
    OpenFile(file->Path(), FileAccess::Read, FileShare::DenyNone, FileCreation::OpenExisting);
    FAIL() << "a second handle opened the temporary file";
  } catch (const OsError& e) {
    EXPECT_EQ(e.Errno(), EBUSY);
  }
}

TEST_F(TempFileTest, BadPrefixOrDirectoryThrows) {
  ScopedTmpdir tmpdir(scratch_.Path().c_str());
  try {
    CreateTempFile("sub/name");
    FAIL() << "prefix with a slash accepted";
  } catch (const OsError& e) {
    EXPECT_EQ(e.Errno(), EINVAL);
  }
  // The prefix is rejected before mkostemp runs, so nothing was created.
  EXPECT_TRUE(std::filesystem::is_empty(scratch_.Path()));

  // Nests inside the first ScopedTmpdir; being destroyed first, it puts back the scratch
  // directory, and the outer one then restores the original TMPDIR.
  ScopedTmpdir missing(scratch_.File("no-such-dir").c_str());
  try {
    CreateTempFile("x");
    FAIL() << "created in a missing directory";
  } catch (const OsError& e) {
    EXPECT_EQ(e.Errno(), ENOENT);
    // The message must name the directory, which reaches OsError through the pattern passed to it.
    EXPECT_NE(e.Message().find("no-such-dir"), std::string::npos) << e.Message();
  }
}

}  // namespace
}  // namespace platform
