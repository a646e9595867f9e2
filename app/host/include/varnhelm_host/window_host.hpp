// The window framework of the program, on GTK 3 and WebKitGTK: native
// windows by label, each with a web view on one private profile that serves
// the page from the custom scheme "varnhelm://app"; the page's commands (a
// same-origin POST to "/__cmd/<name>") handed to C++ in the order each page
// sent them; events into the pages; window events; a navigation guard; one
// running instance per user; and message boxes.
//
// GTK and WebKit are touched only on the main thread. The WindowSystem
// operations, responders and stream writers may be used from any thread;
// they hand their work to the main loop, in order.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "command.hpp"
#include "message_box.hpp"
#include "orv_webview/failure.hpp"
#include "varnhelm_host/assets.hpp"
#include "window_system.hpp"

namespace varnhelm::host {

inline constexpr std::string_view kScheme = "varnhelm";
inline constexpr std::string_view kOrigin = "varnhelm://app";
inline constexpr std::string_view kCommandPrefix = "/__cmd/";

// True for URIs of the application origin.
bool is_app_uri(std::string_view uri);

struct WindowOptions {
  std::string label;
  std::string title = "Varnhelm";
  std::string path = "/index.html";  // path and query within the origin
  int width = 1280;
  int height = 800;
  int min_width = 0;
  int min_height = 0;
  bool decorations = true;
  bool visible = false;  // otherwise shown later with show()
  std::optional<std::pair<int, int>> position;  // logical pixels
  // Transparent, always on top, no taskbar entry, never focused.
  bool overlay = false;
};

struct Hooks {
  // A page's command; false when it is not the program's (answered 404).
  std::function<bool(Command, std::shared_ptr<Responder>)> on_command;
  std::function<void(std::string_view label, WindowEvent& event)> on_window_event;
  std::function<void(std::string_view label, PageLoad kind)> on_page_load;
  // Whether a web view may go to the URI; by default only the app origin.
  std::function<bool(std::string_view uri)> allow_navigation;
  std::function<void(std::string_view uri)> on_navigation_refused;
  // Once, when the loop runs and the configured windows exist. A failure
  // ends the loop at once with exit code 1 and without on_exit.
  std::function<std::expected<void, std::string>()> on_ready;
  // The loop is ending.
  std::function<void()> on_exit;
  // The web process of a window's view ended or stopped answering.
  std::function<void(std::string_view label, const orv_webview::ProcessFailure& failure)> on_web_process_failed;
  // Another start of the program handed over its arguments and folder.
  std::function<void(std::vector<std::string> args, std::string cwd)> on_second_instance;
  // The first SIGINT or SIGTERM: true when the program ends itself from here;
  // false (or unset) asks every window to close as its close button would.
  std::function<bool()> on_terminate;
};

struct Config {
  std::filesystem::path profile_dir;  // the web views' stored data (local storage, cache)
  std::span<const Asset> assets;
  std::vector<WindowOptions> windows;
  bool developer_tools = false;
  // One running instance per user of this name; empty: no such check.
  std::string instance_name;
  // The arguments a second start hands over.
  std::vector<std::string> args;
};

class WindowHost final : public WindowSystem, public MessageBoxes {
 public:
  explicit WindowHost(Config config);
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;
  ~WindowHost() override;

  // Before run().
  void set_hooks(Hooks hooks);

  // Hands the arguments to the running instance and answers 0 when there is
  // one; otherwise opens the display and the windows and runs the loop until
  // the last window is gone, exit() is called or SIGINT/SIGTERM arrive
  // twice (the first goes to on_terminate, or asks every window to close).
  // The exit code, or the
  // text of why the application could not be built (no display).
  std::expected<int, std::string> run();

  // WindowSystem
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
  WindowGeometry geometry(std::string_view label) const override;
  std::vector<Monitor> monitors() const override;
  std::expected<void, std::string> create_window(const NewWindow& window) override;
  std::expected<void, std::string> emit(std::string_view event, const orv_core::Json& args) override;
  std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                           const orv_core::Json& args) override;
  void exit(int code) override;

  // MessageBoxes: on the main thread a nested loop runs meanwhile; any other
  // thread waits while the main loop shows the box.
  std::optional<std::string> show(BoxLevel level, std::string_view title, std::string_view text,
                                  const std::vector<std::string>& buttons) override;

  // The GtkWindow* of a window, or null; main thread only.
  void* native_window(std::string_view label) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The script that hands an event to a page's entry point.
std::string event_script(std::string_view event, const orv_core::Json& args, std::optional<std::string_view> target);

// Whether a folder of DRM devices (/dev/dri) holds a GPU render node.
bool has_render_node(const std::filesystem::path& dri);

}  // namespace varnhelm::host
