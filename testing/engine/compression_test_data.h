// Deterministic sample data for the compression tests and benchmark: random
// bytes, English-like text, records with repeated fields and repeated runs.
//
// The text comes from a fixed word list drawn with Zipf-like frequencies and
// put into sentences and paragraphs, so it compresses about as real prose
// does; every generator depends only on its arguments.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace qel::testdata {

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

inline std::vector<uint8_t> EnglishLikeText(size_t n, uint32_t seed) {
  static const char* const kWords[] = {
      "the",       "of",          "and",        "to",       "a",        "in",         "is",
      "that",      "for",         "it",         "as",       "was",      "with",       "be",
      "by",        "on",          "not",        "he",       "this",     "are",        "or",
      "his",       "from",        "at",         "which",    "but",      "have",       "an",
      "had",       "they",        "you",        "were",     "their",    "one",        "all",
      "we",        "can",         "her",        "has",      "there",    "been",       "if",
      "more",      "when",        "will",       "would",    "who",      "so",         "no",
      "database",  "table",       "record",     "index",    "page",     "file",       "value",
      "system",    "program",     "license",    "software", "copy",     "work",       "source",
      "code",      "terms",       "under",      "version",  "modify",   "distribute", "free",
      "public",    "general",     "permission", "notice",   "warranty", "without",    "any",
      "other",     "such",        "these",      "those",    "through",  "between",    "however",
      "therefore", "because",     "although",   "whether",  "provided", "condition",  "following",
      "library",   "compression", "memory",     "buffer",   "stream",   "header",     "model",
      "context",   "symbol",      "frequency",  "order",    "escape",   "range",      "coder"};
  constexpr size_t kCount = sizeof(kWords) / sizeof(kWords[0]);
  // Zipf: weight of rank r is 1 / (r + 1).
  std::vector<double> weights(kCount);
  for (size_t r = 0; r < kCount; ++r) weights[r] = 1.0 / static_cast<double>(r + 1);
  std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
  std::mt19937 rng(seed);
  std::string text;
  text.reserve(n + 64);
  size_t sentences_in_paragraph = 0;
  while (text.size() < n) {
    const size_t words = 4 + rng() % 14;
    for (size_t w = 0; w < words; ++w) {
      std::string word = kWords[pick(rng)];
      if (w == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
      text += word;
      if (w + 1 < words) text += (rng() % 9 == 0) ? ", " : " ";
    }
    text += (rng() % 7 == 0) ? "? " : ". ";
    if (++sentences_in_paragraph == 5 + rng() % 4) {
      text += "\n\n";
      sentences_in_paragraph = 0;
    }
  }
  text.resize(n);
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Fixed-width records as a table file holds them: an id counting up, a name
// from a short list, a status byte, a date and padding.
inline std::vector<uint8_t> RepeatedRecords(size_t n, uint32_t seed) {
  static const char* const kNames[] = {"MUELLER", "SCHMIDT", "SCHNEIDER", "FISCHER", "WEBER"};
  std::mt19937 rng(seed);
  std::vector<uint8_t> v;
  v.reserve(n + 64);
  for (uint32_t id = 1; v.size() < n; ++id) {
    uint8_t rec[48] = {};
    for (int i = 0; i < 4; ++i) rec[i] = static_cast<uint8_t>(id >> (8 * i));
    const char* name = kNames[rng() % 5];
    for (int i = 0; name[i] != 0; ++i) rec[4 + i] = static_cast<uint8_t>(name[i]);
    rec[24] = static_cast<uint8_t>(rng() % 3);
    const uint32_t date = 20240101 + rng() % 365;
    for (int i = 0; i < 4; ++i) rec[28 + i] = static_cast<uint8_t>(date >> (8 * i));
    v.insert(v.end(), rec, rec + sizeof rec);
  }
  v.resize(n);
  return v;
}

// Runs of one byte with random lengths, as in sparse pages and padding.
inline std::vector<uint8_t> RepeatedRuns(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v;
  v.reserve(n);
  while (v.size() < n) {
    const uint8_t b = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : 0);
    const size_t len = 1 + rng() % 300;
    v.insert(v.end(), len, b);
  }
  v.resize(n);
  return v;
}

}  // namespace qel::testdata
