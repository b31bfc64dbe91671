// The database error of the dataset framework: raised by dataset components
// for misuse (a missing table name, an operation on a closed dataset) and by
// the engine layer for failed record writes, so that a dataset's error events
// can tell it apart from every other failure.
#pragma once

#include <string>

#include "platform/os/exception.h"

namespace platform {

class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

// Raises EDatabaseError with the message prefixed by "<component name>: " when
// the component has a name.
[[noreturn]] inline void DatabaseError(const std::string& message,
                                       const std::string& component_name = {}) {
  if (component_name.empty()) throw EDatabaseError(message);
  throw EDatabaseError(component_name + ": " + message);
}

}  // namespace platform
