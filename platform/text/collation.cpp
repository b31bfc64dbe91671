// ICU collation for the default locale; see collation.h.
#include "platform/text/collation.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "platform/text/code_page.h"

namespace platform {
namespace {

struct CollatorCloser {
  void operator()(UCollator* c) const { ucol_close(c); }
};
using CollatorPtr = std::unique_ptr<UCollator, CollatorCloser>;

std::string ChooseLocale() {
  const char* name = uloc_getDefault();
  if (name == nullptr || std::strcmp(name, "en_US_POSIX") == 0 || std::strcmp(name, "c") == 0 ||
      std::strcmp(name, "C") == 0) {
    return "";
  }
  return name;
}

const std::string& Locale() {
  static const std::string name = ChooseLocale();
  return name;
}

UCollator* OpenCollator(bool case_insensitive) {
  UErrorCode status = U_ZERO_ERROR;
  CollatorPtr collator(ucol_open(Locale().c_str(), &status));
  if (U_FAILURE(status)) return nullptr;
  ucol_setAttribute(collator.get(), UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
  ucol_setAttribute(collator.get(), UCOL_STRENGTH,
                    case_insensitive ? UCOL_SECONDARY : UCOL_TERTIARY, &status);
  if (U_FAILURE(status)) return nullptr;
  return collator.release();
}

// Collators are opened once and then only read, which ICU allows from any
// number of threads at once.
UCollator* Collator(bool case_insensitive) {
  static const CollatorPtr sensitive(OpenCollator(false));
  static const CollatorPtr insensitive(OpenCollator(true));
  return case_insensitive ? insensitive.get() : sensitive.get();
}

int32_t Collate(UCollator* collator, const char16_t* left, size_t left_size, const char16_t* right,
                size_t right_size) {
  if (collator == nullptr) return kCollationFailed;
  switch (ucol_strcoll(collator, reinterpret_cast<const UChar*>(left),
                       static_cast<int32_t>(left_size), reinterpret_cast<const UChar*>(right),
                       static_cast<int32_t>(right_size))) {
    case UCOL_LESS:
      return kCollationLess;
    case UCOL_EQUAL:
      return kCollationEqual;
    case UCOL_GREATER:
      return kCollationGreater;
  }
  return kCollationFailed;
}

// UTF-16 form of a single-byte string: in place for short strings, on the
// heap beyond that.
class WideText {
 public:
  explicit WideText(std::string_view text) : size_(text.size()) {
    char16_t* out = inline_;
    if (text.size() > kInline) {
      heap_.resize(text.size());
      out = heap_.data();
    }
    for (size_t i = 0; i < text.size(); ++i)
      out[i] = Cp1252ToUnicode(static_cast<uint8_t>(text[i]));
  }
  const char16_t* data() const { return size_ > kInline ? heap_.data() : inline_; }
  size_t size() const { return size_; }

 private:
  static constexpr size_t kInline = 256;
  char16_t inline_[kInline];
  std::u16string heap_;
  size_t size_;
};

template <typename View>
View Limit(View text, int32_t limit) {
  return limit >= 0 && static_cast<size_t>(limit) < text.size() ? text.substr(0, limit) : text;
}

}  // namespace

int32_t TCollation::CompareSingleByte(std::string_view left, std::string_view right,
                                      bool case_insensitive, int32_t limit) {
  left = Limit(left, limit);
  right = Limit(right, limit);
  // Identical bytes are equal in every collation; this spares the conversion
  // for the many equal keys an index search meets.
  if (left == right) return Collator(case_insensitive) ? kCollationEqual : kCollationFailed;
  WideText l(left);
  WideText r(right);
  return Collate(Collator(case_insensitive), l.data(), l.size(), r.data(), r.size());
}

int32_t TCollation::CompareWide(std::u16string_view left, std::u16string_view right,
                                bool case_insensitive, int32_t limit) {
  left = Limit(left, limit);
  right = Limit(right, limit);
  return Collate(Collator(case_insensitive), left.data(), left.size(), right.data(), right.size());
}

const char* TCollation::LocaleName() { return Locale().c_str(); }

}  // namespace platform
