// The grant-everything table locking: see table_locking.h.
#include "engine/core/tables/table_locking.h"

namespace qel {

TQELTableLocking& GrantAllLocking() {
  static TQELGrantAllLocking instance;
  return instance;
}

}  // namespace qel
