/*
 * Answers the window framework's calls: raising a window, allowing a navigation, a page starting
 * to load, and the exit. The first and the last two work through the Application, while the
 * navigation check looks at the URL alone. On exit the back end stops first, then the pool, and
 * the log is flushed last so that it holds what the earlier steps reported.
 */
#include "hooks.hpp"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "orv_diag/log.hpp"
#include "orv_diag/panic.hpp"
#include "orv_diag/setup.hpp"
#include "window_events.hpp"
#include "varnhelm_shell/windows.hpp"

namespace varnhelm {

namespace {

struct UrlParts {
  std::string_view scheme;
  std::string_view host;
  bool plain_authority = false;  // no user information and no port
};

// The scheme (as written) and the host of an absolute URL.
UrlParts split_url(std::string_view url) {
  UrlParts parts;
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return parts;
  parts.scheme = url.substr(0, colon);
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return parts;
  rest.remove_prefix(2);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  const auto at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  const bool has_port = host.find(':') != std::string_view::npos;
  parts.host = host.substr(0, host.find(':'));
  parts.plain_authority = at == std::string_view::npos && !has_port;
  return parts;
}

struct Stopping {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};

// Runs the back end's shutdown on a thread of its own and waits at most
// `limit` for it.
bool stop_within(std::shared_ptr<Backend> backend, std::chrono::milliseconds limit) {
  // The worker holds its own references to this record and to the back end, so both stay alive if
  // it is detached below and finishes later.
  auto stopping = std::make_shared<Stopping>();
  std::thread worker;
  try {
    worker = std::thread([backend, stopping] {
      orv_diag::guard_thread("shutdown", [&] { backend->shutdown(); });
      {
        std::lock_guard lock(stopping->mu);
        stopping->done = true;
      }
      stopping->cv.notify_all();
    });
  } catch (const std::system_error&) {
    // Without a thread the shutdown runs on the caller's, and the limit does not apply.
    backend->shutdown();
    return true;
  }
  std::unique_lock lock(stopping->mu);
  // The condition also covers a worker that finished before the wait began, whose notification
  // nobody heard.
  if (stopping->cv.wait_for(lock, limit, [&] { return stopping->done; })) {
    lock.unlock();
    worker.join();
    return true;
  }
  lock.unlock();
  worker.detach();
  orv_diag::warn("startup", "the back end did not stop in time", {{"limit_ms", limit.count()}});
  return false;
}

}  // namespace

void focus_main(const Application& app) {
  WindowSystem& ws = app.windows();
  std::string label;
  // The back end's focused window comes first if it still exists, then the main window, then the
  // first one listed.
  if (const auto state = app.state()) {
    label = state->api->focused_window();
    if (!ws.has_window(label)) label.clear();
  }
  if (label.empty() && ws.has_window(kMainWindow)) label = kMainWindow;
  if (label.empty()) {
    const auto labels = ws.labels();
    if (labels.empty()) return;
    label = labels.front();
  }
  windows::raise(app.shell(), label);
}

bool nav_guard(std::string_view url) {
  const UrlParts parts = split_url(url);
  // An "about" address is judged by its scheme alone; the program's own must match scheme and host
  // exactly, letter case included.
  if (parts.scheme == "about") return true;
  return parts.scheme == kAppScheme && parts.host == kAppHost && parts.plain_authority;
}

void on_page_load(const Application& app, std::string_view label, PageLoad kind) {
  // A page's first load passes through here as well, since nothing tells it apart from a reload.
  if (kind != PageLoad::Started || label == kDragPreview) return;
  on_page_reload(app, label);
}

bool on_exit(const Application& app, std::chrono::milliseconds limit) {
  bool finished = true;
  // The result speaks of the back end only; with no state there is nothing to stop, and that
  // counts as finished.
  if (const auto state = app.state()) finished = stop_within(state->api, limit);
  app.pool().shutdown(std::chrono::seconds(1));
  orv_diag::info("startup", "exit");
  orv_diag::flush();
  return finished;
}

}  // namespace varnhelm
