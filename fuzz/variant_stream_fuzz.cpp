// The persisted form of a TQELVariant (default values, check constraint
// bounds, parameters) read from untrusted bytes.
//
// Loading may refuse with an EQELException; anything else that goes wrong is
// a bug. A value that loads is saved and loaded again: both loads must agree,
// and a non-NULL value must be saved as exactly the bytes it came from. The
// loaded value is then used the way a reader of a default value uses it:
// as text, and compared with itself.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/codec/qel_exception.h"
#include "engine/core/values/qel_variant.h"
#include "engine/core/values/value_stream.h"
#include "fuzz/fuzz_util.h"

namespace {

using qel::fuzz::FuzzCheck;

std::vector<uint8_t> Saved(const qel::TQELVariant& value) {
  qel::TQELMemoryValueStream stream;
  value.SaveToStream(stream);
  return stream.Bytes();
}

bool SameValue(const qel::TQELVariant& a, const qel::TQELVariant& b) {
  if (a.DataType() != b.DataType() || a.IsNull() != b.IsNull()) return false;
  if (a.IsNull()) return true;
  return a.DataSize() == b.DataSize() &&
         std::memcmp(a.Data(), b.Data(), static_cast<size_t>(a.DataSize())) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qel::TQELMemoryValueStream stream(std::vector<uint8_t>(data, data + size));
  qel::TQELVariant value;
  try {
    value.LoadFromStream(stream);
  } catch (const qel::EQELException&) {
    return 0;
  }
  const int64_t consumed = stream.Position();
  FuzzCheck(consumed >= 2 && consumed <= static_cast<int64_t>(size), "position out of range");

  const std::vector<uint8_t> first = Saved(value);
  if (!value.IsNull()) {
    // Type, flag 0, size and data: nothing to normalise.
    FuzzCheck(first.size() == static_cast<size_t>(consumed) &&
                  std::memcmp(first.data(), data, first.size()) == 0,
              "a non-NULL value was not saved as the bytes it was loaded from");
  }
  qel::TQELMemoryValueStream again(first);
  qel::TQELVariant reloaded;
  reloaded.LoadFromStream(again);
  FuzzCheck(again.Position() == again.Size(), "reload did not consume the saved form");
  FuzzCheck(SameValue(value, reloaded), "reload gave another value");
  FuzzCheck(Saved(reloaded) == first, "second save differs from the first");

  // Use it as a reader would. A type or size that cannot be used is an
  // engine error at most.
  try {
    (void)value.AsString();
  } catch (const qel::EQELException&) {
  }
  try {
    (void)value.CharLength();
    (void)value.Compare(reloaded, /*raw=*/false, /*limit_to_other=*/false,
                        /*case_insensitive=*/true);
  } catch (const qel::EQELException&) {
  }
  return 0;
}
