// EAbort: the silent exception. A handler raises it (through Abort()) to
// stop an operation such as a post without an error being reported.
#pragma once

#include "platform/os/exception.h"

namespace platform {

class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
};

[[noreturn]] inline void Abort() { throw EAbort(); }

}  // namespace platform
