// TQELPage; see page.h.
#include "engine/storage/pages/page.h"

#include "engine/codec/qel_exception.h"

namespace qel {

// The buffer is sized to the page size given at construction, then the initial header is written
// into it.
void TQELPage::AllocBuffer() {
  buffer_.Allocate(size_);
  InitPageHeader(buffer_.data());
}

// Only growth is allowed; n equal to the page size keeps the length.
void TQELPage::Resize(int32_t n) {
  if (buffer_.empty()) throw EQELException(20038, "Invalid page buffer. Buffer is Nil");
  if (n < size_) throw EQELException(20039, "Invalid page modification");
  buffer_.Resize(n);
}

// Session ids from -2 up map to slots from 0. An id outside the vector returns false and leaves
// version untouched; a slot never set returns false with -1.
bool TQELPage::GetSessionVersion(int32_t session, int32_t& version) const {
  const int64_t index = int64_t{session} + 2;
  if (index < 0 || index >= static_cast<int64_t>(versions_.size())) return false;
  const SessionVersion& v = versions_[static_cast<size_t>(index)];
  version = v.version;
  return v.known;
}

// Ids below -2 are dropped silently. A larger id grows the vector, and the new slots start
// unknown.
void TQELPage::SetSessionVersion(int32_t session, int32_t version) {
  const int64_t index = int64_t{session} + 2;
  if (index < 0) return;
  if (index >= static_cast<int64_t>(versions_.size())) versions_.resize(index + 1);
  versions_[static_cast<size_t>(index)] = {version, true};
}

}  // namespace qel
