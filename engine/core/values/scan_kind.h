// The comparison kinds of search conditions, which B-tree seeks position
// for as well: 0 is an expression evaluated per record (for a seek: no
// comparison, the first or last entry), 1-5 compare with a key.
#pragma once

#include <cstdint>

namespace qel {

enum TQELScanKind : uint8_t {
  skExpression = 0,
  skNone = 0,
  skEqual = 1,
  skLess = 2,
  skGreater = 3,
  skLessOrEqual = 4,
  skGreaterOrEqual = 5,
};

}  // namespace qel
