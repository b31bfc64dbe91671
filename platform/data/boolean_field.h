// TBooleanField: native form a 16-bit integer, 0 false and any other value
// true (written as -1). Text uses DisplayValues "True;False", which may be
// replaced ("Yes;No"); text is read back by a case-insensitive prefix of
// either word.
#pragma once

#include <string>

#include "platform/data/field.h"

namespace platform {

class TBooleanField : public TField {
 public:
  explicit TBooleanField(TComponent* owner = nullptr);
  int DataSize() const override { return 2; }
  bool GetValue(bool& value) const;
  const std::string& DisplayValues() const { return display_values_; }
  void SetDisplayValues(const std::string& values);

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& value) override;
  bool GetAsBoolean() const override;
  void SetAsBooleanValue(bool value) override;
  int32_t GetAsInteger() const override { return GetAsBoolean() ? 1 : 0; }
  void SetAsIntegerValue(int32_t value) override { SetAsBooleanValue(value != 0); }
  Variant GetAsVariant() const override;
  void SetVariantValue(const Variant& value) override;
  int DefaultDisplayWidth() const override;

 private:
  std::string display_values_ = "True;False";
  std::string true_text_ = "True";
  std::string false_text_ = "False";
};

}  // namespace platform
