// The keyboard's input method for the windows. Call once on the GTK main
// thread, after GTK is initialised and before the first window opens.
#pragma once

namespace varnhelm::host {

// GTK takes its X input method for some locales (Korean, Japanese, Chinese,
// Thai) when nothing names another. With no input-method server to talk to,
// it adds nothing to typing (the locale's compose rules, as GTK's own simple
// method has), but the web view stops showing new frames once an editable
// element takes the keyboard, until the window is resized: the terminal and
// the dialogs that open after it stay blank. Such a process takes GTK's
// simple input method instead. A method named by the user or the desktop,
// and an X input method whose server is running, are left as they are.
void avoid_serverless_xim();

}  // namespace varnhelm::host
