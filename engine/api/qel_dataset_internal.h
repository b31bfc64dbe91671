// Helpers shared by the files that define TQELDataSet (qel_dataset*.cpp).
#pragma once

#include <cstdint>

#include "engine/codec/qel_exception.h"

namespace qel::dataset_internal {

[[noreturn]] inline void NilPointer(int32_t code) {
  throw EQELException(code, "Nil pointer occured");
}

}  // namespace qel::dataset_internal
