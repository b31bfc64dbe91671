// The storage layer's source of random numbers (password check data, new
// pages' first ModificationCount, object-id steps of read-only connections):
// one generator per thread, seeded from the operating system.
#pragma once

#include <random>

namespace qel {

inline std::mt19937& StorageRandom() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return generator;
}

}  // namespace qel
