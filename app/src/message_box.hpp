// Native message boxes, as the start-up shows them before (or instead of) a
// window: modal, with a level, the title "Varnhelm", a text and buttons in
// the given order. The host shows them with the shell's GTK box; tests answer
// them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varnhelm_shell/message_box.hpp"

namespace varnhelm {

inline constexpr std::string_view kBoxTitle = "Varnhelm";

using shell::BoxLevel;

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // Waits for the user; the chosen button's label, or nothing when the box
  // was closed without a choice.
  virtual std::optional<std::string> show(BoxLevel level, std::string_view title, std::string_view text,
                                          const std::vector<std::string>& buttons) = 0;
};

}  // namespace varnhelm
