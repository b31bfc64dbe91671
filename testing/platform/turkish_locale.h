// For tests only: runs a piece of a test with the C library's locale set to
// Turkish, where toupper leaves "i" alone and tolower leaves "I" alone, so a
// name comparison that leans on them stops matching "id" with "ID". The
// previous locale comes back when the object goes.
#pragma once

#include <clocale>
#include <string>

namespace platform {

class TurkishLocale {
 public:
  TurkishLocale() {
    const char* current = std::setlocale(LC_ALL, nullptr);
    previous_ = current != nullptr ? current : "C";
    active_ = std::setlocale(LC_ALL, "tr_TR.UTF-8") != nullptr ||
              std::setlocale(LC_ALL, "tr_TR.utf8") != nullptr;
  }
  ~TurkishLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
  TurkishLocale(const TurkishLocale&) = delete;
  TurkishLocale& operator=(const TurkishLocale&) = delete;

  // False where the machine has no Turkish locale: the test then runs in
  // the locale it had.
  bool Active() const { return active_; }

 private:
  std::string previous_;
  bool active_ = false;
};

}  // namespace platform
