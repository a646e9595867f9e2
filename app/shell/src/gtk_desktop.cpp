/*
 * Implements the Desktop interface on GTK. File choosing runs a native dialog on the main thread,
 * confirmation goes through the shared message box, and opening or revealing is forwarded to the
 * opener functions. Windows are named by label, and parent_of_ turns a label into a GtkWindow
 * pointer or null. The chooser answers through a signal, so what it needs afterwards lives in a
 * heap context that the response handler frees.
 */
#include "varnhelm_shell/gtk_desktop.hpp"

#include <gtk/gtk.h>

#include <memory>

#include "orv_i18n/message.hpp"
#include "varnhelm_shell/dialog_language.hpp"
#include "varnhelm_shell/main_thread.hpp"
#include "varnhelm_shell/message_box.hpp"
#include "varnhelm_shell/opener.hpp"

namespace varnhelm::shell {
namespace {

// Opening one file and opening several share the default action; choose() switches multiple
// selection on separately.
GtkFileChooserAction action_of(ChooserKind kind) {
  switch (kind) {
    case ChooserKind::Save: return GTK_FILE_CHOOSER_ACTION_SAVE;
    case ChooserKind::Folder: return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    default: return GTK_FILE_CHOOSER_ACTION_OPEN;
  }
}

// The chooser's accept button, in the interface language: what it does to the choice.
std::string_view accept_key(ChooserKind kind) {
  switch (kind) {
    case ChooserKind::Save: return "be.desktop.shell.chooserSave";
    case ChooserKind::Folder: return "be.desktop.shell.chooserSelect";
    default: return "be.desktop.shell.chooserOpen";
  }
}

// Directories usually carry the execute bit too, so they are ruled out separately. A missing
// filename is refused.
gboolean is_executable(const GtkFileFilterInfo* info, gpointer) {
  return info->filename != nullptr && g_file_test(info->filename, G_FILE_TEST_IS_EXECUTABLE) &&
         !g_file_test(info->filename, G_FILE_TEST_IS_DIR);
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      // Extensions come without a dot: "csv" becomes "*.csv", and a bare "*" stays as it is. The
      // temporary string lives until the call ends, which is long enough.
      gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : ("*." + ext).c_str());
    }
    if (f.executable) {
      // A portal dialog knows only types; a local one asks the file itself.
      gtk_file_filter_add_mime_type(filter, "application/x-executable");
      gtk_file_filter_add_mime_type(filter, "application/x-shellscript");
      // The rules of one filter are alternatives, so a file that matches a pattern, a type or this
      // test is shown.
      gtk_file_filter_add_custom(filter, GTK_FILE_FILTER_FILENAME, is_executable, nullptr, nullptr);
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the reference
  }
}

class GtkDesktop final : public Desktop {
 public:
  explicit GtkDesktop(std::function<void*(std::string_view)> parent_of) : parent_of_(std::move(parent_of)) {}

  std::optional<std::vector<std::filesystem::path>> choose(const ChooserRequest& request) override {
    std::optional<std::vector<std::filesystem::path>> out;
    // The lambda and the response handler write to the local out, so this call must not return
    // before done has been called.
    on_main_async([&](std::function<void()> done) {
      // An unknown label may give null. The chooser then has no parent and is not modal.
      GtkWindow* parent = request.parent ? static_cast<GtkWindow*>(parent_of_(*request.parent)) : nullptr;
      const bool save = request.kind == ChooserKind::Save;
      const std::string accept = orv_i18n::Msg(accept_key(request.kind)).render();
      const std::string cancel = orv_i18n::Msg("be.desktop.shell.chooserCancel").render();
      // The chooser's own words (places, columns) follow the interface for its whole life.
      auto language = std::make_unique<DialogLanguage>(orv_i18n::stored_language());
      GtkFileChooserNative* native = gtk_file_chooser_native_new(request.title.c_str(), parent, action_of(request.kind),
                                                                 accept.c_str(), cancel.c_str());
      auto* chooser = GTK_FILE_CHOOSER(native);
      gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), parent != nullptr);
      gtk_file_chooser_set_select_multiple(chooser, request.kind == ChooserKind::OpenFiles);
      // With this set, the chooser itself asks before an existing file is picked for saving.
      if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      add_filters(chooser, request.filters);
      if (request.start_dir) gtk_file_chooser_set_current_folder(chooser, request.start_dir->c_str());
      if (save && request.file_name) gtk_file_chooser_set_current_name(chooser, request.file_name->c_str());
      struct Ctx {
        std::optional<std::vector<std::filesystem::path>>* out;
        std::function<void()> done;
        std::unique_ptr<DialogLanguage> language;
      };
      // On the heap because showing the dialog returns at once, while the response comes later. It
      // also keeps the language setting in force until then.
      auto* ctx = new Ctx{&out, std::move(done), std::move(language)};
      // The plus turns the captureless lambda into a plain function pointer, which G_CALLBACK can
      // cast.
      g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer user) {
                         auto* c = static_cast<Ctx*>(user);
                         // Another response, such as cancel or closing the dialog, leaves out
                         // empty, and the caller sees no choice.
                         if (response == GTK_RESPONSE_ACCEPT) {
                           std::vector<std::filesystem::path> paths;
                           // The caller owns both the list and the names in it, so the names are
                           // freed in the loop and the list cells after it.
                           GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                           for (GSList* it = files; it; it = it->next) {
                             paths.emplace_back(static_cast<char*>(it->data));
                             g_free(it->data);
                           }
                           g_slist_free(files);
                           *c->out = std::move(paths);
                         }
                         // The result has to be stored before this call, since the waiting caller
                         // may then return and its out be gone. What follows touches only the
                         // context and the dialog.
                         c->done();
                         delete c;
                         // Drops the reference received on creation, which GTK does not take over
                         // for native dialogs.
                         g_object_unref(d);
                       }),
                       ctx);
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
    });
    return out;
  }

  std::optional<std::string> confirm(const ConfirmRequest& request) override {
    MessageBox box;
    box.level = BoxLevel::Warning;
    box.text = request.title;
    box.detail = request.description;
    box.buttons = {request.cancel_label, request.accept_label};
    if (request.parent) {
      // The label is copied into the callback, so looking up the window later does not depend on
      // the request.
      box.parent = [this, label = *request.parent] { return parent_of_(label); };
    }
    box.modal = request.parent.has_value();
    return show_message_box(box);
  }

  std::expected<void, std::string> open(std::string_view target) override { return open_path(target); }
  // The qualifier is needed: a bare open_link would find this member and call itself.
  std::expected<void, std::string> open_link(std::string_view link) override { return shell::open_link(link); }
  std::expected<void, std::string> reveal(const std::filesystem::path& file) override {
    return reveal_in_folder(file);
  }

 private:
  std::function<void*(std::string_view)> parent_of_;
};

}  // namespace

std::unique_ptr<Desktop> gtk_desktop(std::function<void*(std::string_view label)> parent_of) {
  return std::make_unique<GtkDesktop>(std::move(parent_of));
}

}  // namespace varnhelm::shell
