// The parts of the key format shared by every tree.
#include "engine/index/btree_key_ref.h"

namespace qel {

void TQELBTreeKeyRef::SetColumnCount(int32_t count) {
  Columns.resize(static_cast<size_t>(count < 0 ? 0 : count));
}

}  // namespace qel
