/*
 * Adapts the shell library's App and ShellState interfaces to this program's WindowSystem and
 * AppState. Window calls go straight to app_.windows(), whose operations are queued, so a success
 * from most of them means "handed over" and not "done". The shell state is looked up afresh in
 * each call that needs it, because it is registered only late in the start-up; until then state()
 * is null and data_location() is empty.
 */
#include "shell_app.hpp"

#include <algorithm>

#include "application.hpp"

namespace varnhelm {

namespace {

using orv_core::Json;

// Shares ownership of the AppState, so the state stays alive as long as a view does. Each view
// reads and changes that one object and keeps no copy of its own.
class StateView final : public shell::ShellState {
 public:
  explicit StateView(std::shared_ptr<AppState> state) : state_(std::move(state)) {}

  std::shared_ptr<orv_api::Api> api() const override { return state_->api->facade(); }
  std::string title_bar() const override { return state_->title_bar; }
  bool is_tab_window(std::string_view label) const override { return state_->is_tab_window(label); }
  void mark_tab_window(std::string_view label, bool on) override { state_->set_tab_window(label, on); }
  std::vector<std::string> focus_order() const override { return state_->focus_order(); }
  void track_window(std::string_view label) override { state_->track_window(label); }
  // Hands out the lock together with the pointer: the drag state may be touched only while the
  // returned lock is held. The mutex lives in the AppState, so an owner of that state must outlive
  // the lock.
  std::pair<std::unique_lock<std::mutex>, dragpreview::DragState*> drag() override {
    return {std::unique_lock(state_->drag.mu), &state_->drag.value};
  }

 private:
  std::shared_ptr<AppState> state_;
};

// Each element becomes one positional argument of the event. Starting from Json::array() makes an
// empty list come out as [] and not as null.
Json args_array(std::vector<Json> args) {
  Json out = Json::array();
  for (auto& arg : args) out.push_back(std::move(arg));
  return out;
}

}  // namespace

// A page that already begins with a slash is kept as it is, and an empty one becomes "/".
std::string page_path(std::string_view page) {
  std::string path(page);
  if (!path.starts_with('/')) path.insert(path.begin(), '/');
  return path;
}

std::vector<std::string> ShellApp::labels() const { return app_.windows().labels(); }

bool ShellApp::exists(std::string_view label) const { return app_.windows().has_window(label); }

std::optional<std::string> ShellApp::title(std::string_view label) const { return app_.windows().title(label); }

// The window system skips an unknown label silently, so the check here is what lets the caller
// learn of it.
bool ShellApp::set_title(std::string_view label, std::string_view title) {
  if (!exists(label)) return false;
  app_.windows().set_title(label, title);
  return true;
}

std::optional<bool> ShellApp::is_maximized(std::string_view label) { return app_.windows().is_maximized(label); }

// False means that no such window exists. The switch has no default, so a new WindowOp needs its
// own case here; without one the call would return true and do nothing.
bool ShellApp::apply(std::string_view label, shell::WindowOp op) {
  WindowSystem& ws = app_.windows();
  if (!ws.has_window(label)) return false;
  switch (op) {
    case shell::WindowOp::Minimize: ws.minimize(label); break;
    case shell::WindowOp::Maximize: ws.set_maximized(label, true); break;
    case shell::WindowOp::Unmaximize: ws.set_maximized(label, false); break;
    case shell::WindowOp::Unminimize: ws.unminimize(label); break;
    case shell::WindowOp::Show: ws.show(label); break;
    case shell::WindowOp::Hide: ws.hide(label); break;
    case shell::WindowOp::Focus: ws.focus(label); break;
    case shell::WindowOp::RequestClose: ws.request_close(label); break;
    case shell::WindowOp::Destroy: ws.destroy(label); break;
    case shell::WindowOp::PassMouseThrough: ws.pass_mouse_through(label); break;
  }
  return true;
}

// The values come from separate queries, so a window that changes meanwhile can give a mixed
// picture. Whatever the window cannot tell stays absent, and an unknown label is no error.
shell::WindowFacts ShellApp::facts(std::string_view label) {
  const WindowSystem& ws = app_.windows();
  const WindowGeometry where = ws.geometry(label);
  shell::WindowFacts out;
  out.minimized = ws.is_minimized(label);
  out.visible = where.visible;
  out.outer_position = where.outer_position;
  out.outer_size = where.outer_size;
  out.client_position = where.client_position;
  out.scale = ws.scale_factor(label);
  return out;
}

std::vector<shell::Monitor> ShellApp::monitors() {
  std::vector<shell::Monitor> out;
  // The braces fill shell::Monitor by position, so this order must match its fields.
  for (const Monitor& d : app_.windows().monitors()) out.push_back({d.x, d.y, d.width, d.height, d.scale, d.primary});
  return out;
}

std::expected<void, std::string> ShellApp::emit_to(std::string_view label, std::string_view event,
                                                   std::vector<Json> args) {
  return app_.windows().emit_to(label, event, args_array(std::move(args)));
}

// Unlike emit_to, a refused event name goes unreported here.
void ShellApp::emit_all(std::string_view event, std::vector<Json> args) {
  (void)app_.windows().emit(event, args_array(std::move(args)));
}

// The fields shown and overlay keep their defaults, so the window appears at once and as an
// ordinary one.
std::expected<void, std::string> ShellApp::create_window(std::string_view label, std::string_view page,
                                                         const shell::CreateGeometry& geometry, bool native_frame) {
  NewWindow window;
  window.label = std::string(label);
  window.page = page_path(page);
  window.size = geometry.size;
  window.position = geometry.position;
  window.decorations = native_frame;
  return app_.windows().create_window(window);
}

// The label is fixed, so a second call fails while the first preview exists. It starts hidden and
// needs a later Show.
std::expected<void, std::string> ShellApp::create_drag_preview() {
  NewWindow window;
  window.label = std::string(kDragPreview);
  window.page = "/drag-preview.html";
  window.shown = false;
  window.overlay = true;
  return app_.windows().create_window(window);
}

bool ShellApp::set_size(std::string_view label, std::uint32_t width, std::uint32_t height) {
  if (!exists(label)) return false;
  app_.windows().set_size(label, width, height);
  return true;
}

bool ShellApp::move_to(std::string_view label, std::int32_t x, std::int32_t y) {
  if (!exists(label)) return false;
  app_.windows().move_to(label, x, y);
  return true;
}

// Success means the script was queued; whether it ran or threw is not reported.
std::expected<void, std::string> ShellApp::eval(std::string_view label, std::string_view script) {
  if (!exists(label)) return std::unexpected("no window " + std::string(label));
  app_.windows().eval(label, script);
  return {};
}

std::optional<Json> ShellApp::data_location() const {
  const auto state = app_.state();
  if (!state) return std::nullopt;
  return state->folder.location;
}

std::shared_ptr<shell::ShellState> ShellApp::state() const {
  auto state = app_.state();
  if (!state) return nullptr;
  return std::make_shared<StateView>(std::move(state));
}

}  // namespace varnhelm
