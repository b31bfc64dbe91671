// TQELMemoryStream and the element helpers the page managers save and load
// through.
#include "engine/codec/qel_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "engine/codec/memory_manager.h"
#include "testing/engine/storage_test_util.h"

namespace qel {
namespace {

using testing_util::CaughtFrom;

// Copies the whole content, from byte 0 up to Size(), whatever the current position, so the checks
// compare exact bytes without having to seek first.
std::vector<uint8_t> Contents(const TQELMemoryStream& stream) {
  return {stream.Memory(), stream.Memory() + stream.Size()};
}

TEST(MemoryStreamTest, WritesReadBackFromAnyPosition) {
  TQELMemoryStream stream;
  const char text[] = "page manager";
  // A write moves the position on by the number of bytes written and grows Size to match: 12 bytes
  // into an empty stream leave both at 12.
  EXPECT_EQ(stream.Write(text, 12), 12);
  EXPECT_EQ(stream.Position(), 12);
  EXPECT_EQ(stream.Size(), 12);
  ASSERT_TRUE(stream.SetPosition(5));
  char part[8] = {};
  EXPECT_EQ(stream.Read(part, 7), 7);
  EXPECT_EQ(std::string(part, 7), "manager");
  // Reading at the end is not an error; it returns 0 bytes.
  EXPECT_EQ(stream.Read(part, 1), 0) << "at the end";
  // Overwriting in the middle keeps the size.
  ASSERT_TRUE(stream.SetPosition(0));
  // Replacing bytes 0..3 changes only those bytes, so Size stays at 12.
  EXPECT_EQ(stream.Write("PAGE", 4), 4);
  EXPECT_EQ(stream.Size(), 12);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(stream.Memory()), 12), "PAGE manager");
}

TEST(MemoryStreamTest, ReadStopsAtTheEnd) {
  TQELMemoryStream stream;
  stream.Write("abcdef", 6);
  stream.SetPosition(4);
  char out[10] = {};
  // Only 6 - 4 = 2 bytes are left, so asking for 10 returns 2 and leaves the position at the end,
  // 6.
  EXPECT_EQ(stream.Read(out, 10), 2);
  EXPECT_EQ(std::string(out, 2), "ef");
  EXPECT_EQ(stream.Position(), 6);
  // A position past the end (9 of 6) is accepted, and reading there gives 0 bytes.
  stream.SetPosition(9);
  EXPECT_EQ(stream.Read(out, 1), 0) << "past the end";
}

TEST(MemoryStreamTest, SeekFromEachOrigin) {
  struct Case {
    TQELSeekOrigin origin;
    int64_t offset;
    int64_t expected;  // -1: refused, position unchanged
  };
  // Every case starts at position 4 in 10 bytes. For example, kCurrent +2 gives 6, kEnd -1 gives
  // 9, and kEnd +5 gives 15, past the end but allowed. A negative result such as kCurrent -5 (4 -
  // 5 = -1) is refused.
  const Case cases[] = {
      {TQELSeekOrigin::kBeginning, 3, 3}, {TQELSeekOrigin::kCurrent, 2, 6},
      {TQELSeekOrigin::kCurrent, -4, 0},  {TQELSeekOrigin::kEnd, -1, 9},
      {TQELSeekOrigin::kEnd, 5, 15},      {TQELSeekOrigin::kBeginning, -1, -1},
      {TQELSeekOrigin::kCurrent, -5, -1}, {TQELSeekOrigin::kEnd, -11, -1},
  };
  for (const Case& c : cases) {
    TQELMemoryStream stream;
    stream.Write("0123456789", 10);
    stream.SetPosition(4);
    EXPECT_EQ(stream.Seek(c.offset, c.origin), c.expected) << c.offset;
    // A refused seek returns -1 and leaves the position at 4.
    EXPECT_EQ(stream.Position(), c.expected < 0 ? 4 : c.expected) << c.offset;
  }
}

TEST(MemoryStreamTest, GapsAndGrowthReadAsZeros) {
  TQELMemoryStream stream;
  stream.Write("abcdefgh", 8);
  stream.SetSize(2);  // the old bytes stay in the block behind the end
  EXPECT_EQ(stream.Size(), 2);
  EXPECT_EQ(stream.Position(), 2) << "moved back to the new end";
  // The write at 5 in a 2-byte stream has to fill bytes 2..4 with zeros and not show the stale
  // "cde" still in the block.
  stream.SetPosition(5);
  stream.Write("z", 1);
  EXPECT_EQ(Contents(stream), (std::vector<uint8_t>{'a', 'b', 0, 0, 0, 'z'}));
  // Growing through SetSize also pads the new bytes with zeros.
  stream.SetSize(8);
  EXPECT_EQ(Contents(stream), (std::vector<uint8_t>{'a', 'b', 0, 0, 0, 'z', 0, 0}));
}

TEST(MemoryStreamTest, CapacityDoublesAndSizeZeroGivesTheBlockBack) {
  // Sets a baseline so that only the bytes the stream's own block adds or gives back are measured.
  const int64_t before = MemoryManager().AllocatedBytes();
  {
    TQELMemoryStream stream;
    EXPECT_EQ(stream.Capacity(), 0);
    EXPECT_EQ(stream.Memory(), nullptr);
    std::vector<uint8_t> bytes(100, 7);
    stream.Write(bytes.data(), 100);
    // The block grows to twice the size needed: 100 bytes give a capacity of 200.
    EXPECT_EQ(stream.Capacity(), 200);
    stream.Write(bytes.data(), 100);
    EXPECT_EQ(stream.Capacity(), 200) << "fits";
    stream.Write(bytes.data(), 1);
    // The growth doubles the size required and not the old capacity. 201 bytes do not fit in 200,
    // so the capacity becomes 2 * 201 = 402.
    EXPECT_EQ(stream.Capacity(), 402);
    // The memory manager is charged exactly the capacity, not the size.
    EXPECT_EQ(MemoryManager().AllocatedBytes(), before + 402);
    // Clear frees the block at once, so Memory() goes back to null and the allocated count returns
    // to the baseline.
    stream.Clear();
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(stream.Position(), 0);
    EXPECT_EQ(stream.Memory(), nullptr);
    EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
    // This write after Clear makes a new block, and leaving the scope must free it (checked
    // below).
    stream.Write(bytes.data(), 10);
  }
  EXPECT_EQ(MemoryManager().AllocatedBytes(), before) << "released with the stream";
}

TEST(MemoryStreamTest, ElementHelpersRoundTripLittleEndian) {
  TQELMemoryStream stream;
  // The last argument is a code that goes into the exception if the transfer falls short. -2 is
  // stored as FE FF FF FF and 0xBEEF as EF BE, low byte first.
  WriteStreamI32(stream, -2, 1);
  WriteStreamU16(stream, 0xBEEF, 2);
  EXPECT_EQ(Contents(stream), (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF, 0xEF, 0xBE}));
  stream.SetPosition(0);
  EXPECT_EQ(ReadStreamI32(stream, 3), -2);
  EXPECT_EQ(ReadStreamU16(stream, 4), 0xBEEF);
}

TEST(MemoryStreamTest, ShortReadNamesItsCodePositionAndCounts) {
  TQELMemoryStream stream;
  stream.Write("abcdef", 6);
  stream.SetPosition(4);
  // Only 2 of the 4 bytes are left after position 4. The exception carries the caller's code as
  // NativeError, and the message gives the position before the read, the size, the bytes asked for
  // and the bytes got.
  const auto e = CaughtFrom([&] { ReadStreamI32(stream, 10371); });
  EXPECT_EQ(e.NativeError(), 10371);
  EXPECT_EQ(e.Text(),
            "Cannot read from stream. Position = 4, Stream size = 6, Block size = 4, "
            "Bytes Read = 2");
}

// Takes at most `room` bytes in all, as a full device would.
class FullStream : public TQELMemoryStream {
 public:
  explicit FullStream(int64_t room) : room_(room) {}
  int64_t Write(const void* buffer, int64_t count) override {
    // The stream takes only the bytes that still fit under room_. For example, room 5 at position
    // 2 with 4 asked for gives 3. At or past room_ it writes nothing.
    const int64_t n = std::min(count, room_ - Position());
    return n <= 0 ? 0 : TQELMemoryStream::Write(buffer, n);
  }

 private:
  int64_t room_;
};

TEST(MemoryStreamTest, ShortWriteNamesItsCodePositionAndCounts) {
  FullStream stream(5);
  WriteStreamU16(stream, 1, 1);
  // Position 2 leaves room for 3 of the 4 bytes. The stream grows to 5, and the error reports 3
  // bytes written and the position from before the write.
  const auto e = CaughtFrom([&] { WriteStreamI32(stream, 7, 10364); });
  EXPECT_EQ(e.NativeError(), 10364);
  EXPECT_EQ(e.Text(),
            "Cannot write to stream. Position = 2, Stream size = 5, Block size = 4, "
            "Bytes Write = 3");
}

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> bytes(n);
  // The byte value changes with the index, so a piece copied from the wrong offset would fail the
  // memcmp.
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return bytes;
}

TEST(StreamCopyTest, CopiesInPiecesOfTheBlockSizeAndReportsEachPiece) {
  struct Case {
    int64_t block_size;
    int64_t count;
    std::vector<int64_t> progress;
  };
  // Progress is reported once for each piece, as a running total. 250000 bytes in 102400-byte
  // pieces give 102400 + 102400 + 45200, reported as 102400, 204800 and 250000. A count of 0
  // reports nothing.
  const Case cases[] = {
      {102400, 250000, {102400, 204800, 250000}},
      {1000, 2500, {1000, 2000, 2500}},
      {5000, 5000, {5000}},
      {5000, 1, {1}},
      {5000, 0, {}},
  };
  for (const Case& c : cases) {
    TQELMemoryStream source;
    const auto bytes = Pattern(static_cast<size_t>(c.count) + 10);
    source.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    // The copy starts at the source's current position (10), not at its beginning.
    source.SetPosition(10);
    TQELMemoryStream target;
    // The target already holds "ab" at position 2, so copied bytes must land after it.
    target.Write("ab", 2);
    target.SetCopyBlockSize(c.block_size);
    std::vector<int64_t> progress;
    target.SetProgress([&](int64_t done, int64_t total) {
      EXPECT_EQ(total, c.count);
      progress.push_back(done);
    });
    // The last two arguments are the codes raised for a short read and a short write. CopyFrom
    // returns the number of bytes copied.
    EXPECT_EQ(target.CopyFrom(source, c.count, 1, 2), c.count);
    EXPECT_EQ(progress, c.progress) << c.block_size << "/" << c.count;
    ASSERT_EQ(target.Size(), c.count + 2);
    EXPECT_EQ(std::memcmp(target.Memory() + 2, bytes.data() + 10, static_cast<size_t>(c.count)), 0);
    // The source is left just past the copied bytes.
    EXPECT_EQ(source.Position(), 10 + c.count);
  }
}

TEST(StreamCopyTest, CopyAllStartsAtTheSourcesBeginning) {
  TQELMemoryStream source;
  const auto bytes = Pattern(300000);
  // Even though the source's position is at its end, CopyAllFrom copies all 300000 bytes from byte
  // 0.
  source.Write(bytes.data(), 300000);  // positioned at the end
  TQELMemoryStream target;
  EXPECT_EQ(target.CopyAllFrom(source, 1, 2), 300000);
  EXPECT_EQ(Contents(target), bytes);
}

TEST(StreamCopyTest, BlockSizeZeroIsRefusedByBothCopies) {
  TQELMemoryStream source;
  source.Write("abc", 3);
  source.SetPosition(0);
  TQELMemoryStream target;
  // A block size of 0 is refused before any byte moves. Each copy raises its own code, and the
  // target stays empty.
  target.SetCopyBlockSize(0);
  auto e = CaughtFrom([&] { target.CopyFrom(source, 3, 1, 2); });
  EXPECT_EQ(e.NativeError(), 10418);
  EXPECT_EQ(e.Text(), "Stream block size = 0 is not allowed");
  e = CaughtFrom([&] { target.CopyAllFrom(source, 1, 2); });
  EXPECT_EQ(e.NativeError(), 10419);
  EXPECT_EQ(target.Size(), 0) << "nothing copied";
}

TEST(StreamCopyTest, ShortTransfersRaiseTheCallersCodes) {
  TQELMemoryStream source;
  source.Write("abcdef", 6);
  source.SetPosition(2);
  TQELMemoryStream target;
  // Asking for 10 bytes from position 2 of 6 gets 4. The read code 501 is raised, and the message
  // shows the piece asked for (10) and the bytes actually read.
  auto e = CaughtFrom([&] { target.CopyFrom(source, 10, 501, 502); });
  EXPECT_EQ(e.NativeError(), 501);
  EXPECT_EQ(e.Text(),
            "Cannot read from stream. Position = 2, Stream size = 6, Block size = 10, "
            "Bytes Read = 4");
  source.SetPosition(0);
  FullStream full(4);
  // The source's 6 bytes read fine, but the target takes only 4, so the write code 502 is raised.
  e = CaughtFrom([&] { full.CopyFrom(source, 6, 501, 502); });
  EXPECT_EQ(e.NativeError(), 502);
  EXPECT_EQ(e.Text(),
            "Cannot write to stream. Position = 0, Stream size = 4, Block size = 6, "
            "Bytes Write = 4");
}

TEST(StreamLockTest, ExclusiveLockKeepsOtherThreadsOut) {
  TQELMemoryStream stream;
  platform::RecursiveMutex& lock = stream.ExclusiveLock();
  lock.lock();
  // Starts as true so that a thread body that never ran could not pass the check by accident.
  bool other_got_it = true;
  std::thread other([&] {
    other_got_it = false;
    // The check has to come from another thread: the mutex is recursive, so the owning thread's
    // own try_lock would succeed.
    if (lock.try_lock()) {
      other_got_it = true;
      lock.unlock();
    }
  });
  other.join();
  EXPECT_FALSE(other_got_it);
  lock.unlock();
  // Once the lock is released, another thread can take it.
  std::thread later([&] {
    other_got_it = false;
    if (lock.try_lock()) {
      other_got_it = true;
      lock.unlock();
    }
  });
  later.join();
  EXPECT_TRUE(other_got_it);
}

}  // namespace
}  // namespace qel
