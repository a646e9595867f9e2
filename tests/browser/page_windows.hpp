// The window framework as the harness offers it: the window "main" and the
// windows the back end creates, each of them whatever browser pages name it
// in their address. Creating one only reports it (with the page to open);
// the runner opens that page. Events go to the window's pages; titles,
// closes and the other operations are recorded and reported as one JSON
// line each (so a test can see the window title), and window events run on
// a loop thread of their own, as the framework's event loop would run them.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "window_system.hpp"

namespace harness {

class PageWindows final : public varnhelm::WindowSystem {
 public:
  struct Hooks {
    // A JSON text {"event", "args", "target"} for the pages of `target`, or
    // for every page without one.
    std::function<void(std::optional<std::string> target, std::string text)> deliver;
    // A JSON text for the runner: {"op", "window", ...}.
    std::function<void(std::string text)> report;
    std::function<void(int code)> exit;
  };
  using EventHandler = std::function<void(std::string_view label, varnhelm::WindowEvent& event)>;

  explicit PageWindows(Hooks hooks);
  ~PageWindows() override;

  // Window events (close requests, destruction) go here once it is set.
  void set_event_handler(EventHandler handler);
  // Ends the loop thread after the jobs already queued; later ones are dropped.
  void stop();

  std::vector<std::string> labels() const override;
  bool has_window(std::string_view label) const override;
  std::optional<bool> is_maximized(std::string_view label) const override;
  std::optional<bool> is_minimized(std::string_view label) const override;
  std::optional<double> scale_factor(std::string_view label) const override;
  std::optional<std::string> title(std::string_view label) const override;

  void request_close(std::string_view label) override;
  void destroy(std::string_view label) override;
  void show(std::string_view label) override;
  void unminimize(std::string_view label) override;
  void minimize(std::string_view label) override;
  void set_maximized(std::string_view label, bool maximized) override;
  void focus(std::string_view label) override;
  void set_decorations(std::string_view label, bool on) override;
  void hide(std::string_view label) override;
  void pass_mouse_through(std::string_view label) override;
  void set_title(std::string_view label, std::string_view title) override;
  void set_size(std::string_view label, std::uint32_t width, std::uint32_t height) override;
  void move_to(std::string_view label, std::int32_t x, std::int32_t y) override;
  void reload(std::string_view label) override;
  void eval(std::string_view label, std::string_view script) override;
  varnhelm::WindowGeometry geometry(std::string_view label) const override;
  // A browser page's screens are the browser's to tell: none from here.
  std::vector<varnhelm::Monitor> monitors() const override { return {}; }
  std::expected<void, std::string> create_window(const varnhelm::NewWindow& window) override;
  std::expected<void, std::string> emit(std::string_view event, const orv_core::Json& args) override;
  std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                           const orv_core::Json& args) override;
  void exit(int code) override;

 private:
  struct Window {
    std::string title = "Varnhelm";
    bool maximized = false;
    bool minimized = false;
    bool visible = false;
  };

  // Runs `job` later on the loop thread, after every earlier one.
  void post(std::function<void()> job);
  void loop();
  void report(std::string_view op, std::string_view label, orv_core::Json extra = orv_core::Json::object());
  void change(std::string_view label, const std::function<void(Window&)>& edit);
  void destroy_now(const std::string& label);

  Hooks hooks_;
  mutable std::mutex mu_;
  std::map<std::string, Window, std::less<>> windows_;
  EventHandler on_event_;

  std::mutex queue_mu_;
  std::condition_variable queue_cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace harness
