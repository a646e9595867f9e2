/*
 * Reads, writes and clears the desktop's clipboard through GTK, with extra handling for secrets.
 * Clip takes its mutex, creates the backend on first use and turns backend errors into translated
 * messages; the backend moves each GTK call to the main thread and waits for the result. Written
 * text lives in a heap Offer that GTK asks for on each paste and hands back to offer_clear when it
 * is replaced. SecretClip forwards to the secret methods of the same Clip, and so shares its lock
 * and backend.
 */
#include "varnhelm_shell/clipboard.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "varnhelm_shell/main_thread.hpp"
#include "orv_i18n/message.hpp"

namespace varnhelm::shell {
namespace {

// Clipboard managers that know this target, such as KDE's, keep content offered with it out of
// their history.
constexpr std::string_view kHintTarget = "x-kde-passwordManagerHint";

// The volatile pointer keeps the compiler from dropping writes to a string that is about to be
// emptied.
void wipe(std::string& s) {
  volatile char* p = s.data();
  for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

// What the clipboard serves while we own it; wiped when ownership ends.
struct Offer {
  std::string text;
  bool secret = false;
};

// GTK calls this when someone asks for the content. info is the number registered in write_text: 1
// is the hint target, answered with the six bytes of "secret"; 0 is a text target.
void offer_get(GtkClipboard*, GtkSelectionData* data, guint info, gpointer user) {
  const auto* offer = static_cast<const Offer*>(user);
  if (info == 1) {
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                           reinterpret_cast<const guchar*>("secret"), 6);
    return;
  }
  gtk_selection_data_set_text(data, offer->text.data(), static_cast<gint>(offer->text.size()));
}

GdkAtom atom_of(Selection which) {
  return which == Selection::Primary ? GDK_SELECTION_PRIMARY : GDK_SELECTION_CLIPBOARD;
}

// The one place an Offer is freed, so nothing else may delete it once GTK has accepted it.
void offer_clear(GtkClipboard*, gpointer user) {
  auto* offer = static_cast<Offer*>(user);
  wipe(offer->text);
  delete offer;
}

class GtkClipboardBackend final : public ClipboardBackend {
 public:
  std::expected<std::optional<std::string>, std::string> read_text(Selection which) override {
    std::optional<std::string> out;
    on_main_async([&out, which](std::function<void()> done) {
      struct Ctx {
        std::optional<std::string>* out;
        std::function<void()> done;
      };
      auto* ctx = new Ctx{&out, std::move(done)};
      gtk_clipboard_request_text(
          gtk_clipboard_get(atom_of(which)),
          [](GtkClipboard*, const gchar* text, gpointer user) {
            auto* c = static_cast<Ctx*>(user);
            // Null means there is no text; out then stays empty, which is not an error. The result
            // must be stored before done(), because out points into read_text's frame, which may
            // be gone afterwards.
            if (text) *c->out = std::string(text);
            c->done();
            delete c;
          },
          ctx);
    });
    return out;
  }

  std::expected<void, std::string> write_text(std::string_view text, bool secret, Selection which) override {
    bool ok = false;
    on_main([&] {
      GtkTargetList* list = gtk_target_list_new(nullptr, 0);
      gtk_target_list_add_text_targets(list, 0);
      if (secret) gtk_target_list_add(list, gdk_atom_intern(kHintTarget.data(), FALSE), 0, 1);
      gint n = 0;
      GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
      auto* offer = new Offer{std::string(text), secret};
      ok = gtk_clipboard_set_with_data(gtk_clipboard_get(atom_of(which)), targets,
                                       static_cast<guint>(n), offer_get, offer_clear, offer) != 0;
      // GTK ignores the clear function when it refuses the data, so the Offer is wiped and freed
      // by hand.
      if (!ok) offer_clear(nullptr, offer);
      gtk_target_table_free(targets, n);
      gtk_target_list_unref(list);
    });
    if (!ok) return std::unexpected(std::string("Could not place the specified text to the clipboard"));
    return {};
  }

  std::expected<void, std::string> clear() override {
    // Taking ownership with an empty text empties it whoever placed the
    // previous content.
    on_main([] {
      GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      gtk_clipboard_clear(cb);
      gtk_clipboard_set_text(cb, "", 0);
    });
    return {};
  }
};

}  // namespace

std::unique_ptr<ClipboardBackend> gtk_clipboard() { return std::make_unique<GtkClipboardBackend>(); }

std::string clipboard_error(std::string_view description) {
  return orv_i18n::Msg("be.desktop.shell.clipboardError").arg("error", description).render();
}

// Call with mu_ held: the creation on first use has no lock of its own.
ClipboardBackend& Clip::backend() {
  if (!backend_) backend_ = factory_();
  return *backend_;
}

std::expected<std::string, orv_api::ApiError> Clip::read(Selection which) {
  std::lock_guard lock(mu_);
  auto text = backend().read_text(which);
  if (!text) return std::unexpected(orv_api::ApiError::failed(clipboard_error(text.error())));
  // A clipboard without text reads as an empty string, not as an error.
  return text->value_or("");
}

std::expected<void, orv_api::ApiError> Clip::write(std::string_view text, Selection which) {
  std::lock_guard lock(mu_);
  auto r = backend().write_text(text, false, which);
  if (!r) return std::unexpected(orv_api::ApiError::failed(clipboard_error(r.error())));
  return {};
}

std::expected<void, std::string> Clip::write_secret(std::string_view text) {
  std::lock_guard lock(mu_);
  auto r = backend().write_text(text, true, Selection::Clipboard);
  if (!r) return std::unexpected(clipboard_error(r.error()));
  return {};
}

// A failed read, no text and an empty text give the same result: nothing.
std::optional<orv_vault::SecretString> Clip::read_secret() {
  std::lock_guard lock(mu_);
  auto text = backend().read_text(Selection::Clipboard);
  if (!text || !*text || (*text)->empty()) return std::nullopt;
  orv_vault::SecretString out(**text);
  // Wiped only after SecretString has been built from it, so the plain text does not linger in
  // this buffer.
  wipe(**text);
  return out;
}

std::expected<void, std::string> Clip::clear() {
  std::lock_guard lock(mu_);
  auto r = backend().clear();
  if (!r) return std::unexpected(clipboard_error(r.error()));
  return {};
}

std::expected<void, std::string> SecretClip::write(std::string_view text) { return clip_->write_secret(text); }
std::optional<orv_vault::SecretString> SecretClip::read() { return clip_->read_secret(); }
std::expected<void, std::string> SecretClip::clear() { return clip_->clear(); }

}  // namespace varnhelm::shell
