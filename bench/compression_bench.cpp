// Compression ratio and speed of the block compression algorithms.
//
// Two inputs: 400 KB of generated English-like text (deterministic, always
// available) and the license texts under /usr/share/common-licenses
// concatenated (real English; skipped when the directory is missing). Each
// benchmark reports the ratio compressed/original as the counter "ratio" and
// the input bytes per second as throughput.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/codec/block_compression.h"
#include "testing/engine/compression_test_data.h"

namespace {

// Built on first call and kept for the rest of the process, so every benchmark that uses it
// compresses the same bytes without generating them again.
const std::vector<uint8_t>& GeneratedText() {
  static const std::vector<uint8_t> text = qel::testdata::EnglishLikeText(400000, 2024);
  return text;
}

// Concatenates the directory's regular files once. It stays empty when the directory is missing,
// and Run then skips the license benchmarks.
const std::vector<uint8_t>& LicenseText() {
  static const std::vector<uint8_t> text = [] {
    std::vector<uint8_t> all;
    const std::filesystem::path dir = "/usr/share/common-licenses";
    // The error_code overloads report failures in ec instead of throwing, so an unreadable
    // directory only yields fewer files or none.
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) return all;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
      if (e.is_regular_file()) files.push_back(e.path());
    }
    // Directory iteration has no fixed order, so sorting the paths makes the concatenated input
    // the same on every run.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      all.insert(all.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
  }();
  return text;
}

void Run(benchmark::State& state, const std::vector<uint8_t>& input) {
  // range(0) and range(1) are the two values of one Args pair registered in Cases.
  const auto algorithm = static_cast<uint8_t>(state.range(0));
  const auto mode = static_cast<uint8_t>(state.range(1));
  if (input.empty()) {
    state.SkipWithError("input not available on this machine");
    return;
  }
  // CompressBuffer writes the compressed length here. The ratio uses the length from the last
  // iteration: 120,000 bytes from 400,000 gives 0.3.
  int64_t size = 0;
  for (auto _ : state) {
    qel::EngineBuffer out;
    if (!qel::CompressBuffer(algorithm, mode, input.data(), static_cast<int64_t>(input.size()), out,
                             size)) {
      state.SkipWithError("compression failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ratio"] = static_cast<double>(size) / static_cast<double>(input.size());
  state.counters["bytes"] = static_cast<double>(input.size());
  // Input bytes times iterations lets the library report throughput as input bytes per second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(input.size()));
}

void BM_CompressGeneratedText(benchmark::State& state) { Run(state, GeneratedText()); }
void BM_CompressLicenseText(benchmark::State& state) { Run(state, LicenseText()); }

void BM_DecompressGeneratedText(benchmark::State& state) {
  const auto algorithm = static_cast<uint8_t>(state.range(0));
  const auto mode = static_cast<uint8_t>(state.range(1));
  const auto& input = GeneratedText();
  qel::EngineBuffer packed;
  int64_t packed_size = 0;
  // Compressed once, before the timed loop, so only decompression is measured.
  if (!qel::CompressBuffer(algorithm, mode, input.data(), static_cast<int64_t>(input.size()),
                           packed, packed_size)) {
    state.SkipWithError("compression failed");
    return;
  }
  for (auto _ : state) {
    qel::EngineBuffer out;
    // The original length goes with every call, set again before each one.
    int64_t size = static_cast<int64_t>(input.size());
    if (!qel::DecompressBuffer(algorithm, packed.data(), packed_size, size, out)) {
      state.SkipWithError("decompression failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(input.size()));
}

// {algorithm, mode}: zlib 9, bzip2 9, PPM 1, 5, 9.
void Cases(benchmark::internal::Benchmark* b) {
  // Each Args pair becomes a separate benchmark run, labelled alg and mode in the output.
  b->ArgNames({"alg", "mode"});
  b->Args({qel::kCompressionZlib, 1})->Args({qel::kCompressionZlib, 9});
  b->Args({qel::kCompressionBzip, 9});
  b->Args({qel::kCompressionPpm, 1})
      ->Args({qel::kCompressionPpm, 5})
      ->Args({qel::kCompressionPpm, 9});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_CompressGeneratedText)->Apply(Cases);
BENCHMARK(BM_CompressLicenseText)->Apply(Cases);
BENCHMARK(BM_DecompressGeneratedText)->Apply(Cases);

}  // namespace

// Defines main, which parses the library's flags and runs every registered benchmark.
BENCHMARK_MAIN();
