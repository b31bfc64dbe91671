// Evaluation, result types and sizes of the scalar nodes: arithmetic and
// concatenation, the string, numeric and date functions, CAST, CASE and
// COALESCE, and the system values.
#include <unicode/uchar.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

#include "engine/codec/qel_exception.h"
#include "engine/core/values/date_time_values.h"
#include "engine/core/values/value_compare.h"
#include "engine/sql/expression_nodes_conditions.h"
#include "engine/sql/expression_nodes_scalar.h"
#include "platform/text/code_page.h"
#include "platform/text/date_time.h"

namespace qel {

namespace {

// Default cap on text length: CAST without a length truncates to it, and SUBSTRING of an argument
// with no size reports it as its size.
constexpr int32_t kMaxCastLength = 4096;

// Bytes a value of `source` takes as text when CAST gives no length.
int32_t TextSizeOf(TQELAdvancedFieldType source, int32_t source_size) {
  // Integer widths fit the longest decimal form of the type, e.g. -2147483648 has 11 characters
  // and -9223372036854775808 has 20; text and binary sources keep their own size, and any type not
  // listed throws error 30466.
  switch (source) {
    case aftChar:
    case aftString:
    case aftWideChar:
    case aftWideString:
    case aftBytes:
    case aftVarBytes:
    case aftBlob:
    case aftGraphic:
      return source_size;
    case aftShortint:
    case aftAutoIncShortint:
      return 4;
    case aftSmallint:
    case aftAutoIncSmallint:
      return 6;
    case aftInteger:
    case aftAutoInc:
    case aftAutoIncInteger:
      return 11;
    case aftLargeint:
    case aftAutoIncLargeint:
      return 20;
    case aftByte:
    case aftAutoIncByte:
      return 3;
    case aftWord:
    case aftAutoIncWord:
      return 5;
    case aftCardinal:
    case aftAutoIncCardinal:
      return 10;
    case aftSingle:
    case aftFloat:
    case aftExtended:
    case aftDate:
    case aftTime:
    case aftDateTime:
    case aftTimeStamp:
      return 26;
    case aftLogical:
      return 5;
    case aftCurrency:
      return 21;
    case aftMemo:
    case aftFormattedMemo:
    case aftWideMemo:
      return 4096;
    case aftGuid:
      return 38;
    default:
      throw EQELException(30466, "Unsupported data type '%s'",
                          {std::string(AdvancedTypeName(source))});
  }
}

// The size of `node` once it is made of type `type`.
int32_t SizeAs(const TQELExprNode& node, TQELAdvancedFieldType type) {
  const TQELAdvancedFieldType own = node.GetDataType();
  // The size stays as it is when the type does not change or the target is not text; otherwise the
  // child takes its printed width, e.g. an INTEGER joined into a string counts 11.
  if (own == type || !IsStringType(type)) return node.GetDataSize();
  return TextSizeOf(own, node.GetDataSize());
}

// Every code unit up to and including the space counts as blank, so tabs, line breaks and other
// control characters are trimmed too.
bool IsBlankChar(char16_t c) { return c <= u' '; }

std::u16string CaseMapped(std::u16string text, bool upper) {
  // Maps each UTF-16 unit on its own with the simple one-to-one mapping, so the result always has
  // exactly the input's length.
  for (char16_t& c : text) {
    c = static_cast<char16_t>(upper ? u_toupper(c) : u_tolower(c));
  }
  return text;
}

// Sets `out` to a text of the given storage type.
void SetText(TQELVariant& out, const std::u16string& text, TQELBaseFieldType type) {
  out.Clear(type);
  // Narrow storage types receive the text converted to code page 1252; wide types keep the UTF-16
  // text as is.
  if (IsWideBaseType(type)) {
    out.SetWideString(text);
  } else {
    out.SetString(platform::Utf16ToCp1252(text));
  }
}

// The text type a string function works in for an argument of `type`.
TQELBaseFieldType TextTypeFor(TQELBaseFieldType type) {
  // String types pass through; a wide memo works as a wide string, and every other type, numbers
  // and narrow memos included, as a narrow string.
  if (IsStringBaseType(type)) return type;
  if (type == bftWideMemo) return bftWideString;
  return bftString;
}

void SetWhole(TQELVariant& out, double value) {
  out.Clear(bftInteger);
  // Results inside the 32-bit range stay INTEGER; anything beyond, e.g. CEIL(3e9), becomes
  // LARGEINT.
  if (value >= INT32_MIN && value <= INT32_MAX) {
    out.SetInteger(static_cast<int32_t>(value));
  } else {
    out.Clear(bftLargeint);
    out.SetLargeint(static_cast<int64_t>(value));
  }
}

platform::TDateTime NowDateTime() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  // The milliseconds come from the same clock reading as the seconds, so date, time and fraction
  // describe one instant.
  const int32_t msec = static_cast<int32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  return platform::EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         platform::EncodeTime(local.tm_hour, local.tm_min, local.tm_sec, msec);
}

std::string DecodeBase64(const std::string& text) {
  std::string out;
  // Each accepted character adds six bits; whenever eight or more are pending, the top eight leave
  // as a byte, so four characters give three bytes and a trailing remainder under eight bits is
  // dropped. Characters outside the alphabet are skipped rather than rejected.
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else
      continue;  // padding and line breaks
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

// Process-wide pointer, read and replaced atomically through the two functions below; it starts
// null.
std::atomic<TQELLastAutoIncSource*> g_last_autoinc{nullptr};

}  // namespace

TQELLastAutoIncSource* LastAutoIncSource() { return g_last_autoinc.load(); }
void SetLastAutoIncSource(TQELLastAutoIncSource* source) { g_last_autoinc.store(source); }

// ---------------------------------------------------------------- rounding

double RoundDecimal(double value, int32_t digits, TQELRoundMode mode) {
  // Infinities, NaN and zero come back unchanged.
  if (!std::isfinite(value) || value == 0) return value;
  // The shortest decimal form that reads back as `value`: d.ddd e±x.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                 std::chars_format::scientific);
  if (ec != std::errc()) return value;
  const std::string text(buffer, end);
  const size_t e_pos = text.find('e');
  std::string mantissa;
  for (size_t i = 0; i < e_pos; ++i) {
    if (text[i] != '.') mantissa.push_back(text[i]);
  }
  const int64_t exponent = std::strtol(text.c_str() + e_pos + 1, nullptr, 10);
  // Digit i stands for 10^(exponent - i); those down to 10^-digits stay.
  const int64_t keep = exponent + digits + 1;
  // A value with no digit past the kept position needs no rounding and is returned exactly.
  if (keep >= static_cast<int64_t>(mantissa.size())) return value;
  enum { kZero, kBelowHalf, kHalf, kAboveHalf } rest;
  uint64_t kept = 0;
  // A negative keep means the whole value is below a tenth of the last kept unit, so the dropped
  // part is below half and kept stays 0; only the directed modes can lift it to one unit.
  if (keep < 0) {
    rest = kBelowHalf;
  } else {
    for (int64_t i = 0; i < keep; ++i) kept = kept * 10 + static_cast<uint64_t>(mantissa[i] - '0');
    const char first = mantissa[static_cast<size_t>(keep)];
    const bool more =
        mantissa.find_first_not_of('0', static_cast<size_t>(keep) + 1) != std::string::npos;
    // The dropped part is classified by its first digit and whether any nonzero digit follows it:
    // a 5 with nothing after is an exact tie.
    if (first > '5' || (first == '5' && more))
      rest = kAboveHalf;
    else if (first == '5')
      rest = kHalf;
    else if (first == '0' && !more)
      rest = kZero;
    else
      rest = kBelowHalf;
  }
  const bool negative = value < 0;
  // The digits are those of the absolute value, so rounding up means away from zero and the sign
  // only steers the Pos and Neg modes; e.g. 2.5 to 0 digits has kept 2 and an exact half, staying
  // 2 under half-even and becoming 3 under half-up.
  bool up = false;  // away from zero
  switch (mode) {
    case rmHalfEven:
      up = rest == kAboveHalf || (rest == kHalf && kept % 2 == 1);
      break;
    case rmHalfPos:
      up = rest == kAboveHalf || (rest == kHalf && !negative);
      break;
    case rmHalfNeg:
      up = rest == kAboveHalf || (rest == kHalf && negative);
      break;
    case rmHalfDown:
      up = rest == kAboveHalf;
      break;
    case rmHalfUp:
      up = rest == kAboveHalf || rest == kHalf;
      break;
    case rmRndNeg:
      up = rest != kZero && negative;
      break;
    case rmRndPos:
      up = rest != kZero && !negative;
      break;
    case rmRndDown:
      up = false;
      break;
    case rmRndUp:
      up = rest != kZero;
      break;
  }
  if (up) ++kept;
  // Building the text kept e-digits and parsing it yields the nearest double to the decimal result
  // instead of dividing by a power of ten.
  const std::string result = std::to_string(kept) + "e" + std::to_string(-digits);
  const double magnitude = std::strtod(result.c_str(), nullptr);
  return negative ? -magnitude : magnitude;
}

// ---------------------------------------------------------------- arithmetic

const TQELVariant& TQELExprNodeArithmetic::GetValue() {
  EvaluateChildren();
  // The first operand is copied into value_, and the operator then combines the rest into it in
  // place.
  value_.Assign(Child(0).Value(), true);
  switch (Operator) {
    case eoAdd:
      // Addition folds in every further child in order; multiply and divide use only the second
      // child.
      for (size_t i = 1; i < Children.size(); ++i) value_.Add(Children[i]->Value());
      break;
    case eoNegate:
      value_.Negate();
      break;
    case eoMultiply:
      value_.Multiply(Child(1).Value());
      break;
    case eoDivide:
      value_.Divide(Child(1).Value());
      break;
    case eoConcat:
      // Turning the first operand into text makes the following Add calls append rather than sum.
      if (!value_.IsString()) value_.ConvertTo(bftString);
      for (size_t i = 1; i < Children.size(); ++i) value_.Add(Children[i]->Value());
      break;
    default:
      UnknownOperator(30121, Operator);
  }
  return value_;
}

TQELAdvancedFieldType TQELExprNodeArithmetic::GetDataType() const {
  if (Operator != eoConcat) return ChildrenType();
  const TQELAdvancedFieldType type = ChildrenType();
  // Concatenating children that are not text still yields text, as a narrow string.
  return IsStringType(type) ? type : aftString;
}

int32_t TQELExprNodeArithmetic::GetDataSize() const {
  // Only addition and concatenation can produce text, and only a text result has a size: the sum
  // of each child's size as text, e.g. CHAR(10) || INTEGER gives 10 + 11 = 21.
  if (Operator != eoAdd && Operator != eoConcat) return 0;
  const TQELAdvancedFieldType type = GetDataType();
  if (!IsStringType(type)) return 0;
  int32_t size = 0;
  for (const auto& c : Children) size += SizeAs(*c, type);
  return size;
}

// ---------------------------------------------------------------- functions

const TQELVariant& TQELExprNodeFunction::GetValue() {
  EvaluateChildren();
  // The eight text operators go to StringFunction; every other operator is treated as numeric.
  switch (Operator) {
    case eoUpper:
    case eoLower:
    case eoTrim:
    case eoLTrim:
    case eoRTrim:
    case eoLength:
    case eoPosition:
    case eoSubstring:
      StringFunction();
      break;
    default:
      MathFunction();
  }
  return value_;
}

void TQELExprNodeFunction::StringFunction() {
  const TQELVariant& arg = Child(0).Value();
  switch (Operator) {
    case eoLength:
      value_.Clear(bftInteger);
      // LENGTH of NULL is 0, not NULL, and counts UTF-16 units.
      value_.SetInteger(arg.IsNull() ? 0 : static_cast<int32_t>(arg.AsWideString().size()));
      return;
    case eoPosition: {
      const TQELVariant& text = Child(1).Value();
      value_.Clear(bftInteger);
      if (arg.IsNull() || text.IsNull()) {
        value_.SetInteger(0);
        return;
      }
      const size_t at = text.AsWideString().find(arg.AsWideString());
      // Positions are 1-based with 0 for no match: 'b' in 'abc' is found at index 1 and reported
      // as 2, and an empty search text is reported at 1.
      value_.SetInteger(at == std::u16string::npos ? 0 : static_cast<int32_t>(at) + 1);
      return;
    }
    default:
      break;
  }
  const TQELBaseFieldType type = TextTypeFor(arg.DataType());
  // A NULL argument gives a NULL of the function's text type.
  if (arg.IsNull()) {
    value_.Clear(type);
    return;
  }
  std::u16string text = arg.AsWideString();
  switch (Operator) {
    case eoUpper:
    case eoLower:
      text = CaseMapped(std::move(text), Operator == eoUpper);
      break;
    case eoTrim:
    case eoLTrim:
    case eoRTrim: {
      size_t begin = 0;
      size_t end = text.size();
      if (Operator != eoRTrim) {
        while (begin < end && IsBlankChar(text[begin])) ++begin;
      }
      if (Operator != eoLTrim) {
        while (end > begin && IsBlankChar(text[end - 1])) --end;
      }
      text = text.substr(begin, end - begin);
      break;
    }
    case eoSubstring: {
      const TQELVariant& start = Child(1).Value();
      const bool has_length = Children.size() > 2;
      // Either a NULL start or a NULL length makes the whole result NULL.
      if (start.IsNull() || (has_length && Child(2).Value().IsNull())) {
        value_.Clear(type);
        return;
      }
      const int64_t n = static_cast<int64_t>(text.size());
      // SQL starts are 1-based; clamping turns out-of-range starts and lengths into a shorter or
      // empty text, e.g. start 0 with length 3 on 'hello' gives first -1, last 2, b 0, e 2, so
      // 'he'. A negative length counts as zero.
      const int64_t first = start.AsLargeint() - 1;
      const int64_t last =
          has_length ? first + std::max<int64_t>(0, Child(2).Value().AsLargeint()) : n;
      const int64_t b = std::clamp<int64_t>(first, 0, n);
      const int64_t e = std::clamp<int64_t>(last, b, n);
      text = text.substr(static_cast<size_t>(b), static_cast<size_t>(e - b));
      break;
    }
    default:
      UnknownOperator(30130, Operator);
  }
  SetText(value_, text, type);
}

void TQELExprNodeFunction::MathFunction() {
  for (const auto& c : Children) {
    // A NULL in any argument gives a NULL of the declared result type before the numeric check
    // runs.
    if (c->Value().IsNull()) {
      value_.Clear(AdvancedToBaseType(GetDataType()));
      return;
    }
  }
  const TQELVariant& arg = Child(0).Value();
  if (!arg.IsNumeric()) {
    throw EQELException(30131, "Not numeric argument in numeric operator '%s'",
                        {std::string(OperatorDisplayName(Operator))});
  }
  const double x = arg.AsFloat();
  double result = 0;
  switch (Operator) {
    case eoAbs:
      // ABS and SQR work on the variant itself, so the result keeps the argument's own type
      // instead of becoming a float.
      value_.Assign(arg, true);
      if (x < 0) value_.Negate();
      return;
    case eoSqr:
      value_.Assign(arg, true);
      value_.Multiply(arg);
      return;
    case eoCeil:
      SetWhole(value_, std::ceil(x));
      return;
    case eoFloor:
      SetWhole(value_, std::floor(x));
      return;
    case eoSign:
      SetWhole(value_, x > 0 ? 1 : x < 0 ? -1 : 0);
      return;
    case eoRand: {
      // One generator per thread, seeded once; RAND(n) yields a whole number from 0 to n-1, and 0
      // when n truncates to zero or less.
      static thread_local std::mt19937_64 random{std::random_device{}()};
      const int64_t bound = static_cast<int64_t>(x);
      SetWhole(value_,
               bound <= 0 ? 0 : static_cast<double>(random() % static_cast<uint64_t>(bound)));
      return;
    }
    case eoRound: {
      // Without a digit count ROUND returns a whole number; with one it returns a float, and a
      // negative count rounds left of the point, e.g. 1234 with -2 keeps 12 and gives 1200.
      if (Children.size() == 1) {
        SetWhole(value_, RoundDecimal(x, 0, RoundMode));
        return;
      }
      result = RoundDecimal(x, Child(1).Value().AsInteger(), RoundMode);
      break;
    }
    case eoAcos:
      result = std::acos(x);
      break;
    case eoAsin:
      result = std::asin(x);
      break;
    case eoAtan:
      result = std::atan(x);
      break;
    case eoCos:
      result = std::cos(x);
      break;
    case eoSin:
      result = std::sin(x);
      break;
    case eoExp:
      result = std::exp(x);
      break;
    case eoLog:
      result = std::log(x);
      break;
    case eoSqrt:
      result = std::sqrt(x);
      break;
    case eoPower:
      result = std::pow(x, Child(1).Value().AsFloat());
      break;
    default:
      UnknownOperator(30134, Operator);
  }
  // value_ is made a float NULL first, so skipping SetFloat leaves NULL, e.g. for SQRT(-1), LOG(0)
  // or EXP(1000).
  value_.Clear(bftFloat);
  // Outside a function's domain there is no number: the answer is NULL.
  if (std::isfinite(result)) value_.SetFloat(result);
}

TQELAdvancedFieldType TQELExprNodeFunction::GetDataType() const {
  switch (Operator) {
    case eoUpper:
    case eoLower:
    case eoTrim:
    case eoLTrim:
    case eoRTrim:
    case eoSubstring: {
      const TQELAdvancedFieldType t = Child(0).GetDataType();
      // Memo arguments give plain strings, so the result can be sized and stored like a string
      // column.
      if (t == aftMemo || t == aftFormattedMemo) return aftString;
      if (t == aftWideMemo) return aftWideString;
      return t;
    }
    case eoLength:
    case eoPosition:
    case eoCeil:
    case eoFloor:
    case eoSign:
    case eoRand:
      return aftInteger;
    case eoAbs:
    case eoSqr:
      return Child(0).GetDataType();
    case eoRound:
      // This must agree with MathFunction, which returns a whole number only in the one-argument
      // form.
      return Children.size() == 1 ? aftInteger : aftFloat;
    default:
      return aftFloat;
  }
}

int32_t TQELExprNodeFunction::GetDataSize() const {
  switch (Operator) {
    case eoUpper:
    case eoLower:
    case eoTrim:
    case eoLTrim:
    case eoRTrim:
      return Child(0).GetDataSize();
    case eoSubstring: {
      const int32_t size = Child(0).GetDataSize();
      // A sized argument bounds the result; otherwise a constant non-NULL length is used, and
      // failing that the CAST cap.
      if (size != 0) return size;
      if (Children.size() > 2 && Child(2).IsConst() && !Child(2).Value().IsNull()) {
        return Child(2).Value().AsInteger();
      }
      return kMaxCastLength;
    }
    default:
      return 0;
  }
}

// ---------------------------------------------------------------- CAST

const TQELVariant& TQELExprNodeCast::GetValue() {
  // Unlike the other nodes it evaluates its child directly through GetValue instead of reading
  // Value.
  value_.Assign(Child(0).GetValue(), true);
  const TQELBaseFieldType base = AdvancedToBaseType(target_);
  value_.ConvertTo(base);
  if (IsStringBaseType(base) && !value_.IsNull()) {
    // A negative length_ means no length was given, and the text is then capped at kMaxCastLength
    // characters.
    const int32_t limit = length_ >= 0 ? length_ : kMaxCastLength;
    if (value_.CharLength() > limit) {
      if (IsWideBaseType(base)) {
        const std::u16string text = value_.AsWideString().substr(0, static_cast<size_t>(limit));
        value_.Clear(base);
        value_.SetWideString(text);
      } else {
        const std::string text = value_.AsString().substr(0, static_cast<size_t>(limit));
        value_.Clear(base);
        value_.SetString(text);
      }
    }
  }
  return value_;
}

int32_t TQELExprNodeCast::GetDataSize() const {
  // An explicit length wins even for a target that is not text; otherwise only text targets have a
  // size, the source's printed width.
  if (length_ >= 0) return length_;
  if (!IsStringType(target_)) return 0;
  return TextSizeOf(Child(0).GetDataType(), Child(0).GetDataSize());
}

// ---------------------------------------------------------------- CASE

template <typename Fn>
void TQELExprNodeCase::ForEachPart(Fn&& fn) const {
  // Parts are visited as input, every WHEN, every THEN, then ELSE; an absent input or ELSE is
  // skipped, so each hook below reaches each present part once.
  if (Input) fn(*Input);
  for (const auto& w : Whens) fn(*w);
  for (const auto& t : Thens) fn(*t);
  if (Else) fn(*Else);
}

void TQELExprNodeCase::Prepare() {
  ForEachPart([](TQELExprNode& n) { n.Prepare(); });
}

const TQELVariant& TQELExprNodeCase::GetValue() {
  // In COALESCE form the arguments sit in Thens; evaluation stops at the first non-NULL one, so
  // later arguments are not evaluated.
  if (Coalesce) {
    for (const auto& argument : Thens) {
      const TQELVariant& v = argument->GetValue();
      if (!v.IsNull()) {
        value_.Assign(v, true);
        return value_;
      }
    }
    // When every argument is NULL the result is a NULL typed like the first argument, or an
    // INTEGER NULL when there are no arguments.
    value_.Clear(Thens.empty() ? bftInteger : Thens.front()->Value().DataType());
    return value_;
  }
  for (size_t i = 0; i < Whens.size(); ++i) {
    bool chosen;
    // A simple CASE re-evaluates its input for each WHEN and needs equality; a searched CASE takes
    // a branch only when the condition is true, so NULL and false both move on.
    if (Input) {
      const TQELVariant& input = Input->GetValue();
      chosen = input.Compare(Whens[i]->GetValue(), false, false, true) == kCompareEqual;
    } else {
      chosen = TruthOf(Whens[i]->GetValue()) == 1;
    }
    if (chosen) {
      value_.Assign(Thens[i]->GetValue(), true);
      return value_;
    }
  }
  if (Else) {
    value_.Assign(Else->GetValue(), true);
  } else {
    // Without ELSE an unmatched CASE gives a NULL of the type its branches combine to.
    value_.Clear(AdvancedToBaseType(GetDataType()));
  }
  return value_;
}

bool TQELExprNodeCase::HasAggregate() const {
  bool any = false;
  // Once one part reports an aggregate, the short-circuit stops asking the rest.
  ForEachPart([&any](const TQELExprNode& n) { any = any || n.HasAggregate(); });
  return any;
}

void TQELExprNodeCase::ResetAggregates() {
  ForEachPart([](TQELExprNode& n) { n.ResetAggregates(); });
}

void TQELExprNodeCase::Accumulate() {
  ForEachPart([](TQELExprNode& n) { n.Accumulate(); });
}

void TQELExprNodeCase::SetCount(int32_t count) {
  ForEachPart([count](TQELExprNode& n) { n.SetCount(count); });
}

void TQELExprNodeCase::Bind(const TQELBinding& binding) {
  ForEachPart([&binding](TQELExprNode& n) { n.Bind(binding); });
}

TQELAdvancedFieldType TQELExprNodeCase::GetDataType() const {
  // Only result parts count: input and WHEN types never affect the result type. Types are merged
  // pairwise, left to right, through PromoteDeclaredTypes.
  TQELAdvancedFieldType type = aftUnknown;
  bool first = true;
  auto combine = [&](const TQELExprNode& n) {
    const TQELAdvancedFieldType t = n.GetDataType();
    type = first ? t : PromoteDeclaredTypes(type, t);
    first = false;
  };
  for (const auto& t : Thens) combine(*t);
  if (Else) combine(*Else);
  // With no THEN and no ELSE the type stays unknown, and this throws error 30284.
  if (type == aftUnknown) throw EQELException(30284, "Cannot determine expression type");
  return type;
}

int32_t TQELExprNodeCase::GetDataSize() const {
  const TQELAdvancedFieldType type = GetDataType();
  int32_t size = 0;
  // Each branch is measured as text of the combined type, and the widest one sets the size.
  for (const auto& t : Thens) size = std::max(size, SizeAs(*t, type));
  if (Else) size = std::max(size, SizeAs(*Else, type));
  return size;
}

bool TQELExprNodeCase::CanEvaluateAt(const TQELColumnSource* a, const TQELColumnSource* b,
                                     bool at_group_by) const {
  bool all = true;
  // True only when every part can be evaluated at that point; after the first refusal the
  // remaining parts are not asked.
  ForEachPart([&](const TQELExprNode& n) { all = all && n.CanEvaluateAt(a, b, at_group_by); });
  return all;
}

void TQELExprNodeCase::ResolveAliases(const std::vector<TQELSelectItem>& items) {
  ForEachPart([&items](TQELExprNode& n) { n.ResolveAliases(items); });
}

void TQELExprNodeCase::RenameQualifier(std::string_view from, const std::string& to) {
  ForEachPart([&](TQELExprNode& n) { n.RenameQualifier(from, to); });
}

bool TQELExprNodeCase::UsesOnlyFields(const std::vector<std::string>& names) const {
  bool all = true;
  ForEachPart([&](const TQELExprNode& n) { all = all && n.UsesOnlyFields(names); });
  return all;
}

// ---------------------------------------------------------------- dates

const TQELVariant& TQELExprNodeDateFunction::GetValue() {
  EvaluateChildren();
  switch (Operator) {
    case eoNow:
      value_.Clear(bftDateTime);
      // Each of the three clock values reads the clock anew on every evaluation.
      value_.SetDateTimeAsDateTime(NowDateTime());
      break;
    case eoCurrentDate:
      value_.Clear(bftDate);
      value_.SetDateAsDateTime(NowDateTime());
      break;
    case eoCurrentTime:
      value_.Clear(bftTime);
      value_.SetTimeAsDateTime(NowDateTime());
      break;
    case eoToString: {
      const TQELVariant& v = Child(0).Value();
      value_.Clear(bftString);
      // NULL input leaves a string NULL; otherwise the formatter produces the text.
      if (!v.IsNull()) value_.SetString(Formater->Format(v.AsDateTimeAsDateTime()));
      break;
    }
    case eoToDate: {
      const TQELVariant& v = Child(0).Value();
      if (v.IsNull()) {
        // NULL input gives a NULL of the formatter's declared result type, which can differ from
        // the type a parsed value picks below.
        value_.Clear(AdvancedToBaseType(Formater->ResultType()));
        break;
      }
      const platform::TDateTime parsed = Formater->Parse(v.AsString());
      // The parsed value picks the result type: no whole-day part gives a time, no fraction a
      // date, and both a date-time, e.g. 0.5 is a time and 3.0 a date.
      const double date_part = std::trunc(parsed);
      if (date_part == 0) {
        value_.Clear(bftTime);
        value_.SetTimeAsDateTime(parsed);
      } else if (parsed == date_part) {
        value_.Clear(bftDate);
        value_.SetDateAsDateTime(parsed);
      } else {
        value_.Clear(bftDateTime);
        value_.SetDateTimeAsDateTime(parsed);
      }
      break;
    }
    case eoExtract: {
      const TQELVariant& v = Child(0).Value();
      value_.Clear(bftWord);
      if (v.IsNull()) break;
      int32_t part;
      // DatePart 0 to 2 select year, month and day, 3 and 4 hour and minute, and any larger value
      // the second.
      if (DatePart <= 2) {
        const platform::DateParts d = platform::DecodeDate(v.AsDateAsDateTime());
        part = DatePart == 0 ? d.year : DatePart == 1 ? d.month : d.day;
      } else {
        const platform::TimeParts t = platform::DecodeTime(v.AsTimeAsDateTime());
        part = DatePart == 3 ? t.hour : DatePart == 4 ? t.minute : t.second;
      }
      value_.SetWord(static_cast<uint16_t>(part));
      break;
    }
    default:
      UnknownOperator(30287, Operator);
  }
  return value_;
}

TQELAdvancedFieldType TQELExprNodeDateFunction::GetDataType() const {
  switch (Operator) {
    case eoNow:
      return aftDateTime;
    case eoCurrentDate:
      return aftDate;
    case eoCurrentTime:
      return aftTime;
    case eoToString:
      return aftString;
    case eoToDate:
      return Formater->ResultType();
    default:
      return aftWord;
  }
}

int32_t TQELExprNodeDateFunction::GetDataSize() const {
  // Only TO_STRING has a size, the formatter's output width.
  return Operator == eoToString ? Formater->OutputWidth() : 0;
}

// ---------------------------------------------------------------- system values

const TQELVariant& TQELExprNodeSystem::GetValue() {
  switch (Operator) {
    case eoRowNum:
      value_.Clear(bftInteger);
      // The counter is incremented before it is returned, so each evaluation yields the next
      // number, and evaluating the same row twice advances it too.
      value_.SetInteger(++row_counter_);
      break;
    case eoMimeToBin:
      value_.Clear(bftString);
      // The text is decoded anew at each evaluation and stored as a narrow string of raw bytes.
      value_.SetString(DecodeBase64(Text));
      break;
    case eoLastAutoInc: {
      // Without a reader the column's last value cannot be read, so this throws error 10537.
      if (!Reader) {
        throw EQELException(10537, "LASTAUTOINC(%s, %s) needs the table component",
                            {TableName, ColumnName});
      }
      Reader->LastValue(value_);
      break;
    }
    default:
      UnknownOperator(30338, Operator);
  }
  return value_;
}

TQELAdvancedFieldType TQELExprNodeSystem::GetDataType() const {
  switch (Operator) {
    case eoRowNum:
      return aftInteger;
    case eoLastAutoInc:
      return ColumnType;
    default:
      // Everything else, the decoded MIME text included, is a narrow string.
      return aftString;
  }
}

}  // namespace qel
