/*
 * Exercises TQELMemoryManager's block layout, byte accounting, guard checks, reallocation,
 * allocation-method table, available-memory source and fault hook, then EngineBuffer's release of
 * memory through the process-wide MemoryManager(). Tests on a fixture or local manager start from
 * zero counters. The EngineBuffer tests share the global instance, so they compare against the
 * counts read at their start. Failures are checked by the native code of the EQELException raised,
 * through NativeCodeOf.
 */
#include "engine/codec/memory_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/codec/byte_io.h"
#include "engine/codec/engine_buffer.h"
#include "engine/codec/qel_exception.h"

namespace qel {
namespace {

// Runs f and returns the native code of the EQELException it raises (0 if none).
template <typename F>
int32_t NativeCodeOf(F&& f) {
  // Only EQELException is caught; any other exception propagates and fails the test, and a call
  // that raises nothing yields 0.
  try {
    f();
  } catch (const EQELException& e) {
    return e.NativeError();
  }
  return 0;
}

class MemoryManagerTest : public testing::Test {
 protected:
  TQELMemoryManager mm_;
};

TEST_F(MemoryManagerTest, BlockLayoutAroundTheData) {
  uint8_t* p = mm_.GetMem(100);
  // The data starts kDataOffset (9) bytes into the block, so the header fields sit at negative
  // offsets from p.
  const uint8_t* block = p - 9;
  // LoadLE is needed because the size field sits at an unaligned address.
  EXPECT_EQ(LoadLE<int32_t>(block + 0), 100);
  EXPECT_EQ(block[4], 0);  // process heap
  // The head guard as stored, lowest byte first.
  const uint8_t head[] = {0xAC, 0xCC, 0xCA, 0xAC};
  EXPECT_EQ(std::memcmp(block + 5, head, 4), 0);
  const uint8_t tail[] = {0xCE, 0xAC, 0xCE, 0xAC};
  EXPECT_EQ(std::memcmp(p + 100, tail, 4), 0);
  EXPECT_EQ(mm_.GetMemSize(p), 100);
  mm_.FreeAndNillMem(p);
  EXPECT_EQ(p, nullptr);
}

// A reallocation must move the count by the size difference, here 1 to 300, and freeing every
// block must bring it back to the start value.
TEST_F(MemoryManagerTest, AllocatedBytesReturnsToItsStart) {
  const int64_t start = mm_.AllocatedBytes();
  std::vector<uint8_t*> blocks;
  for (int64_t size : {1, 7, 4096, 65536}) blocks.push_back(mm_.GetMem(size));
  EXPECT_EQ(mm_.AllocatedBytes(), start + 1 + 7 + 4096 + 65536);
  mm_.ReallocMem(blocks[0], false, 300);
  EXPECT_EQ(mm_.AllocatedBytes(), start + 300 + 7 + 4096 + 65536);
  for (uint8_t*& b : blocks) mm_.FreeAndNillMem(b);
  EXPECT_EQ(mm_.AllocatedBytes(), start);
}

TEST_F(MemoryManagerTest, SizesOutsideTheSizeFieldAreRefused) {
  // Size 0 has its own code; the negative and oversized requests below share the out-of-memory
  // code.
  EXPECT_EQ(NativeCodeOf([&] { mm_.GetMem(0); }), 30286);
  EXPECT_EQ(NativeCodeOf([&] { mm_.GetMem(-1); }), 30015);
  // 2^32 + 5 would be recorded as 5 in a 32-bit size field.
  EXPECT_EQ(NativeCodeOf([&] { mm_.GetMem((int64_t{1} << 32) + 5); }), 30015);
  // One more than kMaxBlockSize is refused, because the 32-bit signed size field could not hold
  // it.
  EXPECT_EQ(NativeCodeOf([&] { mm_.GetMem(int64_t{INT32_MAX} + 1); }), 30015);
  // Refused requests allocate nothing, so the counter never moved.
  EXPECT_EQ(mm_.AllocatedBytes(), 0);
}

TEST_F(MemoryManagerTest, NullPointers) {
  EXPECT_EQ(mm_.GetMemSize(nullptr), 0);
  uint8_t* p = nullptr;
  mm_.FreeAndNillMem(p);  // nothing to free
  mm_.ReallocMemZeroed(p, 16);
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], 0);
  mm_.FreeAndNillMem(p);
}

TEST_F(MemoryManagerTest, TailOverrunIsFreedClearedAndReported) {
  uint8_t* p = mm_.GetMem(32);
  // p[32] is the first byte of the tail guard of a 32-byte block.
  p[32] ^= 0xFF;  // the byte right after the data
  EXPECT_EQ(NativeCodeOf([&] { mm_.FreeAndNillMem(p); }), 30137);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(mm_.AllocatedBytes(), 0);
  // The fixture's manager is fresh, so this overrun is its first.
  EXPECT_EQ(mm_.DetectedOverruns(), 1);
}

TEST_F(MemoryManagerTest, BrokenHeadGuardIsRefusedAndNotReleased) {
  uint8_t* p = mm_.GetMem(8);
  uint8_t* const original = p;
  // p[-1] is block offset 8, the last of the four head-guard bytes at offsets 5 to 8.
  p[-1] ^= 0x01;  // last byte of the head guard
  EXPECT_EQ(NativeCodeOf([&] { mm_.GetMemSize(p); }), 30005);
  EXPECT_EQ(NativeCodeOf([&] { mm_.FreeAndNillMem(p); }), 30001);
  EXPECT_EQ(NativeCodeOf([&] { mm_.ReallocMem(p, false, 16); }), 30002);
  // None of the three calls released or cleared the pointer, so its 8 bytes are still counted.
  EXPECT_EQ(p, original);
  EXPECT_EQ(mm_.AllocatedBytes(), 8);
  p[-1] ^= 0x01;  // repair, so the block can be released for real
  mm_.FreeAndNillMem(p);
  EXPECT_EQ(mm_.AllocatedBytes(), 0);
}

TEST_F(MemoryManagerTest, ReallocKeepsLeadingBytesAndZeroFillsGrowth) {
  uint8_t* p = mm_.GetMem(10);
  for (int i = 0; i < 10; ++i) p[i] = static_cast<uint8_t>(i + 1);
  // Shrinking from 10 to 4 keeps the first four bytes, 1 to 4.
  mm_.ReallocMem(p, false, 4);
  ASSERT_EQ(mm_.GetMemSize(p), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p[i], i + 1);
  // Growing with zero fill keeps bytes 0 to 3 and zeroes the 3996 gained bytes, 4 to 3999.
  mm_.ReallocMemZeroed(p, 4000);
  ASSERT_EQ(mm_.GetMemSize(p), 4000);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p[i], i + 1);
  for (int i = 4; i < 4000; ++i) ASSERT_EQ(p[i], 0) << i;
  mm_.FreeAndNillMem(p);
}

TEST_F(MemoryManagerTest, ReallocFailuresBecome30014AndLeaveOneLiveBlock) {
  uint8_t* p = mm_.GetMem(8);
  // The inner GetMem(0) failure (30286) is reported as ReallocMem's 30014, and p keeps its 8-byte
  // block.
  EXPECT_EQ(NativeCodeOf([&] { mm_.ReallocMem(p, false, 0); }), 30014);
  EXPECT_EQ(mm_.GetMemSize(p), 8);  // untouched

  // An overrun found while releasing the old block: the caller already holds
  // the new block, and the old one is gone.
  p[8] = 0;
  try {
    mm_.ReallocMem(p, false, 64);
    ADD_FAILURE() << "overrun not reported";
  } catch (const EQELException& e) {
    EXPECT_EQ(e.NativeError(), 30014);
    // The native code is 30014, yet the overrun is still named in the text.
    EXPECT_NE(e.Text().find("Memory overrun detected"), std::string::npos) << e.Message();
  }
  // The new 64-byte block is in place and the old 8-byte block was released, so only 64 bytes
  // remain counted.
  EXPECT_EQ(mm_.GetMemSize(p), 64);
  EXPECT_EQ(mm_.AllocatedBytes(), 64);
  mm_.FreeAndNillMem(p);
  EXPECT_EQ(mm_.AllocatedBytes(), 0);
}

TEST(MemoryManagerMethodsTest, EveryMethodOfTheTableAllocatesAndReleases) {
  // Rows are consulted from the last to the first: small blocks from virtual
  // memory, larger ones from global memory, the rest by the default.
  TQELMemoryManager mm({{100000, TQELMemoryManager::kGlobalMemory},
                        {1000, TQELMemoryManager::kVirtualMemory}},
                       TQELMemoryManager::kHeap);
  struct Expect {
    int64_t size;
    uint8_t method;
  };
  // Total sizes 113, 5013 and 200013 fall under the 1000 row, under the 100000 row and under
  // neither, giving methods 1, 2 and the default 0.
  for (Expect e : {Expect{100, 1}, Expect{5000, 2}, Expect{200000, 0}}) {
    uint8_t* p = mm.GetMemZeroed(e.size);
    EXPECT_EQ(p[-9 + 4], e.method) << e.size;
    // Writing the last data byte must not disturb the tail guard, or the free below would raise.
    p[e.size - 1] = 0x5A;
    mm.FreeAndNillMem(p);
  }
  EXPECT_EQ(mm.AllocatedBytes(), 0);

  // An empty table sends every block to the default method, here the unknown value 7.
  TQELMemoryManager unknown({}, 7);
  try {
    unknown.GetMem(1);
    ADD_FAILURE();
  } catch (const EQELException& e) {
    EXPECT_EQ(e.NativeError(), 30340);
    EXPECT_EQ(e.Text(), "Unknown GetMem method type: 7");
  }
}

TEST(MemoryManagerMethodsTest, AvailableMemoryIsRememberedAndInjectable) {
  TQELMemoryManager mm;
  EXPECT_GT(mm.GetAvailableMemory(), 0);
  mm.SetAvailableMemorySource([] { return int64_t{123} << 20; });
  EXPECT_EQ(mm.GetAvailableMemory(), int64_t{123} << 20);
  EXPECT_EQ(mm.LastAvailableMemory(), int64_t{123} << 20);
}

TEST(MemoryManagerMethodsTest, FaultHookRefusesTheSizesItChoosesAsOutOfMemory) {
  TQELMemoryManager mm;
  std::vector<int64_t> asked;
  mm.SetFaultHook([&asked](int64_t size) {
    asked.push_back(size);
    return size >= 1000;
  });
  uint8_t* small = mm.GetMem(999);
  try {
    mm.GetMem(1000);
    ADD_FAILURE() << "the hook's refusal was ignored";
  } catch (const EQELException& e) {
    EXPECT_EQ(e.NativeError(), 30015);
    // The size in the text is the total block, 1000 plus the 13 bytes of overhead.
    EXPECT_EQ(e.Text(), "GetMem error: out of memory allocating 1013 bytes");
  }
  // A growing block meets the refusal inside ReallocMem and keeps its data.
  small[0] = 0x42;
  EXPECT_EQ(NativeCodeOf([&] { mm.ReallocMem(small, false, 5000); }), 30014);
  EXPECT_EQ(mm.GetMemSize(small), 999);
  EXPECT_EQ(small[0], 0x42);
  // The hook sees data sizes, not block totals, and ReallocMem's growth to 5000 consults it too.
  EXPECT_EQ(asked, (std::vector<int64_t>{999, 1000, 5000}));
  EXPECT_EQ(mm.AllocatedBytes(), 999);

  mm.SetFaultHook({});
  mm.ReallocMem(small, false, 5000);
  EXPECT_EQ(mm.GetMemSize(small), 5000);
  // A removed hook is no longer called, so the three earlier sizes are all it saw.
  EXPECT_EQ(asked.size(), 3u) << "a removed hook is still asked";
  mm.FreeAndNillMem(small);
  EXPECT_EQ(mm.AllocatedBytes(), 0);
}

TEST(MemoryManagerMethodsTest, FaultHookCanBeReplacedWhileOtherThreadsAllocate) {
  TQELMemoryManager mm;
  std::atomic<bool> stop{false};
  std::atomic<int64_t> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        try {
          uint8_t* p = mm.GetMem(64);
          mm.FreeAndNillMem(p);
        } catch (const EQELException& e) {
          EXPECT_EQ(e.NativeError(), 30015);
          refused.fetch_add(1);
        }
      }
    });
  }
  // Hooks are swapped repeatedly while three threads allocate, so a GetMem may hold a hook that
  // has just been replaced.
  for (int i = 0; i < 2000; ++i) {
    mm.SetFaultHook([](int64_t) { return true; });
    mm.SetFaultHook({});
  }
  // Leave it refusing until some allocation has met it, so the refusing
  // path is known to have run beside the replacements.
  mm.SetFaultHook([](int64_t) { return true; });
  while (refused.load() == 0) std::this_thread::yield();
  stop.store(true);
  for (auto& th : threads) th.join();
  mm.SetFaultHook({});
  // Each successful GetMem was freed and each refused one allocated nothing, so no bytes remain.
  EXPECT_EQ(mm.AllocatedBytes(), 0);
}

TEST(MemoryManagerMethodsTest, ConcurrentAllocationKeepsTheCount) {
  TQELMemoryManager mm;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&mm, t] {
      for (int i = 0; i < 2000; ++i) {
        // The modulo keeps sizes at 1 to 300 and 1 to 500, never 0, which would raise 30286.
        uint8_t* p = mm.GetMem(1 + (i * 7 + t) % 300);
        mm.ReallocMem(p, true, 1 + (i * 13 + t) % 500);
        mm.FreeAndNillMem(p);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mm.AllocatedBytes(), 0);
}

TEST(EngineBufferTest, ReleasesOnEveryPath) {
  const int64_t start = MemoryManager().AllocatedBytes();
  try {
    // The buffer's bytes start as zero, as checked below.
    EngineBuffer a(128);
    EngineBuffer b(64);
    EXPECT_EQ(a.size(), 128);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(a.data()[i], 0);
    b.Resize(256);
    EngineBuffer moved = std::move(b);
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(moved.size(), 256);
    // b grew from 64 to 256 before its block moved into `moved`, so 128 + 256 bytes are live.
    EXPECT_EQ(MemoryManager().AllocatedBytes(), start + 128 + 256);
    throw std::runtime_error("failure in the middle");
  } catch (const std::runtime_error&) {
  }
  // Unwinding destroyed all three buffers, and the moved-from b held no block.
  EXPECT_EQ(MemoryManager().AllocatedBytes(), start);
}

TEST(EngineBufferTest, OverrunInDestructorIsCountedAndExplicitFreeRaises) {
  const int64_t start = MemoryManager().AllocatedBytes();
  const int64_t overruns = MemoryManager().DetectedOverruns();
  {
    EngineBuffer a(4);
    // Byte 4 is the first tail-guard byte. The destructor cannot raise, so the overrun only shows
    // in DetectedOverruns.
    a.data()[4] = 0;
  }
  EXPECT_EQ(MemoryManager().DetectedOverruns(), overruns + 1);
  EngineBuffer b(4);
  // Byte 5 is the second tail-guard byte; any damaged guard byte counts.
  b.data()[5] = 0;
  EXPECT_EQ(NativeCodeOf([&] { b.Free(); }), 30137);
  // Free clears the buffer before raising, so nothing leaks.
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(MemoryManager().AllocatedBytes(), start);
}

}  // namespace
}  // namespace qel
