// Desktop notices: terminal notices and the pending-approval notice shown
// through the desktop's notification service. Nothing reaches the caller;
// failures go to the diagnostic log (target "notify").
#pragma once

#include <string>
#include <string_view>

#include "orv_api/notifier.hpp"

namespace varnhelm::shell {

class OsNotifier final : public orv_api::notifier::Notifier {
 public:
  // Only the product's pending-approval notice; everything else is dropped.
  void notify(std::string_view title, std::string_view body) override;
  void notify_terminal(std::string_view body) override;
};

// Shows one notice on its own thread and returns at once.
void os_notify(std::string_view title, std::string_view text);

// The body as the notification service's markup shows it literally.
std::string markup_text(std::string_view text);

// The text made safe for a single-quoted PowerShell literal: controls and
// the double quote dropped, apostrophe-like marks doubled as "''".
std::string powershell_text(std::string_view text);

}  // namespace varnhelm::shell
