// The installed default-value classifier; see default_value_kind.h.
#include "engine/core/values/default_value_kind.h"

#include <atomic>

namespace qel {
namespace {

class TLiteralDefaultValueKind : public TQELDefaultValueKind {
 public:
  std::unique_ptr<TQELDefaultExpression> CompileIfExpression(const TQELVariant&) const override {
    return nullptr;
  }
};

const TLiteralDefaultValueKind kLiteralOnly;
// Sessions of several threads load definitions; the classifier is read
// without a lock.
std::atomic<const TQELDefaultValueKind*> installed{&kLiteralOnly};

}  // namespace

const TQELDefaultValueKind& DefaultValueKind() { return *installed.load(); }

void SetDefaultValueKind(const TQELDefaultValueKind* kind) {
  installed.store(kind != nullptr ? kind : &kLiteralOnly);
}

}  // namespace qel
