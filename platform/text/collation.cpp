// ICU collation independent of the environment; see collation.h.
#include "platform/text/collation.h"

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/text/code_page.h"

namespace platform {
namespace {

struct CollatorCloser {
  void operator()(UCollator* c) const { ucol_close(c); }
};
using CollatorPtr = std::unique_ptr<UCollator, CollatorCloser>;

UCollator* OpenCollator(const std::string& locale, bool case_insensitive) {
  UErrorCode status = U_ZERO_ERROR;
  CollatorPtr collator(ucol_open(locale.c_str(), &status));
  if (U_FAILURE(status)) return nullptr;
  ucol_setAttribute(collator.get(), UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
  ucol_setAttribute(collator.get(), UCOL_STRENGTH,
                    case_insensitive ? UCOL_SECONDARY : UCOL_TERTIARY, &status);
  if (U_FAILURE(status)) return nullptr;
  return collator.release();
}

// Turkish and Azeri pair I with the dotless i and the dotted capital with i;
// every other locale folds as Unicode's default does.
uint32_t FoldOptions(const std::string& locale) {
  char language[16] = {};
  UErrorCode status = U_ZERO_ERROR;
  uloc_getLanguage(locale.c_str(), language, sizeof language, &status);
  if (U_FAILURE(status)) return U_FOLD_CASE_DEFAULT;
  const std::string_view l(language);
  return l == "tr" || l == "az" ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT;
}

// The collators of one locale. Once published they are only read, which ICU
// allows from any number of threads at once.
struct Collators {
  explicit Collators(std::string name)
      : locale(std::move(name)),
        sensitive(OpenCollator(locale, false)),
        insensitive(OpenCollator(locale, true)),
        fold_options(FoldOptions(locale)) {}
  std::string locale;
  CollatorPtr sensitive;
  CollatorPtr insensitive;
  // Case folding that agrees with the locale on what a case variant is.
  uint32_t fold_options;
};

std::mutex& SetupMutex() {
  static std::mutex mutex;
  return mutex;
}

// Every set ever published stays alive until the process ends: a comparison
// in another thread may still be using one that SetLocale replaced.
std::vector<std::unique_ptr<Collators>>& Published() {
  static std::vector<std::unique_ptr<Collators>> sets;
  return sets;
}

std::atomic<const Collators*> current{nullptr};

// Call with the setup mutex held.
void Publish(std::string locale) {
  Published().push_back(std::make_unique<Collators>(std::move(locale)));
  current.store(Published().back().get(), std::memory_order_release);
}

const Collators& Current() {
  const Collators* set = current.load(std::memory_order_acquire);
  if (set != nullptr) return *set;
  std::lock_guard<std::mutex> lock(SetupMutex());
  if (current.load(std::memory_order_acquire) == nullptr) {
    const char* chosen = std::getenv(TCollation::kLocaleVariable);
    Publish(chosen != nullptr ? chosen : "");
  }
  return *current.load(std::memory_order_acquire);
}

int32_t FromSign(int32_t sign) {
  return sign < 0 ? kCollationLess : (sign > 0 ? kCollationGreater : kCollationEqual);
}

const UChar* U(const char16_t* text) { return reinterpret_cast<const UChar*>(text); }

// The collator's order, with the tie-break that keeps equality strict.
int32_t Collate(bool case_insensitive, const char16_t* left, size_t left_size,
                const char16_t* right, size_t right_size) {
  const Collators& set = Current();
  UCollator* collator = case_insensitive ? set.insensitive.get() : set.sensitive.get();
  if (collator == nullptr) return kCollationFailed;
  const auto l = static_cast<int32_t>(left_size);
  const auto r = static_cast<int32_t>(right_size);
  switch (ucol_strcoll(collator, U(left), l, U(right), r)) {
    case UCOL_LESS:
      return kCollationLess;
    case UCOL_GREATER:
      return kCollationGreater;
    case UCOL_EQUAL:
      break;
    default:
      return kCollationFailed;
  }
  if (!case_insensitive) return FromSign(u_strCompare(U(left), l, U(right), r, true));
  UErrorCode status = U_ZERO_ERROR;
  const int32_t folded = u_strCaseCompare(U(left), l, U(right), r,
                                          set.fold_options | U_COMPARE_CODE_POINT_ORDER, &status);
  return U_FAILURE(status) ? kCollationFailed : FromSign(folded);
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
  if (left == right) {
    const Collators& set = Current();
    return (case_insensitive ? set.insensitive : set.sensitive) ? kCollationEqual
                                                                : kCollationFailed;
  }
  WideText l(left);
  WideText r(right);
  return Collate(case_insensitive, l.data(), l.size(), r.data(), r.size());
}

int32_t TCollation::CompareWide(std::u16string_view left, std::u16string_view right,
                                bool case_insensitive, int32_t limit) {
  left = Limit(left, limit);
  right = Limit(right, limit);
  return Collate(case_insensitive, left.data(), left.size(), right.data(), right.size());
}

std::string TCollation::LocaleName() { return Current().locale; }

void TCollation::SetLocale(std::string_view icu_locale_name) {
  std::lock_guard<std::mutex> lock(SetupMutex());
  Publish(std::string(icu_locale_name));
}

}  // namespace platform
