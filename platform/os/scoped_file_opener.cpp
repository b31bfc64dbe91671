// The process-wide opener slot behind ScopedFileOpener. The slot holds a
// shared_ptr so that an OpenFile running on another thread keeps the opener
// it picked alive while a scope ends.
#include "platform/os/scoped_file_opener.h"

#include <mutex>
#include <utility>

namespace platform {

namespace {

struct OpenerSlot {
  std::mutex mutex;
  std::shared_ptr<const FileOpener> opener;
};

// A function-local static, so that files may be opened during static
// initialisation of other translation units.
OpenerSlot& Slot() {
  static OpenerSlot slot;
  return slot;
}

}  // namespace

ScopedFileOpener::ScopedFileOpener(FileOpener opener) {
  auto installed = std::make_shared<const FileOpener>(std::move(opener));
  OpenerSlot& slot = Slot();
  std::lock_guard<std::mutex> guard(slot.mutex);
  previous_ = std::exchange(slot.opener, std::move(installed));
}

ScopedFileOpener::~ScopedFileOpener() {
  OpenerSlot& slot = Slot();
  std::lock_guard<std::mutex> guard(slot.mutex);
  slot.opener = std::move(previous_);
}

std::shared_ptr<const FileOpener> CurrentFileOpener() {
  OpenerSlot& slot = Slot();
  std::lock_guard<std::mutex> guard(slot.mutex);
  return slot.opener;
}

}  // namespace platform
