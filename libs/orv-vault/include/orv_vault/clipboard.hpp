// Copying a secret to the system clipboard without sending it to the front
// end: the clipboard is cleared again after a delay, but only while it still
// holds exactly that secret.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "orv_vault/secret.hpp"

namespace orv_vault::clipboard {

// A clipboard that keeps the text out of its history. Failures are rendered
// messages.
class SecretClipboard {
 public:
  virtual ~SecretClipboard() = default;

  virtual std::expected<void, std::string> write(std::string_view text) = 0;
  // Nothing when the clipboard holds no text, an empty text, or cannot be read.
  virtual std::optional<SecretString> read() = 0;
  virtual std::expected<void, std::string> clear() = 0;
};

// Runs `task` once after `delay` without blocking the caller.
using Scheduler = std::function<void(std::chrono::milliseconds delay, std::function<void()> task)>;

struct CopyError {
  bool unavailable = false;  // no clipboard was installed
  std::string message;       // the clipboard's own failure otherwise
};

// The slot the application fills once with its clipboard.
class SecretClipboardSlot {
 public:
  explicit SecretClipboardSlot(std::chrono::milliseconds clear_delay = std::chrono::seconds(30))
      : delay_(clear_delay) {}

  // Installs the clipboard when none is installed yet; true when it did.
  bool set(std::shared_ptr<SecretClipboard> clipboard);

  // Writes the secret and schedules its clearing. Each copy clears on its own:
  // a later copy does not cancel an earlier one.
  std::expected<void, CopyError> copy(std::string_view secret, const Scheduler& schedule) const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<SecretClipboard> clipboard_;
  const std::chrono::milliseconds delay_;
};

// The clearing step: clears the clipboard when it holds exactly `secret`.
void clear_if_unchanged(SecretClipboard& clipboard, const SecretString& secret);

}  // namespace orv_vault::clipboard
