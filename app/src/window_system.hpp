// What the program's own code needs of the window framework: its windows by
// label, their state, a few operations, and events into their pages. The GTK
// host implements it; tests use an in-memory one.
//
// Queries are answered from the framework's own records and never wait for
// the event loop, so any thread may ask. Operations may be called from any
// thread: they are queued to the event loop and carried out later, in the
// order given, never inside the call (a close asked for while handling a
// close request runs after that handler has returned). A label without a
// window is skipped silently.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv_core/json.hpp"

namespace varnhelm {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kDragPreview = "drag-preview";

// One event of a native window, as the framework reports it.
struct WindowEvent {
  enum class Kind { Resized, Moved, CloseRequested, Destroyed, Focused, ScaleFactorChanged, FileDrop, ThemeChanged };

  explicit WindowEvent(Kind k) : kind(k) {}

  Kind kind;
  bool focused = false;            // Focused: gained (true) or lost
  std::vector<std::string> paths;  // FileDrop: the dropped paths, as the OS gave them
  double x = 0;                    // FileDrop: drop position in physical pixels
  double y = 0;
  // CloseRequested: set by the handler to keep the window open.
  bool prevent_close = false;
};

enum class PageLoad { Started, Finished };

// Where a window is, in physical pixels; each part is absent when the window
// cannot tell (or does not exist).
struct WindowGeometry {
  std::optional<bool> visible;
  std::optional<std::pair<double, double>> outer_position;
  std::optional<std::pair<double, double>> outer_size;
  std::optional<std::pair<double, double>> client_position;
};

// One monitor of the computer, physical pixels in screen coordinates.
struct Monitor {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  double scale = 1.0;
  bool primary = false;
  bool operator==(const Monitor&) const = default;
};

// A window made while the program runs.
struct NewWindow {
  std::string label;
  std::string page;  // path and query within the application origin
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;  // inner, physical pixels
  std::optional<std::pair<std::int32_t, std::int32_t>> position;
  bool decorations = false;
  bool shown = true;
  // The tab-drag preview: transparent, always on top, no taskbar entry,
  // never focused.
  bool overlay = false;
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // The open windows, in the order they were created.
  virtual std::vector<std::string> labels() const = 0;
  virtual bool has_window(std::string_view label) const = 0;
  // Nothing when the window does not exist or cannot tell.
  virtual std::optional<bool> is_maximized(std::string_view label) const = 0;
  virtual std::optional<bool> is_minimized(std::string_view label) const = 0;
  virtual std::optional<double> scale_factor(std::string_view label) const = 0;
  virtual std::optional<std::string> title(std::string_view label) const = 0;

  // As the window's own close button: the close request reaches the window
  // events, where it may be prevented.
  virtual void request_close(std::string_view label) = 0;
  // Without a close request.
  virtual void destroy(std::string_view label) = 0;
  virtual void show(std::string_view label) = 0;
  virtual void unminimize(std::string_view label) = 0;
  virtual void minimize(std::string_view label) = 0;
  virtual void set_maximized(std::string_view label, bool maximized) = 0;
  virtual void focus(std::string_view label) = 0;
  virtual void set_decorations(std::string_view label, bool on) = 0;
  virtual void hide(std::string_view label) = 0;
  // Pointer events go to whatever lies below the window.
  virtual void pass_mouse_through(std::string_view label) = 0;
  virtual void set_title(std::string_view label, std::string_view title) = 0;
  // Inner size and outer top-left corner, physical pixels.
  virtual void set_size(std::string_view label, std::uint32_t width, std::uint32_t height) = 0;
  virtual void move_to(std::string_view label, std::int32_t x, std::int32_t y) = 0;
  // Loads the window's page again.
  virtual void reload(std::string_view label) = 0;
  // Runs a script in the window's page; nothing comes back.
  virtual void eval(std::string_view label, std::string_view script) = 0;
  virtual WindowGeometry geometry(std::string_view label) const = 0;
  // The computer's monitors as the framework last saw them; empty when it cannot tell.
  virtual std::vector<Monitor> monitors() const = 0;

  // Unlike the other operations, returns only once the window exists (or
  // could not be made), so the caller can list and address it at once. A
  // label already in use fails.
  virtual std::expected<void, std::string> create_window(const NewWindow& window) = 0;

  // Hands the event to the page entry point of every window (emit) or of one
  // (emit_to) with the JSON array `args` as its positional arguments. Fails
  // only when the framework refuses the event (a name it does not accept);
  // a window without a listener drops it, and a label without a window
  // receives nothing.
  virtual std::expected<void, std::string> emit(std::string_view event, const orv_core::Json& args) = 0;
  virtual std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                                   const orv_core::Json& args) = 0;

  // Ends the event loop; the process then exits with `code`.
  virtual void exit(int code) = 0;
};

// Event names the framework accepts: letters, digits, '-', '/', ':' and '_',
// at least one.
bool is_event_name(std::string_view name);

}  // namespace varnhelm
