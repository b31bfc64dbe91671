// TQELPrompts: every question and notice the database components may put to
// the user — the password dialog, yes/no questions, OK messages and the wait
// dialog with its progress and abort button.
//
// The engine shows no window of its own. The application installs its
// dialogs through InstallPrompts; without any installed, components behave
// as in silent mode: no question is asked and the answer is "no".
#pragma once

#include <cstdint>
#include <string>

namespace qel {

class TQELPrompts {
 public:
  virtual ~TQELPrompts() = default;
  // The password dialog ("Database authentication"): true when closed with
  // OK, `password` then holding the text typed.
  virtual bool AskPassword(std::string& password) = 0;
  // A question with Yes and No: true for Yes.
  virtual bool AskYesNo(const std::string& message) = 0;
  // A message with OK, as a notice or as a warning.
  virtual void ShowMessage(const std::string& message, bool warning) = 0;
  // The wait dialog: shown with a message, told the progress (0-100); a
  // progress answer of false means the user asked to abort.
  virtual void BeginWait(const std::string& message) = 0;
  virtual bool Progress(int32_t percent) = 0;
  virtual void EndWait() = 0;
};

// The installed prompts, or nullptr.
TQELPrompts* InstalledPrompts();
// The prompts object must outlive its use; nullptr removes it.
void InstallPrompts(TQELPrompts* prompts);

}  // namespace qel
