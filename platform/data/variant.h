// platform::Variant: the toolkit's variant value, in the few forms the engine
// exchanges with the dataset layer (field values, parameters).
//
// Each alternative stands for one of the toolkit's variant types; VarType()
// gives the toolkit's type number, which error messages show. Currency and
// date values are doubles tagged by their own small types so that they stay
// distinguishable from a plain double.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace platform {

struct VarEmpty {
  bool operator==(const VarEmpty&) const = default;
};
struct VarNull {
  bool operator==(const VarNull&) const = default;
};
// A currency amount (the toolkit scales it by 10 000; the amount is kept here).
struct VarCurrency {
  double amount = 0;
  bool operator==(const VarCurrency&) const = default;
};
// A TDateTime: days since 1899-12-30 with the time of day as fraction.
struct VarDate {
  double value = 0;
  bool operator==(const VarDate&) const = default;
};
// A variant type the engine has no counterpart for (an interface, an error
// value, an array); only its type number is kept.
struct VarOther {
  uint16_t var_type = 0;
  bool operator==(const VarOther&) const = default;
};

using Variant = std::variant<VarEmpty, VarNull, int16_t, int32_t, float, double, VarCurrency,
                             VarDate, std::u16string, bool, int8_t, uint8_t, uint16_t, uint32_t,
                             int64_t, uint64_t, std::string, VarOther>;

// The toolkit's variant type numbers.
enum VarTypeCode : uint16_t {
  varEmpty = 0x0000,
  varNull = 0x0001,
  varSmallint = 0x0002,
  varInteger = 0x0003,
  varSingle = 0x0004,
  varDouble = 0x0005,
  varCurrency = 0x0006,
  varDate = 0x0007,
  varOleStr = 0x0008,
  varBoolean = 0x000B,
  varShortInt = 0x0010,
  varByte = 0x0011,
  varWord = 0x0012,
  varLongWord = 0x0013,
  varInt64 = 0x0014,
  varUInt64 = 0x0015,
  varString = 0x0100,
};

inline uint16_t VarType(const Variant& v) {
  static constexpr uint16_t kCodes[] = {
      varEmpty,    varNull,     varSmallint, varInteger, varSingle,   varDouble,
      varCurrency, varDate,     varOleStr,   varBoolean, varShortInt, varByte,
      varWord,     varLongWord, varInt64,    varUInt64,  varString,   0};
  if (const auto* other = std::get_if<VarOther>(&v)) return other->var_type;
  return kCodes[v.index()];
}

inline bool VarIsNull(const Variant& v) {
  return std::holds_alternative<VarEmpty>(v) || std::holds_alternative<VarNull>(v);
}

}  // namespace platform
