// Native message boxes: a level, a title, a text with an optional secondary
// text, and buttons in the given order. Shown on the main thread from any
// thread; only the caller waits for the answer.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace varnhelm::shell {

enum class BoxLevel { Info, Warning, Error };

struct MessageBox {
  BoxLevel level = BoxLevel::Info;
  std::string title;  // the box's window title; none when empty
  std::string text;
  std::optional<std::string> detail;  // secondary text under `text`
  std::vector<std::string> buttons;
  // The parent GtkWindow*, looked up on the main thread; none, or null: no
  // parent.
  std::function<void*()> parent;
  bool modal = true;
};

// The chosen button's label; nothing when the box was closed without a choice
// or GTK cannot start (no display).
std::optional<std::string> show_message_box(const MessageBox& box);

}  // namespace varnhelm::shell
