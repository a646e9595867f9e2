// What the shell services read of the shell state that start-up registers:
// the back end, the title-bar mode, which windows are tab windows, the focus
// order (least recently focused first) and the drag preview's bookkeeping.
// The start-up code implements it over its own state; each call holds that
// state's locks only briefly and never across a call into another service.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv_api {
class Api;
}

namespace varnhelm::dragpreview {
enum class Shown { None, New, Merge };
// Touched only by drag_move, under the lock that comes with it.
struct DragState {
  std::optional<std::string> hovered;
  Shown shown_mode = Shown::None;
  std::uint32_t shown_width = 0, shown_height = 0;
};
}  // namespace varnhelm::dragpreview

namespace varnhelm::shell {

class ShellState {
 public:
  virtual ~ShellState() = default;

  virtual std::shared_ptr<orv_api::Api> api() const = 0;
  // "custom", or "os" when windows take the system's frame.
  virtual std::string title_bar() const = 0;

  virtual bool is_tab_window(std::string_view label) const = 0;
  virtual void mark_tab_window(std::string_view label, bool on) = 0;

  virtual std::vector<std::string> focus_order() const = 0;
  // A new window enters at the front (least recently focused).
  virtual void track_window(std::string_view label) = 0;

  // The drag state with its lock held for a whole drag move, so moves from
  // different windows serialise.
  virtual std::pair<std::unique_lock<std::mutex>, dragpreview::DragState*> drag() = 0;
};

}  // namespace varnhelm::shell
