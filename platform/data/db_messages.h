// The texts of the dataset framework's own errors. Placeholders are filled by
// FormatMessage ("%s" only, in order).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace platform {

// Templates containing "%s" are meant for FormatMessage, with arguments given in the order the
// placeholders appear. For example, kFieldAccessError takes the field's display name first and
// then the type name.
inline constexpr char kDataSetClosed[] = "Cannot perform this operation on a closed dataset";
inline constexpr char kDataSetOpen[] = "Cannot perform this operation on an open dataset";
inline constexpr char kDataSetEmpty[] = "Cannot perform this operation on an empty dataset";
inline constexpr char kDataSetReadOnly[] = "Cannot modify a read-only dataset";
inline constexpr char kNotEditing[] = "Dataset not in edit or insert mode";
inline constexpr char kRecordNotFound[] = "Record not found";
inline constexpr char kCircularDataLink[] = "Circular datalinks are not allowed";
inline constexpr char kFieldNotFound[] = "Field '%s' not found";
inline constexpr char kFieldRequired[] = "Field '%s' must have a value";
inline constexpr char kFieldReadOnly[] = "Field '%s' cannot be modified";
inline constexpr char kFieldAccessError[] = "Cannot access field '%s' as type %s";
inline constexpr char kDataSetMissing[] = "Field '%s' has no dataset";
inline constexpr char kFieldTypeMismatch[] =
    "Type mismatch for field '%s', expecting: %s actual: %s";
inline constexpr char kUnknownFieldType[] = "Field '%s' is of an unknown type";
inline constexpr char kInvalidIntegerValue[] = "'%s' is not a valid integer value for field '%s'";
inline constexpr char kInvalidFloatValue[] =
    "'%s' is not a valid floating point value for field '%s'";
inline constexpr char kInvalidBoolValue[] = "'%s' is not a valid boolean value for field '%s'";
inline constexpr char kInvalidDateValue[] = "'%s' is not a valid date for field '%s'";
inline constexpr char kValueTooLong[] =
    "Value '%s' is too long for field '%s': at most %s characters";
// Takes four arguments in this order: the value, the field name, the minimum and the maximum. A
// Smallint field given 40000 reads "40000 is not a valid value for field 'Small'. The allowed
// range is -32768 to 32767".
inline constexpr char kFieldRangeError[] =
    "%s is not a valid value for field '%s'. The allowed range is %s to %s";
inline constexpr char kLookupInfoError[] = "Lookup information for field '%s' is incomplete";
inline constexpr char kParameterNotFound[] = "Parameter '%s' not found";
inline constexpr char kIndexNotFound[] = "Index '%s' not found";
inline constexpr char kNoIndexForFields[] = "No index for fields '%s'";
inline constexpr char kDuplicateName[] = "A component named %s already exists";
inline constexpr char kDataSourceChange[] = "DataSource cannot be changed";

// Replaces each "%s" of the format, in order, by the next argument.
inline std::string FormatMessage(std::string_view format,
                                 std::initializer_list<std::string_view> args) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    // Only the pair "%s" is substituted; any other '%' is copied as is, including a '%' in last
    // position, where the i + 1 check fails. After the arguments run out, any remaining "%s" stays
    // in the text, and unused arguments are ignored. FormatMessage(kFieldNotFound, {"X"}) gives
    // "Field 'X' not found".
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && next != args.end()) {
      out.append(*next++);
      // Skips the 's' of the placeholder so it is not copied after the argument.
      ++i;
    } else {
      out.push_back(format[i]);
    }
  }
  return out;
}

}  // namespace platform
