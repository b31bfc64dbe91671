// Common types and value comparison; see value_compare.h.
#include "engine/core/values/value_compare.h"

#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/codec/byte_io.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/values/value_conversion.h"
#include "platform/text/collation.h"

namespace qel {
namespace {

bool IsText(TQELBaseFieldType t) { return IsStringBaseType(t); }
bool IsMemo(TQELBaseFieldType t) { return t == bftMemo || t == bftWideMemo; }
bool IsDateTime(TQELBaseFieldType t) { return IsDateTimeBaseType(t); }

// Rule 6: the integer table, indexed from SHORTINT.
TQELBaseFieldType IntegerCommon(TQELBaseFieldType l, TQELBaseFieldType r) {
  // Rows and columns run SHORTINT, SMALLINT, INTEGER, LARGEINT, BYTE, WORD, CARDINAL; for example
  // SMALLINT with WORD gives INTEGER, BYTE with SHORTINT gives SMALLINT, and CARDINAL with any
  // signed type gives LARGEINT.
  constexpr TQELBaseFieldType S = bftShortint, SM = bftSmallint, I = bftInteger, L = bftLargeint,
                              B = bftByte, W = bftWord, C = bftCardinal;
  //                                     S   SM  I  L  B   W  C
  static constexpr TQELBaseFieldType kTable[7][7] = {
      {S, SM, I, L, SM, I, L}, {SM, SM, I, L, SM, I, L}, {I, I, I, L, I, I, L},
      {L, L, L, L, L, L, L},   {SM, SM, I, L, B, W, C},  {I, I, I, L, W, W, C},
      {L, L, L, L, C, C, C}};
  // The subtraction needs both arguments to be among the seven integer types, which the caller has
  // checked, and those types to lie in table order from bftShortint.
  return kTable[l - bftShortint][r - bftShortint];
}

// The wide counterpart of a single-byte text type; types already wide pass through unchanged.
TQELBaseFieldType Widened(TQELBaseFieldType t) {
  if (t == bftChar) return bftWideChar;
  if (t == bftString) return bftWideString;
  return t;
}

// Rules 3-9 with the text or memo side (if any) on the left.
TQELBaseFieldType CommonOrdered(TQELBaseFieldType l, TQELBaseFieldType r, bool comparison) {
  // Text with MEMO keeps the text type and text with WIDEMEMO takes its wide form; two MEMOs meet
  // in CHAR, any other memo pair in WIDECHAR, and a memo with any non-text type has no common
  // type.
  if (IsText(l) && r == bftMemo) return l;
  if (IsText(l) && r == bftWideMemo) return Widened(l);
  if (l == bftMemo && r == bftMemo) return bftChar;
  if (IsMemo(l) && IsMemo(r)) return bftWideChar;
  if (IsMemo(l) || IsMemo(r)) return bftUnknown;
  if (IsText(l) && (IsNumericBaseType(r) || r == bftLogical)) return l;
  // Text against a date or time compares as the date type but combines as text.
  if (IsText(l) && IsDateTime(r)) return comparison ? r : l;
  if (IsIntegerBaseType(l) && IsIntegerBaseType(r)) return IntegerCommon(l, r);
  if (IsFloatBaseType(l) || IsFloatBaseType(r)) {
    TQELBaseFieldType other = IsFloatBaseType(l) ? r : l;
    TQELBaseFieldType flt = IsFloatBaseType(l) ? l : r;
    // Two float types take the higher enum value, the wider type.
    if (IsFloatBaseType(other)) return l > r ? l : r;  // SINGLE < FLOAT < EXTENDED
    // A float paired with anything other than an integer, currency or float, such as LOGICAL,
    // falls through to the rules below.
    if (IsIntegerBaseType(other) || other == bftCurrency) return flt;
  }
  if (l == bftCurrency && r == bftCurrency) return bftCurrency;
  if ((l == bftCurrency && IsIntegerBaseType(r)) || (r == bftCurrency && IsIntegerBaseType(l))) {
    return bftCurrency;
  }
  // LOGICAL with a number takes the number's type, e.g. LOGICAL and INTEGER give INTEGER; with
  // text it was settled above, with anything else there is no common type.
  if (l == bftLogical || r == bftLogical) {
    TQELBaseFieldType other = l == bftLogical ? r : l;
    if (other == bftLogical) return bftLogical;
    if (IsIntegerBaseType(other) || IsFloatBaseType(other)) return other;
    return bftUnknown;
  }
  if (IsDateTime(l) || IsDateTime(r)) {
    TQELBaseFieldType other = IsDateTime(l) ? r : l;
    TQELBaseFieldType date = IsDateTime(l) ? l : r;
    if (IsIntegerBaseType(other) || IsFloatBaseType(other)) return date;
    if (IsDateTime(other)) {
      // The same date type stays as it is, e.g. DATE with DATE gives DATE, while mixed ones such
      // as DATE with TIME give DATETIME.
      if (l == r && l != bftDateTime) return l;
      return bftDateTime;
    }
  }
  return bftUnknown;
}

// A failed collation on wide text raises 30046; any other unexpected answer, including a
// single-byte failure, raises 30045 with the code.
int32_t FromCollation(int32_t answer, bool wide) {
  switch (answer) {
    case platform::kCollationLess:
      return kCompareLess;
    case platform::kCollationEqual:
      return kCompareEqual;
    case platform::kCollationGreater:
      return kCompareGreater;
    case platform::kCollationFailed:
      if (wide)
        throw EQELException(30046, "Unicode string comparison is not supported on this system");
      [[fallthrough]];
    default:
      throw EQELException(30045, "Unknown return code: %d", {answer});
  }
}

template <typename T>
int32_t Order(T l, T r) {
  // Only operator< is used, so values neither less nor greater than each other come out equal.
  return l < r ? kCompareLess : (r < l ? kCompareGreater : kCompareEqual);
}

std::string_view SingleByte(const void* p, int32_t size) {
  const char* s = static_cast<const char*>(p);
  // A negative size reads up to the terminator; otherwise the text ends at the first zero byte
  // within size bytes.
  return size < 0 ? std::string_view(s) : std::string_view(s, strnlen(s, size));
}

// UTF-16 text in place when the address allows, else copied; engine buffers
// are not aligned for char16_t.
class WideView {
 public:
  // Counts 16-bit units up to the first zero unit or size / 2 units, e.g. a 10-byte field holding
  // two characters and a zero gives 2, then copies them out. view_ points into this object, so a
  // copy of a WideView would still point into the original.
  WideView(const void* p, int32_t size) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    size_t limit = size < 0 ? SIZE_MAX : static_cast<size_t>(size) / 2;
    size_t n = 0;
    while (n < limit && LoadLE<uint16_t>(b + 2 * n) != 0) ++n;
    // Up to 128 units use the inline array; longer text resizes heap_ and uses its storage.
    char16_t* out = n <= kInline ? inline_ : (heap_.resize(n), heap_.data());
    std::memcpy(out, b, 2 * n);
    view_ = std::u16string_view(out, n);
  }
  std::u16string_view view() const { return view_; }

 private:
  static constexpr size_t kInline = 128;
  char16_t inline_[kInline];
  std::u16string heap_;
  std::u16string_view view_;
};

int32_t CompareIn(TQELBaseFieldType t, const void* l, int32_t lsize, const void* r, int32_t rsize,
                  int32_t limit, bool ci) {
  switch (t) {
    case bftChar:
    case bftString:
    // BYTES compares through the single-byte collation, ending at the first zero byte like text.
    case bftBytes:
      return FromCollation(platform::TCollation::CompareSingleByte(SingleByte(l, lsize),
                                                                   SingleByte(r, rsize), ci, limit),
                           false);
    case bftWideChar:
    case bftWideString: {
      WideView lw(l, lsize), rw(r, rsize);
      return FromCollation(platform::TCollation::CompareWide(lw.view(), rw.view(), ci, limit),
                           true);
    }
    case bftShortint:
    case bftSmallint:
    case bftInteger:
    case bftLargeint:
    case bftByte:
    case bftWord:
    case bftCardinal:
      // Widening by signedness keeps unsigned values unsigned.
      return Order(LoadIntegerValue(l, t), LoadIntegerValue(r, t));
    case bftSingle:
    case bftFloat:
    case bftExtended:
    case bftCurrency:
      // Unordered values (NaN) fall through both tests: equal.
      return Order(LoadFloatValue(l, t == bftCurrency ? bftFloat : t),
                   LoadFloatValue(r, t == bftCurrency ? bftFloat : t));
    case bftDate:
    case bftTime:
      return Order(LoadLE<int32_t>(l), LoadLE<int32_t>(r));
    case bftDateTime: {
      // The first int32 decides; the int32 at offset 4 only breaks a tie.
      int32_t by_day = Order(LoadLE<int32_t>(l), LoadLE<int32_t>(r));
      if (by_day != kCompareEqual) return by_day;
      return Order(LoadLE<int32_t>(static_cast<const uint8_t*>(l) + 4),
                   LoadLE<int32_t>(static_cast<const uint8_t*>(r) + 4));
    }
    case bftLogical:
      // Any nonzero 16-bit value is true, and false orders before true.
      return Order(LoadLE<int16_t>(l) != 0, LoadLE<int16_t>(r) != 0);
    default:
      throw EQELException(30047, "Unknown DataType: '%s'", {BaseTypeName(t)});
  }
}

}  // namespace

TQELBaseFieldType CommonBaseType(TQELBaseFieldType left, TQELBaseFieldType right,
                                 bool comparison_mode) {
  // BLOB, BYTES, VARBYTES, unknown and out-of-range types never get a common type; BYTES still
  // compares against BYTES, since CompareValues handles equal types without asking here.
  auto unusable = [](TQELBaseFieldType t) {
    return t == bftUnknown || t == bftBlob || t == bftBytes || t == bftVarBytes ||
           t > kLastBaseFieldType;
  };
  if (unusable(left) || unusable(right)) return bftUnknown;
  // Two text types stay text: any wide side makes the result wide and STRING outranks CHAR, so
  // CHAR with WIDESTRING gives WIDESTRING while STRING with WIDECHAR gives WIDECHAR.
  if (IsText(left) && IsText(right)) {
    if (IsWideBaseType(left) || IsWideBaseType(right)) {
      return left == bftWideString || right == bftWideString ? bftWideString : bftWideChar;
    }
    return left == bftString || right == bftString ? bftString : bftChar;
  }
  // The rules read with the text (or memo) side first; they are symmetric.
  bool swap = (IsText(right) && !IsText(left)) || (IsMemo(right) && !IsText(left) && !IsMemo(left));
  return swap ? CommonOrdered(right, left, comparison_mode)
              : CommonOrdered(left, right, comparison_mode);
}

int32_t CompareValues(const void* left, int32_t left_size, const void* right, int32_t right_size,
                      TQELBaseFieldType left_type, TQELBaseFieldType right_type, bool left_null,
                      bool right_null, int32_t limit, bool case_insensitive) {
  // NULL sides are reported before any type check, so even incompatible types return a NULL result
  // here.
  if (left_null || right_null) {
    return left_null && right_null ? kCompareBothNull
                                   : (left_null ? kCompareLeftNull : kCompareRightNull);
  }
  // Equal types other than MEMO and WIDEMEMO compare in place with no conversion; two memos first
  // go through the common type, CHAR or WIDECHAR.
  if (left_type == right_type && !IsMemo(left_type)) {
    return CompareIn(left_type, left, left_size, right, right_size, limit, case_insensitive);
  }
  // Comparison mode, so text against a date is compared as a date.
  TQELBaseFieldType t = CommonBaseType(left_type, right_type, true);
  if (t == bftUnknown) {
    throw EQELException(30044, "Cannot compare Incompatible DataTypes: '%s' and '%s'",
                        {BaseTypeName(left_type), BaseTypeName(right_type)});
  }
  // Converted sides live in holders, so they are freed on every path.
  TQELConvertedValue left_converted, right_converted;
  // From here on the side points at its converted copy, which left_converted keeps alive until the
  // comparison returns.
  if (left_type != t) {
    left_converted = ConvertValue(left, left_size, left_type, t);
    left = left_converted.buffer.data();
    left_size = left_converted.size;
  }
  if (right_type != t) {
    right_converted = ConvertValue(right, right_size, right_type, t);
    right = right_converted.buffer.data();
    right_size = right_converted.size;
  }
  // Either side being a null pointer after conversion raises 30140 instead of being compared.
  if (left == nullptr || right == nullptr) throw EQELException(30140, "Value is Null");
  return CompareIn(t, left, left_size, right, right_size, limit, case_insensitive);
}

int32_t CompareValues(const void* left, const void* right, TQELBaseFieldType left_type,
                      TQELBaseFieldType right_type, bool left_null, bool right_null, int32_t limit,
                      bool case_insensitive) {
  // A size of -1 on both sides makes text end at its terminator.
  return CompareValues(left, -1, right, -1, left_type, right_type, left_null, right_null, limit,
                       case_insensitive);
}

}  // namespace qel
