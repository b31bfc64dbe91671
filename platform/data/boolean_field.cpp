/*
 * Stores a boolean as a 16-bit integer in the record buffer and maps it to text through a true
 * word and a false word split out of DisplayValues. Reading text accepts any non-empty
 * case-insensitive prefix of either word, testing the true word first, and empty text clears the
 * field.
 */
#include "platform/data/boolean_field.h"

#include <algorithm>

#include "platform/data/database_error.h"
#include "platform/data/db_messages.h"
#include "platform/data/variant_convert.h"
#include "platform/text/identifier.h"

namespace platform {
namespace {

bool IsPrefixOf(const std::string& prefix, const std::string& word) {
  return !prefix.empty() && prefix.size() <= word.size() &&
         SameIdentifier(std::string_view(word).substr(0, prefix.size()), prefix);
}

}  // namespace

TBooleanField::TBooleanField(TComponent* owner) : TField(owner, ftBoolean) {}

void TBooleanField::SetDisplayValues(const std::string& values) {
  // Everything after the first semicolon is the false word; with no semicolon the false word is
  // empty, so false shows as empty text and no text reads back as false.
  const size_t semicolon = values.find(';');
  if (semicolon == std::string::npos) {
    true_text_ = values;
    false_text_.clear();
  } else {
    true_text_ = values.substr(0, semicolon);
    false_text_ = values.substr(semicolon + 1);
  }
  display_values_ = values;
}

bool TBooleanField::GetValue(bool& value) const {
  int16_t raw = 0;
  if (!GetData(&raw)) return false;
  value = raw != 0;
  return true;
}

bool TBooleanField::GetAsBoolean() const {
  bool value = false;
  GetValue(value);
  return value;
}

void TBooleanField::SetAsBooleanValue(bool value) {
  // True is written as -1 so every bit is set; GetValue treats any non-zero value as true.
  const int16_t raw = value ? -1 : 0;
  SetData(&raw);
}

std::string TBooleanField::GetAsString() const {
  bool value = false;
  if (!GetValue(value)) return {};
  return value ? true_text_ : false_text_;
}

void TBooleanField::SetAsStringValue(const std::string& text) {
  if (text.empty()) {
    Clear();
    return;
  }
  if (IsPrefixOf(text, true_text_)) {
    SetAsBooleanValue(true);
  } else if (IsPrefixOf(text, false_text_)) {
    SetAsBooleanValue(false);
  } else {
    throw EDatabaseError(FormatMessage(kInvalidBoolValue, {text, DisplayName()}));
  }
}

Variant TBooleanField::GetAsVariant() const {
  bool value = false;
  if (!GetValue(value)) return VarNull{};
  return value;
}

void TBooleanField::SetVariantValue(const Variant& value) {
  // Strings go through the word matching, so a string variant "n" with DisplayValues "Yes;No"
  // stores false.
  if (std::holds_alternative<std::string>(value) || std::holds_alternative<std::u16string>(value)) {
    SetAsString(VarToStr(value));
  } else {
    SetAsBooleanValue(VarToBool(value));
  }
}

int TBooleanField::DefaultDisplayWidth() const {
  // With the default words this is 5, the length of False.
  return static_cast<int>(std::max(true_text_.size(), false_text_.size()));
}

}  // namespace platform
