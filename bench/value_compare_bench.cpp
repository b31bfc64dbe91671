// Value comparison on the index hot path: keys of one type compared in their
// record representation, as the B-tree compares them. Short strings go
// through the locale collation without allocating; integers compare in place.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "engine/codec/byte_io.h"
#include "engine/core/qel_variant.h"
#include "engine/core/value_compare.h"
#include "platform/text/collation.h"

namespace {

// Collation alone, for reference.
void BM_CollateShortStrings(benchmark::State& state) {
  bool ci = state.range(0) != 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(platform::TCollation::CompareSingleByte("Smithson", "Smythe", ci));
  }
}
BENCHMARK(BM_CollateShortStrings)->Arg(0)->Arg(1);

// Two STRING keys of a record buffer (zero-terminated, unaligned).
void BM_CompareValuesString(benchmark::State& state) {
  bool ci = state.range(0) != 0;
  char buffer[64] = {};
  std::strcpy(buffer + 1, "Henderson, Margaret");
  std::strcpy(buffer + 33, "Henderson, Martin");
  for (auto _ : state) {
    benchmark::DoNotOptimize(qel::CompareValues(buffer + 1, buffer + 33, qel::bftString,
                                                qel::bftString, false, false, -1, ci));
  }
}
BENCHMARK(BM_CompareValuesString)->Arg(0)->Arg(1);

// Equal keys, the common result of a unique-index probe.
void BM_CompareValuesEqualString(benchmark::State& state) {
  const char* key = "Henderson, Margaret";
  std::string copy = key;
  for (auto _ : state) {
    benchmark::DoNotOptimize(qel::CompareValues(key, copy.c_str(), qel::bftString, qel::bftString,
                                                false, false, -1, false));
  }
}
BENCHMARK(BM_CompareValuesEqualString);

void BM_CompareValuesInteger(benchmark::State& state) {
  uint8_t buffer[9];
  qel::StoreLE<int32_t>(buffer + 1, 123456);
  qel::StoreLE<int32_t>(buffer + 5, 123457);
  for (auto _ : state) {
    benchmark::DoNotOptimize(qel::CompareValues(buffer + 1, buffer + 5, qel::bftInteger,
                                                qel::bftInteger, false, false, -1, false));
  }
}
BENCHMARK(BM_CompareValuesInteger);

// Mixed types convert one side: the price of a comparison across types.
void BM_CompareValuesIntegerWithWord(benchmark::State& state) {
  uint8_t buffer[8];
  qel::StoreLE<int32_t>(buffer, -1);
  qel::StoreLE<uint16_t>(buffer + 4, 5);
  for (auto _ : state) {
    benchmark::DoNotOptimize(qel::CompareValues(buffer, buffer + 4, qel::bftInteger, qel::bftWord,
                                                false, false, -1, false));
  }
}
BENCHMARK(BM_CompareValuesIntegerWithWord);

void BM_VariantCompareBorrowedStrings(benchmark::State& state) {
  static const char kLeft[] = "Henderson, Margaret";
  static const char kRight[] = "Henderson, Martin";
  qel::TQELVariant left, right;
  left.SetData(kLeft, sizeof kLeft, false, qel::bftString);
  right.SetData(kRight, sizeof kRight, false, qel::bftString);
  for (auto _ : state) benchmark::DoNotOptimize(left.Compare(right, false, false, false));
}
BENCHMARK(BM_VariantCompareBorrowedStrings);

}  // namespace

BENCHMARK_MAIN();
