// The comparison kinds a B-tree seek positions for, numbered as search
// conditions number them.
#pragma once

#include <cstdint>

namespace qel {

// Comparison kinds a seek positions for, as search conditions name them.
enum TQELSeekKind : int32_t {
  skNone = 0,
  skEqual = 1,
  skLess = 2,
  skGreater = 3,
  skLessOrEqual = 4,
  skGreaterOrEqual = 5,
};

}  // namespace qel
