/*
 * Writes a secret to the clipboard held in the slot and schedules its removal, which clears the
 * clipboard only while it still holds that same secret.
 */
#include "orv_vault/clipboard.hpp"

namespace orv_vault::clipboard {

bool SecretClipboardSlot::set(std::shared_ptr<SecretClipboard> clipboard) {
  const std::lock_guard lock(mutex_);
  if (clipboard_ || !clipboard) return false;
  clipboard_ = std::move(clipboard);
  return true;
}

std::expected<void, CopyError> SecretClipboardSlot::copy(std::string_view secret,
                                                         const Scheduler& schedule) const {
  std::shared_ptr<SecretClipboard> clipboard;
  {
    // Only the pointer is copied under the lock, so a slow write does not hold up set().
    const std::lock_guard lock(mutex_);
    clipboard = clipboard_;
  }
  if (!clipboard) return std::unexpected(CopyError{true, {}});
  if (auto written = clipboard->write(secret); !written) {
    return std::unexpected(CopyError{false, std::move(written.error())});
  }
  // The task keeps its own copies, since `secret` may be gone when it runs.
  schedule(delay_, [clipboard, owned = SecretString(secret)] { clear_if_unchanged(*clipboard, owned); });
  return {};
}

void clear_if_unchanged(SecretClipboard& clipboard, const SecretString& secret) {
  const auto current = clipboard.read();
  if (current && *current == secret) (void)clipboard.clear();
}

}  // namespace orv_vault::clipboard
