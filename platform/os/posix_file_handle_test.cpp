// Byte-range locks between handles of one process and through one handle,
// their release on close, the shared locks of read-only descriptors, and
// handles made from a descriptor.
#include "platform/os/posix_file_handle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "platform/os/os_error.h"
#include "testing/platform/scratch_directory.h"

namespace platform {
namespace {

// Runs f and returns the errno carried by an OsError it throws, or 0 when f returns normally; any
// other exception escapes, so a test that expects EINVAL fails rather than passing on a different
// kind of error.
int ErrnoOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const OsError& e) {
    return e.Errno();
  }
  return 0;
}

class ByteRangeLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = scratch_.File("locks.db");
    // The file must exist because Open uses OpenExisting; its text is read back later, "small" at
    // offset 2 and 'a' at offset 0.
    std::ofstream(path_) << "a small file";
  }

  // DenyNone lets any number of handles of the file be open together, so only the byte-range locks
  // can keep them apart.
  std::unique_ptr<IFileHandle> Open(FileAccess access = FileAccess::ReadWrite) {
    return OpenFile(path_, access, FileShare::DenyNone, FileCreation::OpenExisting);
  }

  ScratchDirectory scratch_;
  std::string path_;
};

// A candidate range checked against the held range [1000, 1100); conflicts is true exactly when
// the two half-open ranges share at least one byte.
struct RangeCase {
  const char* name;
  int64_t offset;
  int64_t length;
  bool conflicts;  // with the held range [1000, 1100)
};

// gtest calls this to print a failing parameter by its name instead of its raw bytes.
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

constexpr int64_t kHeldOffset = 1000;
constexpr int64_t kHeldLength = 100;

// Worked boundaries: JustBefore is [900, 1000) and JustAfter starts at 1100, so both touch the
// held range without sharing a byte; LastByte is 1099, the last held byte; StraddlesStart [990,
// 1010) and StraddlesEnd [1090, 1110) each share ten bytes; Encloses [0, 5000) contains all of it.
const auto kRangeCases = ::testing::Values(
    RangeCase{"Same", 1000, 100, true}, RangeCase{"Inside", 1050, 1, true},
    RangeCase{"FirstByte", 1000, 1, true}, RangeCase{"LastByte", 1099, 1, true},
    RangeCase{"StraddlesStart", 990, 20, true}, RangeCase{"StraddlesEnd", 1090, 20, true},
    RangeCase{"Encloses", 0, 5000, true}, RangeCase{"JustBefore", 900, 100, false},
    RangeCase{"JustAfter", 1100, 10, false}, RangeCase{"FarAway", int64_t{1} << 40, 1, false});

// Gives each instantiated test its case's name as a suffix, so a failure reads as, for example,
// Ranges/TwoHandleLockTest.OtherHandleIsRefusedOnlyOnOverlap/StraddlesEnd.
auto RangeName = [](const ::testing::TestParamInfo<RangeCase>& info) {
  return std::string(info.param.name);
};

class TwoHandleLockTest : public ByteRangeLockTest,
                          public ::testing::WithParamInterface<RangeCase> {};

// Two handles of one process must conflict as if they were in different processes; classic
// per-process fcntl locks would grant the second handle any range, so this depends on locks that
// belong to each open file description.
TEST_P(TwoHandleLockTest, OtherHandleIsRefusedOnlyOnOverlap) {
  auto holder = Open();
  auto other = Open();
  ASSERT_TRUE(holder->TryLock(kHeldOffset, kHeldLength));
  // TryLock is granted exactly when the range does not overlap [1000, 1100).
  EXPECT_EQ(other->TryLock(GetParam().offset, GetParam().length), !GetParam().conflicts);
  // When the TryLock above succeeded, other now holds that range itself, and its own lock must not
  // count, so only the holder's range can make this true.
  EXPECT_EQ(other->IsLockedByOther(GetParam().offset, GetParam().length), GetParam().conflicts);
  // Own locks are not another's.
  EXPECT_FALSE(holder->IsLockedByOther(kHeldOffset, kHeldLength));
}

// The parameter range is taken first and the fixed range second, so the same overlap rule must
// hold in both directions.
TEST_P(TwoHandleLockTest, ConflictHoldsTheOtherWayRound) {
  auto holder = Open();
  auto other = Open();
  ASSERT_TRUE(other->TryLock(GetParam().offset, GetParam().length));
  EXPECT_EQ(holder->TryLock(kHeldOffset, kHeldLength), !GetParam().conflicts);
}

INSTANTIATE_TEST_SUITE_P(Ranges, TwoHandleLockTest, kRangeCases, RangeName);

class SameHandleLockTest : public ByteRangeLockTest,
                           public ::testing::WithParamInterface<RangeCase> {};

// Within one handle an overlapping lock is refused as well, even though the kernel lets one open
// file description re-lock or merge its own ranges.
TEST_P(SameHandleLockTest, OverlapWithAHeldRangeIsRefused) {
  auto handle = Open();
  ASSERT_TRUE(handle->TryLock(kHeldOffset, kHeldLength));
  EXPECT_EQ(handle->TryLock(GetParam().offset, GetParam().length), !GetParam().conflicts);
  // A refused lock must not have changed the held one: it is still exactly
  // releasable, and afterwards the whole range is free for others.
  EXPECT_TRUE(handle->Unlock(kHeldOffset, kHeldLength));
  // Only a second handle can see what the kernel still holds for handle; its success shows that
  // the whole of [1000, 1100) was released.
  auto other = Open();
  EXPECT_TRUE(other->TryLock(kHeldOffset, kHeldLength)) << "held range after unlock";
  // Released again so that the final probe starts with nothing held by other.
  EXPECT_TRUE(other->Unlock(kHeldOffset, kHeldLength));
  // Only a granted second lock may still be held; a refused one left nothing.
  EXPECT_EQ(other->TryLock(GetParam().offset, GetParam().length), GetParam().conflicts);
}

INSTANTIATE_TEST_SUITE_P(Ranges, SameHandleLockTest, kRangeCases, RangeName);

// Unlock returns true only for a range this handle locked with exactly the same offset and length;
// shorter, shifted, longer or foreign ranges return false instead of releasing part of a lock.
TEST_F(ByteRangeLockTest, UnlockMustNameAHeldRangeExactly) {
  auto handle = Open();
  auto other = Open();
  EXPECT_FALSE(handle->Unlock(50, 10)) << "nothing held";
  ASSERT_TRUE(handle->TryLock(kHeldOffset, kHeldLength));
  EXPECT_FALSE(handle->Unlock(kHeldOffset, kHeldLength - 1));
  EXPECT_FALSE(handle->Unlock(kHeldOffset + 1, kHeldLength - 1));
  EXPECT_FALSE(handle->Unlock(kHeldOffset, kHeldLength + 1));
  EXPECT_FALSE(other->Unlock(kHeldOffset, kHeldLength)) << "another handle's lock";
  // The failed unlocks released nothing.
  EXPECT_FALSE(other->TryLock(kHeldOffset, 1));
  EXPECT_FALSE(other->TryLock(kHeldOffset + kHeldLength - 1, 1));

  EXPECT_TRUE(handle->Unlock(kHeldOffset, kHeldLength));
  EXPECT_FALSE(handle->Unlock(kHeldOffset, kHeldLength)) << "already released";
  EXPECT_TRUE(handle->TryLock(kHeldOffset, kHeldLength)) << "relock after exact unlock";
  EXPECT_TRUE(handle->Unlock(kHeldOffset, kHeldLength));
  EXPECT_TRUE(other->TryLock(kHeldOffset, kHeldLength));
}

TEST_F(ByteRangeLockTest, AdjacentLocksOfOneHandleAreReleasedSeparately) {
  auto handle = Open();
  auto other = Open();
  // The kernel merges adjacent ranges of one description into one lock;
  // unlocking one of them must still leave the other held.
  ASSERT_TRUE(handle->TryLock(10, 10));
  ASSERT_TRUE(handle->TryLock(20, 10));
  ASSERT_TRUE(handle->Unlock(10, 10));
  // Bytes 20 and 29 are the ends of the remaining range [20, 30); both must still be refused, so
  // freeing [10, 20) did not drop the whole merged kernel lock.
  EXPECT_TRUE(other->TryLock(10, 10));
  EXPECT_FALSE(other->TryLock(20, 1));
  EXPECT_FALSE(other->TryLock(29, 1));
}

// Close must release every range the handle holds, including ones never unlocked.
TEST_F(ByteRangeLockTest, LocksAreReleasedWhenTheHandleCloses) {
  auto holder = Open();
  auto other = Open();
  ASSERT_TRUE(holder->TryLock(0, 1));
  // Starts at 2^32 = 4294967296, an offset that does not fit in 32 bits.
  ASSERT_TRUE(holder->TryLock(int64_t{1} << 32, 512));
  EXPECT_FALSE(other->TryLock(0, 1));
  holder->Close();
  EXPECT_TRUE(other->TryLock(0, 1));
  EXPECT_TRUE(other->TryLock(int64_t{1} << 32, 512));
}

// Destroying the handle without calling Close must release its locks too, and IsLockedByOther must
// see that at once.
TEST_F(ByteRangeLockTest, LocksAreReleasedWhenTheHandleIsDestroyed) {
  auto holder = Open();
  auto other = Open();
  ASSERT_TRUE(holder->TryLock(7, 3));
  EXPECT_TRUE(other->IsLockedByOther(7, 3));
  holder.reset();
  EXPECT_FALSE(other->IsLockedByOther(7, 3));
  EXPECT_TRUE(other->TryLock(7, 3));
}

// The byte just below kFirstReservedLockOffset is still usable, and a one-byte lock there blocks
// only that byte, leaving last - 1 free.
TEST_F(ByteRangeLockTest, OffsetsUpToTheReservedAreaWork) {
  auto holder = Open();
  auto other = Open();
  const int64_t last = kFirstReservedLockOffset - 1;
  ASSERT_TRUE(holder->TryLock(last, 1));
  EXPECT_FALSE(other->TryLock(last, 1));
  EXPECT_TRUE(other->TryLock(last - 1, 1));
  EXPECT_TRUE(holder->Unlock(last, 1));
  EXPECT_TRUE(other->TryLock(last, 1));
}

// A range that all three lock calls must reject with EINVAL.
struct BadRangeCase {
  const char* name;
  int64_t offset;
  int64_t length;
};

void PrintTo(const BadRangeCase& c, std::ostream* os) { *os << c.name; }

class BadLockRangeTest : public ByteRangeLockTest,
                         public ::testing::WithParamInterface<BadRangeCase> {};

// IsLockedByOther validates the range exactly as the calls that change state do, so it throws too.
TEST_P(BadLockRangeTest, ThrowsEinval) {
  auto handle = Open();
  const BadRangeCase& c = GetParam();
  EXPECT_EQ(ErrnoOf([&] { handle->TryLock(c.offset, c.length); }), EINVAL);
  EXPECT_EQ(ErrnoOf([&] { handle->Unlock(c.offset, c.length); }), EINVAL);
  EXPECT_EQ(ErrnoOf([&] { handle->IsLockedByOther(c.offset, c.length); }), EINVAL);
}

// IntoReservedArea covers [kFirstReservedLockOffset - 1, kFirstReservedLockOffset + 1), whose
// first byte alone would be allowed; with PastTheTop, offset + length would not fit in int64_t.
INSTANTIATE_TEST_SUITE_P(
    Ranges, BadLockRangeTest,
    ::testing::Values(BadRangeCase{"ZeroLength", 10, 0}, BadRangeCase{"NegativeLength", 10, -5},
                      BadRangeCase{"NegativeOffset", -1, 1},
                      BadRangeCase{"IntoReservedArea", kFirstReservedLockOffset - 1, 2},
                      BadRangeCase{"InReservedArea", kFirstReservedLockOffset, 1},
                      BadRangeCase{"PastTheTop", std::numeric_limits<int64_t>::max(), 1}),
    [](const ::testing::TestParamInfo<BadRangeCase>& info) {
      return std::string(info.param.name);
    });

// Read handles of a file that is still writable lock exclusively, so byte 41 of the first handle's
// [40, 42) is refused to the second.
TEST_F(ByteRangeLockTest, LocksOfReadHandlesOfAWritableFileAreExclusive) {
  auto first = Open(FileAccess::Read);
  auto second = Open(FileAccess::Read);
  ASSERT_TRUE(first->TryLock(40, 2));
  EXPECT_FALSE(second->TryLock(41, 1));
  EXPECT_TRUE(second->IsLockedByOther(40, 2));
}

TEST_F(ByteRangeLockTest, LocksDoNotDisturbShareModes) {
  // Locks at the top of the usable range sit right below the share markers.
  auto writer = Open(FileAccess::ReadWrite);
  // The lock ends at kFirstReservedLockOffset - 1, the last byte below the reserved area.
  ASSERT_TRUE(writer->TryLock(kFirstReservedLockOffset - 100, 100));
  auto reader = OpenFile(path_, FileAccess::Read, FileShare::DenyNone, FileCreation::OpenExisting);
  EXPECT_TRUE(reader->IsLockedByOther(kFirstReservedLockOffset - 1, 1));
  // DenyWrite must fail while the ReadWrite writer is open; repeating it after the Unlock shows
  // that releasing a range next to the reserved area left the writer's share state intact.
  EXPECT_THROW(OpenFile(path_, FileAccess::Read, FileShare::DenyWrite, FileCreation::OpenExisting),
               OsError);
  EXPECT_TRUE(writer->Unlock(kFirstReservedLockOffset - 100, 100));
  EXPECT_THROW(OpenFile(path_, FileAccess::Read, FileShare::DenyWrite, FileCreation::OpenExisting),
               OsError)
      << "unlocking must not drop the writer's share marker";
}

// A read-only file gives Read handles an O_RDONLY descriptor, whose locks
// are shared: they keep writers' exclusive locks out but not each other.
TEST_F(ByteRangeLockTest, LocksThroughReadOnlyDescriptorsAreShared) {
  auto writer = Open(FileAccess::ReadWrite);  // opened while the file was writable
  ASSERT_TRUE(writer->TryLock(10, 1));
  // The writer keeps its writable descriptor, because permissions are checked only at open; Read
  // handles opened from now on can get only O_RDONLY descriptors.
  ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
  auto reader = Open(FileAccess::Read);
  auto second_reader = Open(FileAccess::Read);
  // The reference dynamic_cast throws std::bad_cast unless Open returned a PosixFileHandle.
  ASSERT_FALSE(dynamic_cast<PosixFileHandle&>(*reader).DescriptorWritable());

  EXPECT_FALSE(reader->TryLock(10, 1)) << "a writer's exclusive lock keeps readers out";
  ASSERT_TRUE(reader->TryLock(20, 1));
  EXPECT_TRUE(second_reader->TryLock(20, 1)) << "shared locks coexist";
  EXPECT_FALSE(writer->TryLock(20, 1)) << "shared locks keep the writer out";
  EXPECT_TRUE(writer->IsLockedByOther(20, 1));
  EXPECT_FALSE(reader->TryLock(20, 1)) << "still no overlap through one handle";

  EXPECT_TRUE(reader->Unlock(20, 1));
  // Shared locks count per holder: second_reader's lock at byte 20 still keeps the writer's
  // exclusive lock out.
  EXPECT_FALSE(writer->TryLock(20, 1)) << "the second reader still holds it";
  EXPECT_TRUE(second_reader->Unlock(20, 1));
  EXPECT_TRUE(writer->TryLock(20, 1));
}

// Eight threads race for [100, 110) through one handle; because the kernel would grant a
// description its own re-lock, only the handle's record of held ranges can refuse the losers, so
// exactly one may win.
TEST_F(ByteRangeLockTest, ConcurrentLocksOfOneRangeThroughOneHandleHaveOneWinner) {
  auto handle = Open();
  constexpr int kThreads = 8;
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> granted{0};
    // The threads spin on go so that their TryLock calls start together rather than one by one as
    // each thread starts.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        if (handle->TryLock(100, 10)) ++granted;
      });
    }
    go = true;
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(granted.load(), 1) << "round " << round;
    // Each round frees the range so the next round races over a free range again; 20 rounds give
    // the race more chances to show.
    ASSERT_TRUE(handle->Unlock(100, 10));
  }
}

// A handle adopted from a raw descriptor must take part in the same locking as one from OpenFile,
// and it must own the descriptor.
TEST_F(ByteRangeLockTest, HandleFromADescriptorLocksLikeAnOpenedOne) {
  int fd = open(path_.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto adopted = CreateFileHandleFromFd(fd, path_, FileAccess::ReadWrite);
  auto other = Open();
  ASSERT_TRUE(adopted->TryLock(5, 5));
  EXPECT_FALSE(other->TryLock(9, 1));
  char buffer[5];
  // Offset 2 of "a small file" starts "small".
  EXPECT_EQ(adopted->ReadAt(2, buffer, 5), 5u);
  EXPECT_EQ(std::string(buffer, 5), "small");
  adopted->Close();
  // fcntl(F_GETFD) returns -1 on a descriptor that is no longer open, which shows Close closed fd
  // itself.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the handle owned the descriptor";
  EXPECT_TRUE(other->TryLock(9, 1));
}

// A ReadWrite handle over an O_RDONLY descriptor is refused with EINVAL; the refusal must leave fd
// open, so the same descriptor can still become a Read handle.
TEST_F(ByteRangeLockTest, ReadWriteHandleNeedsAWritableDescriptor) {
  int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ErrnoOf([&] { CreateFileHandleFromFd(fd, path_, FileAccess::ReadWrite); }), EINVAL);
  EXPECT_NE(fcntl(fd, F_GETFD), -1) << "a refused descriptor stays the caller's";
  auto reader = CreateFileHandleFromFd(fd, path_, FileAccess::Read);
  char c;
  EXPECT_EQ(reader->ReadAt(0, &c, 1), 1u);
  EXPECT_EQ(c, 'a');
}

}  // namespace
}  // namespace platform
