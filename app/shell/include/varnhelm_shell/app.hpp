// The application handle the shell services work through: windows addressed by
// label, events, window creation, the program's resource folder, the desktop's
// dialogs and openers, and the shell state once start-up has registered it.
// The window host implements it; tests use an in-memory one.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv_core/json.hpp"

namespace varnhelm::shell {
class ShellState;
}

namespace varnhelm::shell {

using orv_core::Json;

enum class WindowOp { Minimize, Maximize, Unmaximize, Unminimize, Show, Hide, Focus, RequestClose, Destroy,
                      PassMouseThrough };

// Facts for hit tests; each is absent when the window cannot tell.
struct WindowFacts {
  std::optional<bool> minimized;
  std::optional<bool> visible;
  std::optional<std::pair<double, double>> outer_position;  // physical pixels
  std::optional<std::pair<double, double>> outer_size;
  std::optional<std::pair<double, double>> client_position;
  std::optional<double> scale;
};

// One monitor of the computer, physical pixels in screen coordinates.
struct Monitor {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  double scale = 1.0;
  bool primary = false;
};

struct CreateGeometry {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;  // inner, physical pixels
  std::optional<std::pair<std::int32_t, std::int32_t>> position;
};

enum class ChooserKind { OpenFile, OpenFiles, Save, Folder };

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" is every file
  bool executable = false;              // also every file with an execute bit
  bool operator==(const FileFilter&) const = default;
};

struct ChooserRequest {
  ChooserKind kind = ChooserKind::OpenFile;
  std::string title;
  std::vector<FileFilter> filters;  // the first is selected
  std::optional<std::filesystem::path> start_dir;
  std::optional<std::string> file_name;  // save only
  std::optional<std::string> parent;     // window label
};

struct ConfirmRequest {
  std::string title;
  std::string description;
  std::string accept_label;
  std::string cancel_label;
  std::optional<std::string> parent;
};

// Native dialogs and the desktop's default handlers. Every call blocks only
// the calling thread.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // The chosen paths; nothing (or an empty list) after a cancel.
  virtual std::optional<std::vector<std::filesystem::path>> choose(const ChooserRequest& request) = 0;
  // The label of the button pressed; nothing when the box was closed.
  virtual std::optional<std::string> confirm(const ConfirmRequest& request) = 0;
  // The desktop's default action; the opener's error text on failure.
  virtual std::expected<void, std::string> open(std::string_view target) = 0;
  // A link in the user's browser.
  virtual std::expected<void, std::string> open_link(std::string_view link) = 0;
  // The file manager with the file selected.
  virtual std::expected<void, std::string> reveal(const std::filesystem::path& file) = 0;
};

class App {
 public:
  virtual ~App() = default;

  virtual std::vector<std::string> labels() const = 0;
  virtual bool exists(std::string_view label) const = 0;
  virtual std::optional<std::string> title(std::string_view label) const = 0;
  virtual bool set_title(std::string_view label, std::string_view title) = 0;
  virtual std::optional<bool> is_maximized(std::string_view label) = 0;
  // False when the window is gone or refused the request.
  virtual bool apply(std::string_view label, WindowOp op) = 0;
  virtual WindowFacts facts(std::string_view label) = 0;
  // The computer's monitors; empty when the desktop cannot tell.
  virtual std::vector<Monitor> monitors() = 0;

  virtual std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                                   std::vector<Json> args) = 0;
  virtual void emit_all(std::string_view event, std::vector<Json> args) = 0;

  // A window showing `page` ("index.html?claim=..."), shown at once.
  virtual std::expected<void, std::string> create_window(std::string_view label, std::string_view page,
                                                         const CreateGeometry& geometry,
                                                         bool native_frame) = 0;

  // The tab-drag preview window ("drag-preview"): frameless, transparent,
  // always on top, without a taskbar entry or focus, hidden at creation.
  virtual std::expected<void, std::string> create_drag_preview() = 0;
  // Inner size and outer top-left corner, physical pixels.
  virtual bool set_size(std::string_view label, std::uint32_t width, std::uint32_t height) = 0;
  virtual bool move_to(std::string_view label, std::int32_t x, std::int32_t y) = 0;
  virtual std::expected<void, std::string> eval(std::string_view label, std::string_view script) = 0;

  // The folder of the program's resource files; nothing when unknown.
  virtual std::optional<std::filesystem::path> resource_dir() const = 0;
  virtual Desktop& desktop() = 0;
  // The data folder's location record remembered at start, if any.
  virtual std::optional<Json> data_location() const = 0;
  // Null until start-up registers it.
  virtual std::shared_ptr<shell::ShellState> state() const = 0;
};

}  // namespace varnhelm::shell
