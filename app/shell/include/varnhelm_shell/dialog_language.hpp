// GTK draws some words of its dialogs itself (the file chooser's places and
// columns) and reads them through gettext in the thread's messages locale.
// While such a dialog is open, the UI thread reads them in the interface's
// language instead of the system's; nothing else of the process changes, so
// the programs it starts keep the user's environment.
#pragma once

#include <string_view>

namespace varnhelm::shell {

class DialogLanguage {
 public:
  // Switches the calling thread's messages to `language` ("ko" or "en") when
  // a locale of it is installed; holders on one thread share one switch, which
  // ends with the last of them.
  explicit DialogLanguage(std::string_view language);
  ~DialogLanguage();
  DialogLanguage(const DialogLanguage&) = delete;
  DialogLanguage& operator=(const DialogLanguage&) = delete;

  // Whether this holder took part in a switch (false when no locale fits).
  bool active() const { return active_; }

 private:
  bool active_ = false;
};

}  // namespace varnhelm::shell
