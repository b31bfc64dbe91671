// Value comparison on the index hot path: keys of one type compared in their
// record representation, as the B-tree compares them. Short strings go
// through the key collation without allocating; integers compare in place.
// Also LIKE matching on long text with hostile patterns, whose cost must stay
// within text length x pattern length.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "engine/codec/byte_io.h"
#include "engine/core/values/like_match.h"
#include "engine/core/values/qel_variant.h"
#include "engine/core/values/value_compare.h"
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

std::string Repeat(std::string_view part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

// LIKE on hostile input. Arguments: text length, then the case; the counter
// "steps" is text length x pattern length, the bound the matcher keeps to.
void BM_LikeHostile(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  const bool ci = state.range(2) != 0;
  std::string text(size, 'a');
  std::string pattern;
  switch (state.range(1)) {
    case 0:  // 50 x "%a", then "b": fails only at the very end
      pattern = Repeat("%a", 50) + "b";
      break;
    case 1:  // 1,000 x "%a"
      pattern = Repeat("%a", 1000);
      break;
    case 2:  // a 100-character pattern that fails only at its end, on a memo
      pattern = "%" + std::string(98, 'a') + "b";
      break;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(qel::LikeMatch(text, pattern, false, ci, '\\'));
  }
  state.counters["steps"] = static_cast<double>(text.size()) * static_cast<double>(pattern.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LikeHostile)
    ->Args({20000, 0, 0})
    ->Args({20000, 0, 1})
    ->Args({100000, 1, 0})
    ->Args({10 << 20, 2, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
