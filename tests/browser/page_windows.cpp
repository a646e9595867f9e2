/*
 * Keeps a table of window labels and their state in memory, turning window operations into JSON
 * lines for the report hook and events into JSON texts for the deliver hook. State changes happen
 * in the calling thread under mu_, while close requests and destruction are queued and run one
 * after another on the loop thread. Handlers and hooks are called with neither mutex held, so they
 * may call back into the object. Removing the last window leads to the exit hook. The destructor
 * runs stop(), which lets the loop finish its queued jobs.
 */
#include "page_windows.hpp"

#include "orv_core/jsjson.hpp"

namespace harness {

using orv_core::Json;
using varnhelm::WindowEvent;

// The main window is in the table before the loop thread starts, so no job can find the table
// without it.
PageWindows::PageWindows(Hooks hooks) : hooks_(std::move(hooks)) {
  windows_.emplace(std::string(varnhelm::kMainWindow), Window{});
  thread_ = std::thread([this] { loop(); });
}

PageWindows::~PageWindows() { stop(); }

void PageWindows::set_event_handler(EventHandler handler) {
  std::lock_guard lock(mu_);
  on_event_ = std::move(handler);
}

// Setting the flag under queue_mu_ keeps the loop from missing it between testing its condition
// and going to sleep. A job may call this too: the thread id test keeps the loop thread from
// joining itself.
void PageWindows::stop() {
  {
    std::lock_guard lock(queue_mu_);
    stopping_ = true;
  }
  queue_cv_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void PageWindows::post(std::function<void()> job) {
  {
    std::lock_guard lock(queue_mu_);
    if (stopping_) return;
    queue_.push_back(std::move(job));
  }
  queue_cv_.notify_one();
}

void PageWindows::loop() {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock lock(queue_mu_);
      queue_cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // An empty queue after the wait means stopping_ is set, so the loop ends only once the jobs
      // queued before stop() have run.
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // Run with the queue unlocked, so that a job can post another one.
    job();
  }
}

// Keys of `extra` are copied last and land beside the fixed ones: set_maximized on main gives op
// "setMaximized", window "main" and maximized true. An extra key named "op" or "window" would
// overwrite the fixed value.
void PageWindows::report(std::string_view op, std::string_view label, Json extra) {
  Json line = Json::object();
  line["op"] = std::string(op);
  line["window"] = std::string(label);
  for (auto& [key, value] : extra.items()) line[key] = value;
  if (hooks_.report) hooks_.report(orv_core::jsjson::to_js_compact(line));
}

// `edit` runs while mu_ is held and the mutex is not recursive, so it must not call a method that
// locks it. An unknown label is skipped silently, though the callers still report the operation.
void PageWindows::change(std::string_view label, const std::function<void(Window&)>& edit) {
  std::lock_guard lock(mu_);
  if (auto it = windows_.find(label); it != windows_.end()) edit(it->second);
}

std::vector<std::string> PageWindows::labels() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [label, _] : windows_) out.push_back(label);
  return out;
}

bool PageWindows::has_window(std::string_view label) const {
  std::lock_guard lock(mu_);
  return windows_.contains(label);
}

std::optional<bool> PageWindows::is_maximized(std::string_view label) const {
  std::lock_guard lock(mu_);
  const auto it = windows_.find(label);
  return it == windows_.end() ? std::nullopt : std::optional(it->second.maximized);
}

std::optional<bool> PageWindows::is_minimized(std::string_view label) const {
  std::lock_guard lock(mu_);
  const auto it = windows_.find(label);
  return it == windows_.end() ? std::nullopt : std::optional(it->second.minimized);
}

std::optional<double> PageWindows::scale_factor(std::string_view label) const {
  return has_window(label) ? std::optional(1.0) : std::nullopt;
}

std::optional<std::string> PageWindows::title(std::string_view label) const {
  std::lock_guard lock(mu_);
  const auto it = windows_.find(label);
  return it == windows_.end() ? std::nullopt : std::optional(it->second.title);
}

// The label is copied because the caller's view may be gone when the job runs. Existence is tested
// inside the job, so a second request queued behind one that destroyed the window does nothing.
void PageWindows::request_close(std::string_view label) {
  post([this, label = std::string(label)] {
    if (!has_window(label)) return;
    report("closeRequested", label);
    EventHandler handler;
    {
      std::lock_guard lock(mu_);
      // Copied out so that the handler runs without mu_ and can query or change windows.
      handler = on_event_;
    }
    WindowEvent event(WindowEvent::Kind::CloseRequested);
    if (handler) handler(label, event);
    // Destroyed within the same job instead of through destroy(), so no other queued job runs
    // between the decision and the removal.
    if (!event.prevent_close) destroy_now(label);
  });
}

void PageWindows::destroy(std::string_view label) {
  post([this, label = std::string(label)] { destroy_now(label); });
}

// The erase decides who reports: a repeated destroy finds nothing to erase and returns without a
// second event. `last` is read under the same lock as the erase but acted on after the handler, so
// a window created by the handler does not prevent the exit.
void PageWindows::destroy_now(const std::string& label) {
  EventHandler handler;
  bool last = false;
  {
    std::lock_guard lock(mu_);
    if (windows_.erase(label) == 0) return;
    handler = on_event_;
    last = windows_.empty();
  }
  report("destroyed", label);
  WindowEvent event(WindowEvent::Kind::Destroyed);
  if (handler) handler(label, event);
  if (last) exit(0);
}

void PageWindows::show(std::string_view label) {
  change(label, [](Window& w) { w.visible = true; });
  report("show", label);
}

void PageWindows::unminimize(std::string_view label) {
  change(label, [](Window& w) { w.minimized = false; });
  report("unminimize", label);
}

void PageWindows::minimize(std::string_view label) {
  change(label, [](Window& w) { w.minimized = true; });
  report("minimize", label);
}

void PageWindows::set_maximized(std::string_view label, bool maximized) {
  change(label, [maximized](Window& w) { w.maximized = maximized; });
  report("setMaximized", label, Json{{"maximized", maximized}});
}

void PageWindows::focus(std::string_view label) { report("focus", label); }

void PageWindows::set_decorations(std::string_view label, bool on) {
  report("setDecorations", label, Json{{"on", on}});
}

void PageWindows::hide(std::string_view label) {
  change(label, [](Window& w) { w.visible = false; });
  report("hide", label);
}

void PageWindows::pass_mouse_through(std::string_view label) { report("passMouseThrough", label); }

void PageWindows::set_title(std::string_view label, std::string_view title) {
  change(label, [title](Window& w) { w.title = std::string(title); });
  report("setTitle", label, Json{{"title", std::string(title)}});
}

void PageWindows::set_size(std::string_view label, std::uint32_t width, std::uint32_t height) {
  report("setSize", label, Json{{"width", width}, {"height", height}});
}

void PageWindows::move_to(std::string_view label, std::int32_t x, std::int32_t y) {
  report("moveTo", label, Json{{"x", x}, {"y", y}});
}

// A browser page cannot be reloaded from here: the runner sees the request.
void PageWindows::reload(std::string_view label) { report("reload", label); }

// The page runs no script of the back end's; the runner sees that one was sent.
void PageWindows::eval(std::string_view label, std::string_view) { report("eval", label); }

// Only visibility is known here; the other fields keep their defaults, also for an unknown label.
varnhelm::WindowGeometry PageWindows::geometry(std::string_view label) const {
  varnhelm::WindowGeometry geometry;
  std::lock_guard lock(mu_);
  if (auto it = windows_.find(label); it != windows_.end()) geometry.visible = it->second.visible;
  return geometry;
}

std::expected<void, std::string> PageWindows::create_window(const varnhelm::NewWindow& window) {
  // No browser page stands for the drag preview.
  if (window.overlay) {
    report("createWindow", window.label, Json{{"page", window.page}});
    return std::unexpected(std::string("the browser-test harness has no overlay windows"));
  }
  {
    std::lock_guard lock(mu_);
    // Test and insertion are one step under the lock, so of two calls with the same label one
    // fails, and it reports nothing.
    if (!windows_.try_emplace(window.label, Window{.visible = window.shown}).second) {
      return std::unexpected(std::string("a window of that label exists"));
    }
  }
  // The runner opens the page for it.
  report("createWindow", window.label, Json{{"page", window.page}});
  return {};
}

std::expected<void, std::string> PageWindows::emit(std::string_view event, const Json& args) {
  if (!varnhelm::is_event_name(event)) return std::unexpected(std::string("not an event name"));
  Json message = Json::object();
  message["event"] = std::string(event);
  message["args"] = args;
  message["target"] = nullptr;
  if (hooks_.deliver) hooks_.deliver(std::nullopt, orv_core::jsjson::to_js_compact(message));
  return {};
}

std::expected<void, std::string> PageWindows::emit_to(std::string_view label, std::string_view event,
                                                      const Json& args) {
  if (!varnhelm::is_event_name(event)) return std::unexpected(std::string("not an event name"));
  // A window that is already gone is not an error: the event is dropped and the call succeeds.
  if (!has_window(label)) return {};
  Json message = Json::object();
  message["event"] = std::string(event);
  message["args"] = args;
  message["target"] = std::string(label);
  if (hooks_.deliver) hooks_.deliver(std::string(label), orv_core::jsjson::to_js_compact(message));
  return {};
}

void PageWindows::exit(int code) {
  report("exit", varnhelm::kMainWindow, Json{{"code", code}});
  if (hooks_.exit) hooks_.exit(code);
}

}  // namespace harness
