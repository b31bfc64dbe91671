// Redirecting OpenFile with ScopedFileOpener: what the opener receives, what
// OpenFile returns, nesting, and installing while other threads open files.
#include "platform/os/scoped_file_opener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/os/os_error.h"
#include "platform/os/posix_file_handle.h"
#include "testing/platform/faulty_file_handle.h"
#include "testing/platform/scratch_directory.h"

namespace platform {
namespace {

class ScopedFileOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = scratch_.File("f.db");
    std::ofstream(path_) << "abc";
  }

  std::unique_ptr<IFileHandle> OpenPlain() {
    return OpenFile(path_, FileAccess::Read, FileShare::DenyNone, FileCreation::OpenExisting);
  }

  ScratchDirectory scratch_;
  std::string path_;
};

// An opener that wraps the real file and tags each handle with a marker
// number through its call counters: the tag is the number of Size calls
// made on the new handle before it is handed out.
FileOpener TaggingOpener(int tag, std::atomic<int>* calls = nullptr) {
  return [tag, calls](const std::string& path, FileAccess access, FileShare share,
                      FileCreation creation, bool sequential_hint) {
    if (calls != nullptr) ++*calls;
    auto handle = std::make_unique<FaultyFileHandle>(
        OpenPosixFile(path, access, share, creation, sequential_hint));
    for (int i = 0; i < tag; ++i) handle->Size();
    return std::unique_ptr<IFileHandle>(std::move(handle));
  };
}

int TagOf(IFileHandle& handle) {
  auto* faulty = dynamic_cast<FaultyFileHandle*>(&handle);
  return faulty == nullptr ? 0 : static_cast<int>(faulty->Calls(FileOperation::Size));
}

TEST_F(ScopedFileOpenerTest, WithoutAnOpenerFilesOpenForReal) {
  EXPECT_EQ(CurrentFileOpener(), nullptr);
  auto handle = OpenPlain();
  EXPECT_NE(dynamic_cast<PosixFileHandle*>(handle.get()), nullptr);
}

TEST_F(ScopedFileOpenerTest, OpenerReceivesTheArgumentsAndItsHandleIsReturned) {
  struct Seen {
    std::string path;
    FileAccess access;
    FileShare share;
    FileCreation creation;
    bool sequential_hint;
  } seen{};
  IFileHandle* made = nullptr;
  ScopedFileOpener scope([&](const std::string& path, FileAccess access, FileShare share,
                             FileCreation creation, bool sequential_hint) {
    seen = {path, access, share, creation, sequential_hint};
    auto handle = OpenPosixFile(path, access, share, creation, sequential_hint);
    made = handle.get();
    return handle;
  });
  std::string new_path = scratch_.File("new.db");
  auto handle = OpenFile(new_path, FileAccess::ReadWrite, FileShare::DenyWrite,
                         FileCreation::CreateNew, true);
  EXPECT_EQ(handle.get(), made);
  EXPECT_EQ(seen.path, new_path);
  EXPECT_EQ(seen.access, FileAccess::ReadWrite);
  EXPECT_EQ(seen.share, FileShare::DenyWrite);
  EXPECT_EQ(seen.creation, FileCreation::CreateNew);
  EXPECT_TRUE(seen.sequential_hint);
}

TEST_F(ScopedFileOpenerTest, ScopesNestAndRestoreThePreviousOpener) {
  {
    ScopedFileOpener outer(TaggingOpener(1));
    EXPECT_EQ(TagOf(*OpenPlain()), 1);
    {
      ScopedFileOpener inner(TaggingOpener(2));
      EXPECT_EQ(TagOf(*OpenPlain()), 2);
    }
    EXPECT_EQ(TagOf(*OpenPlain()), 1);
  }
  EXPECT_EQ(CurrentFileOpener(), nullptr);
  auto handle = OpenPlain();
  EXPECT_NE(dynamic_cast<PosixFileHandle*>(handle.get()), nullptr);
}

TEST_F(ScopedFileOpenerTest, OpenerErrorsReachTheCaller) {
  ScopedFileOpener scope(
      [](const std::string& path, FileAccess, FileShare, FileCreation,
         bool) -> std::unique_ptr<IFileHandle> { throw OsError(EMFILE, "open", path); });
  try {
    OpenPlain();
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.Errno(), EMFILE);
    EXPECT_EQ(e.Path(), path_);
  }
}

TEST_F(ScopedFileOpenerTest, AnOpenerThatReturnsNothingIsAnError) {
  ScopedFileOpener scope(
      [](const std::string&, FileAccess, FileShare, FileCreation, bool) { return nullptr; });
  EXPECT_THROW(OpenPlain(), Exception);
}

// Scopes come and go while other threads open files: each open must go to
// one of the openers that was installed, or to the real file, and the count
// of redirected opens must match what the openers saw.
TEST_F(ScopedFileOpenerTest, InstallingWhileOtherThreadsOpenIsSafe) {
  std::atomic<int> opener_calls{0};
  std::atomic<int> tagged_handles{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};
  std::vector<std::thread> openers;
  for (int t = 0; t < 3; ++t) {
    openers.emplace_back([&] {
      while (!stop.load()) {
        auto handle = OpenPlain();
        int tag = TagOf(*handle);
        if (tag != 0 && tag != 3) failed = true;
        if (tag == 3) ++tagged_handles;
        char c;
        if (handle->ReadAt(0, &c, 1) != 1 || c != 'a') failed = true;
      }
    });
  }
  for (int i = 0; i < 300; ++i) {
    ScopedFileOpener scope(TaggingOpener(3, &opener_calls));
    std::this_thread::yield();
  }
  stop = true;
  for (std::thread& t : openers) t.join();
  EXPECT_FALSE(failed.load());
  EXPECT_EQ(tagged_handles.load(), opener_calls.load());
}

}  // namespace
}  // namespace platform
