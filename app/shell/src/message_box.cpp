/*
 * Shows a GTK message box and blocks the caller until it is answered. show_message_box builds the
 * dialog on the main thread through on_main_async; on_response later stores the text of the
 * pressed button and calls `done`, which lets the caller go on.
 */
#include "varnhelm_shell/message_box.hpp"

#include <gtk/gtk.h>

#include "varnhelm_shell/main_thread.hpp"

namespace varnhelm::shell {
namespace {

GtkMessageType type_of(BoxLevel level) {
  switch (level) {
    case BoxLevel::Error: return GTK_MESSAGE_ERROR;
    case BoxLevel::Warning: return GTK_MESSAGE_WARNING;
    default: return GTK_MESSAGE_INFO;
  }
}

// `buttons` and `answer` point at data of the show_message_box call, which stays alive because
// that call waits for `done`.
struct Pending {
  const std::vector<std::string>* buttons;
  std::optional<std::string>* answer;
  std::function<void()> done;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  // Disconnected first, so no second response can arrive with a `pending` that is already deleted.
  g_signal_handlers_disconnect_by_data(dialog, data);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // Button i answers i; closing the box answers a negative response.
  if (response >= 0 && static_cast<std::size_t>(response) < pending->buttons->size()) {
    *pending->answer = (*pending->buttons)[static_cast<std::size_t>(response)];
  }
  // The answer has to be stored by now: once `done` runs, the caller may return, and `buttons` and
  // `answer` may no longer be used.
  pending->done();
  delete pending;
}

}  // namespace

std::optional<std::string> show_message_box(const MessageBox& box) {
  std::optional<std::string> answer;
  on_main_async([&box, &answer](std::function<void()> done) {
    // A box may be needed before any window exists.
    if (gtk_init_check(nullptr, nullptr) == 0) {
      // GTK could not start, so there is no box to answer. `done` must still be called or the
      // caller would wait forever; the answer stays empty.
      done();
      return;
    }
    GtkWindow* parent = box.parent ? static_cast<GtkWindow*>(box.parent()) : nullptr;
    // The text goes in as an argument of "%s", so a percent sign in it is shown as it is.
    GtkWidget* dialog = gtk_message_dialog_new(parent, box.modal ? GTK_DIALOG_MODAL : GtkDialogFlags{},
                                               type_of(box.level), GTK_BUTTONS_NONE, "%s", box.text.c_str());
    if (box.detail) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", box.detail->c_str());
    if (!box.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), box.title.c_str());
    for (std::size_t i = 0; i < box.buttons.size(); ++i) {
      gtk_dialog_add_button(GTK_DIALOG(dialog), box.buttons[i].c_str(), static_cast<gint>(i));
    }
    // On the heap because this function returns while the box is still open; on_response deletes
    // it.
    auto* pending = new Pending{&box.buttons, &answer, std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
    gtk_widget_show_all(dialog);
  });
  return answer;
}

}  // namespace varnhelm::shell
