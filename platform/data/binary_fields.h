// Byte-array fields. TBytesField: Size bytes, fixed length. TVarBytesField:
// a 16-bit little-endian length followed by up to Size bytes. As strings and
// variants the bytes travel as a std::string holding them unchanged.
#pragma once

#include <string>

#include "platform/data/field.h"

namespace platform {

class TBytesField : public TField {
 public:
  explicit TBytesField(TComponent* owner = nullptr, TFieldType type = ftBytes);
  int DataSize() const override { return DataType() == ftVarBytes ? Size() + 2 : Size(); }
  bool GetValue(std::string& bytes) const;

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& bytes) override;
  Variant GetAsVariant() const override;
  void SetVariantValue(const Variant& value) override;
};

class TVarBytesField : public TBytesField {
 public:
  explicit TVarBytesField(TComponent* owner = nullptr) : TBytesField(owner, ftVarBytes) {}
};

}  // namespace platform
