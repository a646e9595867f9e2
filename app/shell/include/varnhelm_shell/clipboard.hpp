// The system clipboard: terminal copy and paste as ordinary text, and the
// vault's secret clipboard, whose copies carry the hint that clipboard
// managers honour to keep a password out of their history.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "orv_api/error.hpp"
#include "orv_vault/clipboard.hpp"

namespace varnhelm::shell {

// The clipboard proper, or the X primary selection (what is selected
// anywhere, pasted with the middle button).
enum class Selection { Clipboard, Primary };

// The platform layer; failures are its own description of what went wrong.
class ClipboardBackend {
 public:
  virtual ~ClipboardBackend() = default;
  // Nothing when the selection holds no text.
  virtual std::expected<std::optional<std::string>, std::string> read_text(Selection which) = 0;
  virtual std::expected<void, std::string> write_text(std::string_view text, bool secret, Selection which) = 0;
  virtual std::expected<void, std::string> clear() = 0;
};

// The GTK clipboard, reached from any thread through the main loop.
std::unique_ptr<ClipboardBackend> gtk_clipboard();

// "be.desktop.shell.clipboardError" with the description.
std::string clipboard_error(std::string_view description);

// One shared handle; every operation holds its mutex throughout, and the
// backend is made by the first operation.
class Clip {
 public:
  using Factory = std::function<std::unique_ptr<ClipboardBackend>()>;
  explicit Clip(Factory factory = gtk_clipboard) : factory_(std::move(factory)) {}

  // "" when the selection holds no text.
  std::expected<std::string, orv_api::ApiError> read(Selection which = Selection::Clipboard);
  std::expected<void, orv_api::ApiError> write(std::string_view text, Selection which = Selection::Clipboard);

  // The secret clipboard's steps, failures rendered.
  std::expected<void, std::string> write_secret(std::string_view text);
  std::optional<orv_vault::SecretString> read_secret();
  std::expected<void, std::string> clear();

 private:
  ClipboardBackend& backend();  // with mu_ held

  Factory factory_;
  std::mutex mu_;
  std::unique_ptr<ClipboardBackend> backend_;
};

class SecretClip final : public orv_vault::clipboard::SecretClipboard {
 public:
  explicit SecretClip(std::shared_ptr<Clip> clip) : clip_(std::move(clip)) {}
  std::expected<void, std::string> write(std::string_view text) override;
  std::optional<orv_vault::SecretString> read() override;
  std::expected<void, std::string> clear() override;

 private:
  std::shared_ptr<Clip> clip_;
};

}  // namespace varnhelm::shell
