// A desktop file drop that only the harness offers, and only when started
// with --test-streams: the browser has no native drop to give the window.
//   "harness_drop" {"paths": [text...], "x": n, "y": n}   delivers a file-drop
//       window event to the main window, as the window framework would, and
//       answers null.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "command.hpp"
#include "window_system.hpp"

namespace harness {

class TestDrop {
 public:
  explicit TestDrop(std::function<void(varnhelm::WindowEvent&)> deliver) : deliver_(std::move(deliver)) {}

  // Answers its command; false for any other, which it leaves alone.
  bool handle(std::string_view command, std::string_view json_body, const std::shared_ptr<varnhelm::Responder>& responder);

 private:
  std::function<void(varnhelm::WindowEvent&)> deliver_;
};

}  // namespace harness
