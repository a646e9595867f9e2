#include "varnhelm_host/window_host.hpp"

#include <fcntl.h>
#include <link.h>
#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

#include "orv_core/jsjson.hpp"
#include "input_method.hpp"
#include "single_instance.hpp"
#include "varnhelm_host/placement.hpp"
#include "varnhelm_shell/main_thread.hpp"
#include "varnhelm_shell/message_box.hpp"

namespace varnhelm::host {

using shell::post_to_main;

namespace {

constexpr std::size_t kMaxBodyBytes = 64u << 20;
constexpr gsize kReadChunk = 64u << 10;

// What other threads may ask about a window without touching GTK.
struct WindowFacts {
  bool maximized = false;
  bool minimized = false;
  double scale = 1.0;
  std::string title;
  bool visible = false;
  std::optional<std::pair<int, int>> position;  // logical pixels, root coordinates
  std::optional<std::pair<int, int>> size;
};

// How long a worker waits for the main loop to make a window.
constexpr std::chrono::seconds kCreateWait{10};

// A command whose body has been read, waiting until every earlier command
// of its page has been handed on.
struct ReadyCommand {
  std::optional<Command> command;  // none: the request was answered already
  std::shared_ptr<Responder> responder;
};

struct Window {
  std::string label;
  GtkWidget* widget = nullptr;
  WebKitWebView* view = nullptr;
  int width = -1;
  int height = -1;
  int x = INT32_MIN;
  int y = INT32_MIN;
  // Commands of this page leave in the order they arrived.
  std::uint64_t next_arrival = 0;
  std::uint64_t next_dispatch = 0;
  std::map<std::uint64_t, ReadyCommand> ready;
  // Files dragged over the view, taken when they are dropped.
  std::vector<std::string> drag_paths;
};

}  // namespace

struct WindowHost::Impl {
  Config config;
  Hooks hooks;
  WebKitWebContext* context = nullptr;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;  // main thread
  std::map<WebKitWebView*, std::string> labels_by_view;                 // main thread
  mutable std::mutex facts_mu;
  std::vector<std::string> order;                              // creation order
  std::map<std::string, WindowFacts, std::less<>> facts;       // any thread
  std::vector<Monitor> monitors;                               // any thread, under facts_mu
  std::optional<SingleInstance> instance;
  std::atomic<int> exit_code{0};
  std::atomic<bool> loop_running{false};
  std::thread::id main_thread;
  bool ending = false;  // the loop has ended: no more hooks
  int signals_seen = 0;

  Window* find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }
  std::string label_of(WebKitWebView* view) const {
    auto it = labels_by_view.find(view);
    return it == labels_by_view.end() ? std::string() : it->second;
  }
  void update_facts(std::string_view label, const std::function<void(WindowFacts&)>& change) {
    std::lock_guard lock(facts_mu);
    auto it = facts.find(label);
    if (it != facts.end()) change(it->second);
  }
  void window_event(std::string_view label, WindowEvent& event) {
    if (!ending && hooks.on_window_event) hooks.on_window_event(label, event);
  }

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }
  void create(const WindowOptions& options);
  void forget(Window* window);
  void dispatch_ready(Window* window);
  void handle_command(Command command, std::shared_ptr<Responder> responder);
  void end_loop();
};

namespace {

WindowHost::Impl* g_impl = nullptr;

// ---- Request bodies ----------------------------------------------------------

// Appends without leaving copies of earlier contents behind: a request body
// may hold a password.
void append_wiping(std::string& out, const char* data, std::size_t n) {
  if (out.size() + n > out.capacity()) {
    std::string grown;
    grown.reserve(std::max(out.capacity() * 2, out.size() + n));
    grown.append(out);
    wipe(out);
    out.swap(grown);
  }
  out.append(data, n);
}

GInputStream* bytes_stream(std::string body) {
  auto* heap = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(heap->data(), heap->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  return stream;
}

// Finishes a scheme request on the main thread. Takes ownership of `stream`.
void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type, GInputStream* stream,
            gint64 length, bool no_store) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  if (no_store) soup_message_headers_replace(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void finish_text(WebKitURISchemeRequest* request, int status, std::string body) {
  const auto length = static_cast<gint64>(body.size());
  finish(request, status, "application/json", bytes_stream(std::move(body)), length, true);
}

class PipeWriter final : public StreamWriter {
 public:
  explicit PipeWriter(int fd) : fd_(fd) {}
  ~PipeWriter() override { close(); }

  bool write(std::string_view bytes) override {
    const int fd = fd_.load();
    if (fd < 0) return false;
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;  // EPIPE: the page stopped reading
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void close() override {
    const int fd = fd_.exchange(-1);
    if (fd >= 0) ::close(fd);
  }

 private:
  std::atomic<int> fd_;
};

class SchemeResponder final : public Responder {
 public:
  explicit SchemeResponder(WebKitURISchemeRequest* request)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}

  ~SchemeResponder() override {
    if (!answered_.exchange(true)) send(500, R"({"error":"no answer"})");
    WebKitURISchemeRequest* request = request_;
    post_to_main([request] { g_object_unref(request); });
  }

  void reply(int status, std::string json_body) override {
    if (answered_.exchange(true)) return;
    send(status, std::move(json_body));
  }

  std::unique_ptr<StreamWriter> stream(std::string content_type) override {
    if (answered_.exchange(true)) return nullptr;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      send(500, R"({"error":"no pipe"})");
      return nullptr;
    }
    WebKitURISchemeRequest* request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request_));
    const int read_fd = fds[0];
    post_to_main([request, read_fd, type = std::move(content_type)] {
      finish(request, 200, type, g_unix_input_stream_new(read_fd, TRUE), -1, true);
      g_object_unref(request);
    });
    return std::make_unique<PipeWriter>(fds[1]);
  }

 private:
  void send(int status, std::string body) {
    WebKitURISchemeRequest* request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request_));
    post_to_main([request, status, body = std::move(body)]() mutable {
      finish_text(request, status, std::move(body));
      g_object_unref(request);
    });
  }

  WebKitURISchemeRequest* request_;
  std::atomic<bool> answered_{false};
};

// Reads a request body asynchronously, then queues the command behind the
// earlier ones of its page.
struct BodyRead {
  WebKitURISchemeRequest* request;
  GInputStream* stream;
  Command command;
  std::optional<std::uint64_t> seq;  // its place among its page's commands
  char chunk[kReadChunk];
};

void read_more(BodyRead* read);

void body_done(BodyRead* read, std::optional<int> refused) {
  WindowHost::Impl* impl = g_impl;
  const std::string label = read->command.window;
  auto responder = std::make_shared<SchemeResponder>(read->request);
  ReadyCommand ready{std::nullopt, responder};
  if (refused) {
    wipe(read->command.body);
    responder->reply(*refused, R"({"error":"bad request body"})");
  } else {
    ready.command = std::move(read->command);
  }
  ::explicit_bzero(read->chunk, sizeof read->chunk);
  Window* window = impl && read->seq ? impl->find(label) : nullptr;
  if (window) {
    window->ready.emplace(*read->seq, std::move(ready));
    impl->dispatch_ready(window);
  } else if (impl && ready.command) {
    impl->handle_command(std::move(*ready.command), std::move(ready.responder));
  }
  g_object_unref(read->stream);
  g_object_unref(read->request);
  delete read;
}

void on_body_chunk(GObject* source, GAsyncResult* result, gpointer data) {
  auto* read = static_cast<BodyRead*>(data);
  GError* error = nullptr;
  const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
  if (n < 0 || error) {
    if (error) g_error_free(error);
    body_done(read, 400);
    return;
  }
  if (n == 0) {
    body_done(read, std::nullopt);
    return;
  }
  append_wiping(read->command.body, read->chunk, static_cast<std::size_t>(n));
  if (read->command.body.size() > kMaxBodyBytes) {
    body_done(read, 413);
    return;
  }
  read_more(read);
}

void read_more(BodyRead* read) {
  g_input_stream_read_async(read->stream, read->chunk, sizeof read->chunk, G_PRIORITY_DEFAULT, nullptr,
                            on_body_chunk, read);
}

std::vector<std::pair<std::string, std::string>> headers_of(WebKitURISchemeRequest* request) {
  std::vector<std::pair<std::string, std::string>> out;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!headers) return out;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) {
    std::string lower(name ? name : "");
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    out.emplace_back(std::move(lower), value ? value : "");
  }
  return out;
}

void serve_asset(WebKitURISchemeRequest* request, std::string_view path) {
  const Asset* asset = find_asset(g_impl->config.assets, path);
  if (!asset) {
    finish_text(request, 404, R"({"error":"not found"})");
    return;
  }
  // Static data of the program: no copy needed.
  GBytes* bytes = g_bytes_new_static(asset->data.data(), asset->data.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  finish(request, 200, std::string(asset->mime), stream, static_cast<gint64>(asset->data.size()), false);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  const std::string_view path = raw_path ? raw_path : "/";
  const char* raw_method = webkit_uri_scheme_request_get_http_method(request);
  const std::string_view method = raw_method ? raw_method : "GET";
  if (!g_impl || !is_app_uri(uri ? uri : "")) {
    finish_text(request, 403, R"({"error":"forbidden"})");
    return;
  }
  if (!path.starts_with(kCommandPrefix)) {
    if (method != "GET") {
      finish_text(request, 405, R"({"error":"method not allowed"})");
      return;
    }
    serve_asset(request, path);
    return;
  }
  if (method != "POST") {
    finish_text(request, 405, R"({"error":"method not allowed"})");
    return;
  }
  auto* read = new BodyRead{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), nullptr, {}, std::nullopt, {}};
  read->command.name = std::string(path.substr(kCommandPrefix.size()));
  read->command.window = g_impl->label_of(webkit_uri_scheme_request_get_web_view(request));
  read->command.headers = headers_of(request);
  if (auto type = read->command.header("content-type")) read->command.content_type = std::string(*type);
  if (Window* window = g_impl->find(read->command.window)) read->seq = window->next_arrival++;
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  read->stream = body ? body : g_memory_input_stream_new();
  read_more(read);
}

// ---- Window signals ----------------------------------------------------------

Window* window_of(gpointer data) {
  const auto* label = static_cast<const std::string*>(data);
  return g_impl ? g_impl->find(*label) : nullptr;
}

// Connects a handler whose data is its own copy of the window's label, so a
// late signal finds no window rather than a freed one.
template <class Instance>
void connect(Instance* instance, const char* signal, GCallback callback, const std::string& label) {
  g_signal_connect_data(instance, signal, callback, new std::string(label),
                        [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); }, GConnectFlags{});
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  Window* window = window_of(data);
  if (!window) return FALSE;
  WindowEvent event{WindowEvent::Kind::CloseRequested};
  g_impl->window_event(window->label, event);
  return event.prevent_close ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  Window* window = window_of(data);
  if (!window) return;
  const std::string label = window->label;
  g_impl->forget(window);
  WindowEvent event{WindowEvent::Kind::Destroyed};
  g_impl->window_event(label, event);
  if (g_impl->windows.empty()) g_impl->end_loop();
}

gboolean on_focus(GtkWidget*, GdkEventFocus* focus, gpointer data) {
  Window* window = window_of(data);
  if (!window) return FALSE;
  WindowEvent event{WindowEvent::Kind::Focused};
  event.focused = focus->in != 0;
  g_impl->window_event(window->label, event);
  return FALSE;
}

// A Wayland client is not told where its windows are: the configure event's
// position is meaningless there, so none is recorded, and the drop hit test
// and the drag preview take their fallbacks.
bool tells_positions(GtkWidget* widget) { return !GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(widget)); }

// Records where the window is and how large, telling the handlers what changed.
void placed(GtkWidget* widget, Window* window, int x, int y, int width, int height) {
  const bool resized = width != window->width || height != window->height;
  const bool moved = x != window->x || y != window->y;
  window->width = width;
  window->height = height;
  window->x = x;
  window->y = y;
  g_impl->update_facts(window->label, [&](WindowFacts& f) {
    if (tells_positions(widget)) f.position = std::pair{x, y};
    f.size = std::pair{width, height};
  });
  if (resized) {
    WindowEvent event{WindowEvent::Kind::Resized};
    g_impl->window_event(window->label, event);
  }
  if (moved) {
    WindowEvent event{WindowEvent::Kind::Moved};
    g_impl->window_event(window->label, event);
  }
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* configure, gpointer data) {
  Window* window = window_of(data);
  if (!window) return FALSE;
  placed(widget, window, configure->x, configure->y, configure->width, configure->height);
  return FALSE;
}

// A window mapped where it was made, with no window manager to move it, gets
// no configure event at all: its place and size are read as it appears.
gboolean on_map(GtkWidget* widget, GdkEvent*, gpointer data) {
  Window* window = window_of(data);
  GdkWindow* surface = gtk_widget_get_window(widget);
  if (!window || !surface) return FALSE;
  int x = 0, y = 0;
  gdk_window_get_origin(surface, &x, &y);
  placed(widget, window, x, y, gdk_window_get_width(surface), gdk_window_get_height(surface));
  return FALSE;
}

gboolean on_state(GtkWidget*, GdkEventWindowState* state, gpointer data) {
  Window* window = window_of(data);
  if (!window) return FALSE;
  const bool maximized = (state->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  const bool minimized = (state->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  g_impl->update_facts(window->label, [&](WindowFacts& f) {
    f.maximized = maximized;
    f.minimized = minimized;
  });
  // A change of state reaches the handlers as a resize, as on the other
  // platforms.
  WindowEvent event{WindowEvent::Kind::Resized};
  g_impl->window_event(window->label, event);
  return FALSE;
}

void on_scale(GObject* object, GParamSpec*, gpointer data) {
  Window* window = window_of(data);
  if (!window) return;
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(object));
  g_impl->update_facts(window->label, [&](WindowFacts& f) { f.scale = scale > 0 ? scale : 1.0; });
  WindowEvent event{WindowEvent::Kind::ScaleFactorChanged};
  g_impl->window_event(window->label, event);
}

void on_title(GObject* object, GParamSpec*, gpointer data) {
  Window* window = window_of(data);
  if (!window) return;
  const char* title = gtk_window_get_title(GTK_WINDOW(object));
  g_impl->update_facts(window->label, [&](WindowFacts& f) { f.title = title ? title : ""; });
}

// The desktop's monitors in physical pixels, read again whenever GDK says they changed.
void read_monitors(GdkScreen* screen, gpointer) {
  if (!g_impl) return;
  GdkDisplay* display = gdk_screen_get_display(screen);
  std::vector<Monitor> out;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    out.push_back({area.x * scale, area.y * scale, area.width * scale, area.height * scale, static_cast<double>(scale),
                   gdk_monitor_is_primary(monitor) != FALSE});
  }
  std::lock_guard lock(g_impl->facts_mu);
  g_impl->monitors = std::move(out);
}

// ---- Web view signals -------------------------------------------------------

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  (void)view;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri ? uri : "";
  const bool allowed = g_impl && (g_impl->hooks.allow_navigation ? g_impl->hooks.allow_navigation(target)
                                                                 : is_app_uri(target));
  // A page never opens windows of its own.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && allowed) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (g_impl && g_impl->hooks.on_navigation_refused) g_impl->hooks.on_navigation_refused(target);
  return TRUE;
}

void web_process_failed(WebKitWebView* view, const orv_webview::ProcessFailure& failure) {
  if (!g_impl || g_impl->ending || !g_impl->hooks.on_web_process_failed) return;
  const std::string label = g_impl->label_of(view);
  if (!label.empty()) g_impl->hooks.on_web_process_failed(label, failure);
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  web_process_failed(view, orv_webview::web_process_terminated());
}

void on_responsive(GObject* object, GParamSpec*, gpointer) {
  auto* view = WEBKIT_WEB_VIEW(object);
  if (!webkit_web_view_get_is_web_process_responsive(view)) {
    web_process_failed(view, orv_webview::web_process_unresponsive());
  }
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent load, gpointer) {
  if (!g_impl || g_impl->ending || !g_impl->hooks.on_page_load) return;
  const std::string label = g_impl->label_of(view);
  if (label.empty()) return;
  if (load == WEBKIT_LOAD_STARTED) g_impl->hooks.on_page_load(label, PageLoad::Started);
  if (load == WEBKIT_LOAD_FINISHED) g_impl->hooks.on_page_load(label, PageLoad::Finished);
}

// The view asks for the dragged data while the pointer moves over it, so the
// paths are at hand when the drop comes.
void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint, gpointer user) {
  Window* window = window_of(user);
  if (!window || !data) return;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return;
  window->drag_paths.clear();
  for (gchar** uri = uris; *uri; ++uri) {
    if (gchar* file = g_filename_from_uri(*uri, nullptr, nullptr)) {
      window->drag_paths.emplace_back(file);
      g_free(file);
    }
  }
  g_strfreev(uris);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext*, gint x, gint y, guint, gpointer user) {
  Window* window = window_of(user);
  if (!window || window->drag_paths.empty()) return FALSE;
  const int scale = gtk_widget_get_scale_factor(widget);
  WindowEvent event{WindowEvent::Kind::FileDrop};
  event.paths = std::move(window->drag_paths);
  window->drag_paths.clear();
  event.x = static_cast<double>(x) * scale;
  event.y = static_cast<double>(y) * scale;
  g_impl->window_event(window->label, event);
  return FALSE;  // the page gets its drop as well
}

gboolean on_unix_signal(gpointer) {
  if (!g_impl) return G_SOURCE_CONTINUE;
  // The first lets the program end itself, or asks every window to close as
  // its close button would; the second ends the loop.
  if (g_impl->signals_seen++ == 0) {
    if (g_impl->hooks.on_terminate && g_impl->hooks.on_terminate()) return G_SOURCE_CONTINUE;
    for (const auto& [label, window] : g_impl->windows) gtk_window_close(GTK_WINDOW(window->widget));
  } else {
    g_impl->end_loop();
  }
  return G_SOURCE_CONTINUE;
}

gboolean on_instance(gint, GIOCondition, gpointer) {
  if (!g_impl || !g_impl->instance) return G_SOURCE_CONTINUE;
  if (auto handover = g_impl->instance->accept_one(); handover && g_impl->hooks.on_second_instance && !g_impl->ending) {
    g_impl->hooks.on_second_instance(std::move(handover->args), std::move(handover->cwd));
  }
  return G_SOURCE_CONTINUE;
}

WebKitWebContext* make_context(const std::filesystem::path& profile) {
  const std::string data_dir = (profile / "data").string();
  const std::string cache_dir = (profile / "cache").string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return context;
}

// Without a GPU render node WebKit's compositing and 2D canvases run on a
// software GL rasteriser: every frame of a changing page then costs the whole
// window's pixels on the CPU, and a remote desktop falls to a few frames a
// second. Plain painting redraws only what changed. WebGL would run on the
// same rasteriser: a terminal draws about twice as fast with its plain
// renderer, which it takes when the page has no WebGL.
bool software_gl() {
  static const bool software = !has_render_node("/dev/dri");
  return software;
}

// A switch GTK or WebKit reads while the windows' machinery is made, set
// only when wanted (by default: with no render node) and unless the user set
// it, and only until end(), so that the shells and programs started later
// never inherit it.
class StartSwitch {
 public:
  StartSwitch(const char* name, const std::string& value, bool wanted = software_gl())
      : name_(name),
        set_(wanted && !value.empty() && std::getenv(name) == nullptr && ::setenv(name, value.c_str(), 0) == 0) {}
  ~StartSwitch() { end(); }
  StartSwitch(const StartSwitch&) = delete;
  StartSwitch& operator=(const StartSwitch&) = delete;

  void end() {
    if (std::exchange(set_, false)) ::unsetenv(name_);
  }

 private:
  const char* name_;
  bool set_;
};

// With plain painting GTK's GL and WebKit's DMA-BUF renderer go unused, and
// with no render node there is no GPU to find, yet three steps of the start
// bring up the software GL driver and its shader compiler in this process,
// which then hold about 8 MiB and lengthen the start for nothing: GTK's
// choice of window visuals on a display where no GTK program has made it
// yet, WebKit's probe for its DMA-BUF renderer as the web context is made,
// and WebKit's search for the render node's file, which it hands to each web
// process, at the first one's launch. Each has a switch: GTK's GL off;
// the probe skipped; the file named, the null device naming none (a web
// process opens it only for GPU buffers, which plain painting never makes).
constexpr const char* kGtkGlSwitch = "GDK_GL";
constexpr const char* kRendererSwitch = "WEBKIT_DISABLE_DMABUF_RENDERER";
constexpr const char* kDeviceSwitch = "WEBKIT_WEB_RENDER_DEVICE_FILE";

// WebKit links a speech voice whose 31,000 data relocations name its own
// symbols, and the loader looks each one up through every library ahead of it
// in the load order: in WebKit's web and network processes 56 of their 167,
// a fifth of what loading them costs. Preloaded, the voice comes first in that
// order. It is named by the file this process loaded (through WebKit), so the
// helpers preload nothing they would not load anyway.
constexpr const char* kPreloadSwitch = "LD_PRELOAD";
constexpr std::string_view kSelfBoundVoice = "libflite_cmu_time_awb.so.1";

std::string loaded_path(std::string_view file_name) {
  struct Search {
    std::string_view name;
    std::string path;
  } search{file_name, {}};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto& s = *static_cast<Search*>(data);
        const std::string_view path = info->dlpi_name ? info->dlpi_name : "";
        if (path.starts_with('/') && path.ends_with(s.name) && path[path.size() - s.name.size() - 1] == '/') {
          s.path = path;
          return 1;
        }
        return 0;
      },
      &search);
  return search.path;
}

// The page's JavaScript engine paces its collections by the machine's
// memory: on one of gigabytes it lets its heap grow to twice what the last
// collection kept, so every terminal a page opens leaves megabytes of garbage
// that stays while the window idles. Paced as for a small memory, it collects
// once the heap has grown by a quarter. The engine reads the setting from the
// environment of each web process, started with every window and reload, so
// it is set (unless the user set it) once, before any other thread runs:
// changing the environment later could race their reads of it. Programs the
// app starts inherit it; only those built on the same engine read it.
constexpr const char* kEngineRamSize = "JSC_forceRAMSize";

void pace_engine_heap() { ::setenv(kEngineRamSize, "67108864", 0); }  // 64 MiB

// Tells the page its window's label before any of its scripts runs.
WebKitUserContentManager* content_for(std::string_view label) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  std::string source = "window.__varnhelm_label = ";
  orv_core::jsjson::write_str(source, label);
  source += ";";
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  return manager;
}

template <class F>
void on_window(std::string_view label, F&& work) {
  post_to_main([label = std::string(label), work = std::forward<F>(work)] {
    if (!g_impl) return;
    if (Window* window = g_impl->find(label)) work(*window);
  });
}

}  // namespace

// ---- Impl ----------------------------------------------------------------------

void WindowHost::Impl::create(const WindowOptions& options) {
  auto owned = std::make_unique<Window>();
  Window* window = owned.get();
  window->label = options.label;
  windows.emplace(options.label, std::move(owned));
  {
    std::lock_guard lock(facts_mu);
    order.push_back(options.label);
    WindowFacts initial;
    initial.title = options.title;
    initial.visible = options.visible;
    facts.insert_or_assign(options.label, std::move(initial));
  }
  WebKitUserContentManager* content = content_for(options.label);
  window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, nullptr));
  g_object_unref(content);
  labels_by_view.insert_or_assign(window->view, options.label);
  WebKitSettings* settings = webkit_web_view_get_settings(window->view);
  webkit_settings_set_enable_developer_extras(settings, config.developer_tools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (software_gl()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_webgl(settings, FALSE);
  }
  g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(window->view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(window->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(window->view, "notify::is-web-process-responsive", G_CALLBACK(on_responsive), nullptr);
  connect(window->view, "drag-data-received", G_CALLBACK(on_drag_data), options.label);
  connect(window->view, "drag-drop", G_CALLBACK(on_drag_drop), options.label);

  window->widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtk_window = GTK_WINDOW(window->widget);
  gtk_window_set_title(gtk_window, options.title.c_str());
  gtk_window_set_default_size(gtk_window, options.width, options.height);
  if (options.min_width > 0 || options.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = options.min_width;
    hints.min_height = options.min_height;
    gtk_window_set_geometry_hints(gtk_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(gtk_window, options.decorations ? TRUE : FALSE);
  if (options.position) {
    // A window opened where a tab was dropped keeps on its monitor's work
    // area: a drop near an edge would leave most of it out of reach.
    auto [x, y] = *options.position;
    if (!options.overlay) {
      const ScreenArea area = work_area_at(window->widget, x, y);
      if (area.width > 0 && area.height > 0) std::tie(x, y) = keep_inside(area, x, y, options.width, options.height);
    }
    gtk_window_move(gtk_window, x, y);
  }
  if (options.overlay) {
    gtk_window_set_keep_above(gtk_window, TRUE);
    gtk_window_set_skip_taskbar_hint(gtk_window, TRUE);
    gtk_window_set_skip_pager_hint(gtk_window, TRUE);
    gtk_window_set_accept_focus(gtk_window, FALSE);
    gtk_window_set_focus_on_map(gtk_window, FALSE);
    gtk_window_set_type_hint(gtk_window, GDK_WINDOW_TYPE_HINT_UTILITY);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window->widget))) {
      gtk_widget_set_visual(window->widget, rgba);
    }
    gtk_widget_set_app_paintable(window->widget, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(window->view, &clear);
    gtk_widget_set_can_focus(GTK_WIDGET(window->view), FALSE);
  }
  gtk_container_add(GTK_CONTAINER(window->widget), GTK_WIDGET(window->view));
  gtk_widget_show(GTK_WIDGET(window->view));
  connect(window->widget, "delete-event", G_CALLBACK(on_delete), options.label);
  connect(window->widget, "destroy", G_CALLBACK(on_destroy), options.label);
  connect(window->widget, "focus-in-event", G_CALLBACK(on_focus), options.label);
  connect(window->widget, "focus-out-event", G_CALLBACK(on_focus), options.label);
  connect(window->widget, "configure-event", G_CALLBACK(on_configure), options.label);
  connect(window->widget, "map-event", G_CALLBACK(on_map), options.label);
  connect(window->widget, "window-state-event", G_CALLBACK(on_state), options.label);
  connect(window->widget, "notify::scale-factor", G_CALLBACK(on_scale), options.label);
  connect(window->widget, "notify::title", G_CALLBACK(on_title), options.label);

  const std::string start = std::string(kOrigin) + options.path;
  webkit_web_view_load_uri(window->view, start.c_str());
  if (options.visible) gtk_widget_show(window->widget);
}

void WindowHost::Impl::forget(Window* window) {
  const std::string label = window->label;
  labels_by_view.erase(window->view);
  // Commands still waiting for an earlier one of this page go on without it.
  auto waiting = std::move(window->ready);
  {
    std::lock_guard lock(facts_mu);
    facts.erase(label);
    std::erase(order, label);
  }
  windows.erase(label);
  for (auto& [seq, ready] : waiting) {
    if (ready.command) handle_command(std::move(*ready.command), std::move(ready.responder));
  }
}

void WindowHost::Impl::dispatch_ready(Window* window) {
  for (;;) {
    auto it = window->ready.find(window->next_dispatch);
    if (it == window->ready.end()) return;
    ReadyCommand ready = std::move(it->second);
    window->ready.erase(it);
    ++window->next_dispatch;
    if (ready.command) handle_command(std::move(*ready.command), std::move(ready.responder));
  }
}

void WindowHost::Impl::handle_command(Command command, std::shared_ptr<Responder> responder) {
  if (command.name == "start_drag") {
    // The page draws its own title bar and asks for the native move.
    if (Window* window = find(command.window)) {
      auto payload = orv_core::json::parse(command.body);
      const auto coordinate = [&](const char* key) {
        if (!payload || !payload->is_object() || !payload->contains(key) || !(*payload)[key].is_number()) return 0;
        return static_cast<int>(std::lround((*payload)[key].get<double>()));
      };
      gtk_window_begin_move_drag(GTK_WINDOW(window->widget), 1, coordinate("screenX"), coordinate("screenY"),
                                 GDK_CURRENT_TIME);
    }
    responder->reply(200, "null");
    return;
  }
  // Handed over, not copied: a body may hold a password, and only the
  // handler's copy is wiped once it has been read.
  if (ending || !hooks.on_command || !hooks.on_command(std::move(command), responder)) {
    responder->reply(404, R"({"error":"unknown command"})");
  }
}

void WindowHost::Impl::end_loop() {
  if (loop_running && gtk_main_level() > 0) gtk_main_quit();
}

// ---- WindowHost -------------------------------------------------------------

bool is_app_uri(std::string_view uri) {
  if (!uri.starts_with(kOrigin)) return false;
  const std::string_view rest = uri.substr(kOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool has_render_node(const std::filesystem::path& dri) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dri, ec)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

std::string event_script(std::string_view event, const orv_core::Json& args, std::optional<std::string_view> target) {
  std::string script = "window.__varnhelm_event&&window.__varnhelm_event(";
  orv_core::jsjson::write_str(script, event);
  script += ',';
  orv_core::jsjson::write_compact(script, args);
  script += ',';
  if (target) {
    orv_core::jsjson::write_str(script, *target);
  } else {
    script += "null";
  }
  script += ')';
  return script;
}

WindowHost::WindowHost(Config config) : impl_(std::make_unique<Impl>()) { impl_->config = std::move(config); }

WindowHost::~WindowHost() {
  if (g_impl == impl_.get()) g_impl = nullptr;
}

void WindowHost::set_hooks(Hooks hooks) { impl_->hooks = std::move(hooks); }

std::expected<int, std::string> WindowHost::run() {
  Impl& impl = *impl_;
  if (!impl.config.instance_name.empty()) {
    Handover handover{impl.config.args, {}};
    std::error_code ec;
    handover.cwd = std::filesystem::current_path(ec).string();
    impl.instance.emplace(SingleInstance::acquire(impl.config.instance_name, handover));
    if (impl.instance->role() == SingleInstance::Role::Secondary) return 0;
  }
  // A page that cancels a stream closes its pipe; the writer sees EPIPE instead.
  ::signal(SIGPIPE, SIG_IGN);
  StartSwitch no_gtk_gl(kGtkGlSwitch, "disable");
  StartSwitch no_renderer_probe(kRendererSwitch, "1");
  pace_engine_heap();
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
  no_gtk_gl.end();
  avoid_serverless_xim();

  g_impl = &impl;
  impl.main_thread = std::this_thread::get_id();
  GdkScreen* screen = gdk_screen_get_default();
  read_monitors(screen, nullptr);
  const gulong monitors_watch = g_signal_connect(screen, "monitors-changed", G_CALLBACK(read_monitors), nullptr);
  StartSwitch helpers_preload(kPreloadSwitch, loaded_path(kSelfBoundVoice), true);
  impl.context = make_context(impl.config.profile_dir);
  no_renderer_probe.end();
  StartSwitch no_render_device(kDeviceSwitch, "/dev/null");
  for (const auto& options : impl.config.windows) impl.create(options);
  no_render_device.end();
  helpers_preload.end();

  guint instance_source = 0;
  if (impl.instance && impl.instance->role() == SingleInstance::Role::Primary) {
    instance_source = g_unix_fd_add(impl.instance->listen_fd(), G_IO_IN, on_instance, nullptr);
  }
  const guint sigint = g_unix_signal_add(SIGINT, on_unix_signal, nullptr);
  const guint sigterm = g_unix_signal_add(SIGTERM, on_unix_signal, nullptr);

  std::optional<std::string> failure;
  post_to_main([&impl, &failure] {
    if (!impl.hooks.on_ready) return;
    if (auto ready = impl.hooks.on_ready(); !ready) {
      failure = ready.error();
      impl.exit_code = 1;
      impl.end_loop();
    }
  });
  impl.loop_running = true;
  if (!impl.windows.empty() || impl.hooks.on_ready) gtk_main();
  impl.loop_running = false;

  g_signal_handler_disconnect(screen, monitors_watch);
  g_source_remove(sigint);
  g_source_remove(sigterm);
  if (instance_source != 0) g_source_remove(instance_source);
  if (!failure && impl.hooks.on_exit) impl.hooks.on_exit();
  impl.ending = true;
  while (!impl.windows.empty()) gtk_widget_destroy(impl.windows.begin()->second->widget);
  // Let the web process and the network process wind down, so local storage
  // reaches the disk before the process ends.
  while (gtk_events_pending()) gtk_main_iteration();
  g_object_unref(impl.context);
  impl.context = nullptr;
  impl.instance.reset();
  if (failure) {
    std::fprintf(stderr, "error while running the Varnhelm app: %s\n", failure->c_str());
    return 1;
  }
  return impl.exit_code.load();
}

std::vector<std::string> WindowHost::labels() const {
  std::lock_guard lock(impl_->facts_mu);
  return impl_->order;
}

bool WindowHost::has_window(std::string_view label) const {
  std::lock_guard lock(impl_->facts_mu);
  return impl_->facts.contains(label);
}

namespace {
template <class T, class F>
std::optional<T> fact(const WindowHost::Impl& impl, std::string_view label, F&& get) {
  std::lock_guard lock(impl.facts_mu);
  auto it = impl.facts.find(label);
  if (it == impl.facts.end()) return std::nullopt;
  return get(it->second);
}
}  // namespace

std::optional<bool> WindowHost::is_maximized(std::string_view label) const {
  return fact<bool>(*impl_, label, [](const WindowFacts& f) { return f.maximized; });
}

std::optional<bool> WindowHost::is_minimized(std::string_view label) const {
  return fact<bool>(*impl_, label, [](const WindowFacts& f) { return f.minimized; });
}

std::optional<double> WindowHost::scale_factor(std::string_view label) const {
  return fact<double>(*impl_, label, [](const WindowFacts& f) { return f.scale; });
}

std::optional<std::string> WindowHost::title(std::string_view label) const {
  return fact<std::string>(*impl_, label, [](const WindowFacts& f) { return f.title; });
}

void WindowHost::request_close(std::string_view label) {
  on_window(label, [](Window& w) { gtk_window_close(GTK_WINDOW(w.widget)); });
}

void WindowHost::destroy(std::string_view label) {
  on_window(label, [](Window& w) { gtk_widget_destroy(w.widget); });
}

void WindowHost::show(std::string_view label) {
  on_window(label, [](Window& w) {
    gtk_widget_show(w.widget);
    g_impl->update_facts(w.label, [](WindowFacts& f) { f.visible = true; });
  });
}

void WindowHost::hide(std::string_view label) {
  on_window(label, [](Window& w) {
    gtk_widget_hide(w.widget);
    g_impl->update_facts(w.label, [](WindowFacts& f) { f.visible = false; });
  });
}

void WindowHost::pass_mouse_through(std::string_view label) {
  on_window(label, [](Window& w) {
    cairo_region_t* nothing = cairo_region_create();
    gtk_widget_input_shape_combine_region(w.widget, nothing);
    cairo_region_destroy(nothing);
  });
}

void WindowHost::set_title(std::string_view label, std::string_view title) {
  // Known at once, so a window list sent right after carries the new title.
  impl_->update_facts(label, [&](WindowFacts& f) { f.title = std::string(title); });
  on_window(label, [title = std::string(title)](Window& w) { gtk_window_set_title(GTK_WINDOW(w.widget), title.c_str()); });
}

namespace {
// Physical pixels to GTK's logical ones.
int logical(Window& w, double physical) {
  const int scale = std::max(1, gtk_widget_get_scale_factor(w.widget));
  return static_cast<int>(std::lround(physical / scale));
}
}  // namespace

void WindowHost::set_size(std::string_view label, std::uint32_t width, std::uint32_t height) {
  on_window(label, [width, height](Window& w) {
    gtk_window_resize(GTK_WINDOW(w.widget), std::max(1, logical(w, width)), std::max(1, logical(w, height)));
  });
}

void WindowHost::move_to(std::string_view label, std::int32_t x, std::int32_t y) {
  on_window(label, [x, y](Window& w) { gtk_window_move(GTK_WINDOW(w.widget), logical(w, x), logical(w, y)); });
}

void WindowHost::reload(std::string_view label) {
  on_window(label, [](Window& w) { webkit_web_view_reload(w.view); });
}

void WindowHost::eval(std::string_view label, std::string_view script) {
  on_window(label, [script = std::string(script)](Window& w) {
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

WindowGeometry WindowHost::geometry(std::string_view label) const {
  std::lock_guard lock(impl_->facts_mu);
  WindowGeometry out;
  auto it = impl_->facts.find(label);
  if (it == impl_->facts.end()) return out;
  const WindowFacts& f = it->second;
  out.visible = f.visible;
  // GDK reports the client area; with the page's own title bar that is the
  // whole window, while the desktop's decorations around it are not counted.
  if (f.position) {
    out.outer_position = std::pair{f.position->first * f.scale, f.position->second * f.scale};
    out.client_position = out.outer_position;
  }
  if (f.size) out.outer_size = std::pair{f.size->first * f.scale, f.size->second * f.scale};
  return out;
}

std::vector<Monitor> WindowHost::monitors() const {
  std::lock_guard lock(impl_->facts_mu);
  return impl_->monitors;
}

std::expected<void, std::string> WindowHost::create_window(const NewWindow& request) {
  // Further windows take the first configured window as their template
  // (title, size, minimum size); the drag preview is sized as it goes.
  if (impl_->config.windows.empty()) return std::unexpected(std::string("no window configuration"));
  WindowOptions options = request.overlay ? WindowOptions{} : impl_->config.windows.front();
  options.label = request.label;
  options.path = request.page;
  options.decorations = request.decorations;
  options.visible = request.shown;
  options.overlay = request.overlay;
  if (request.overlay) options.title.clear();
  auto make = [this, options, request]() mutable -> std::expected<void, std::string> {
    Impl& impl = *impl_;
    if (!impl.loop_running || impl.ending) return std::unexpected(std::string("the application is not running"));
    if (impl.windows.contains(options.label)) return std::unexpected("a window " + options.label + " exists already");
    const double scale = impl.windows.empty() ? 1.0
                                              : std::max(1, gtk_widget_get_scale_factor(impl.windows.begin()->second->widget));
    if (request.size) {
      options.width = static_cast<int>(std::lround(request.size->first / scale));
      options.height = static_cast<int>(std::lround(request.size->second / scale));
    }
    if (request.position) {
      options.position = std::pair{static_cast<int>(std::lround(request.position->first / scale)),
                                   static_cast<int>(std::lround(request.position->second / scale))};
    }
    impl.create(options);
    return {};
  };
  if (impl_->on_main_thread()) return make();
  auto done = std::make_shared<std::promise<std::expected<void, std::string>>>();
  auto result = done->get_future();
  post_to_main([make = std::move(make), done]() mutable { done->set_value(make()); });
  if (result.wait_for(kCreateWait) != std::future_status::ready) {
    return std::unexpected(std::string("the window was not made in time"));
  }
  return result.get();
}

void* WindowHost::native_window(std::string_view label) const {
  Window* window = impl_->find(label);
  return window ? window->widget : nullptr;
}

void WindowHost::unminimize(std::string_view label) {
  on_window(label, [](Window& w) { gtk_window_deiconify(GTK_WINDOW(w.widget)); });
}

void WindowHost::minimize(std::string_view label) {
  on_window(label, [](Window& w) { gtk_window_iconify(GTK_WINDOW(w.widget)); });
}

void WindowHost::set_maximized(std::string_view label, bool maximized) {
  on_window(label, [maximized](Window& w) {
    if (maximized) {
      gtk_window_maximize(GTK_WINDOW(w.widget));
    } else {
      gtk_window_unmaximize(GTK_WINDOW(w.widget));
    }
  });
}

void WindowHost::focus(std::string_view label) {
  on_window(label, [](Window& w) { gtk_window_present(GTK_WINDOW(w.widget)); });
}

void WindowHost::set_decorations(std::string_view label, bool on) {
  on_window(label, [on](Window& w) { gtk_window_set_decorated(GTK_WINDOW(w.widget), on ? TRUE : FALSE); });
}

std::expected<void, std::string> WindowHost::emit(std::string_view event, const orv_core::Json& args) {
  if (!is_event_name(event)) return std::unexpected("invalid event name: " + std::string(event));
  post_to_main([script = event_script(event, args, std::nullopt)] {
    if (!g_impl) return;
    for (const auto& [label, window] : g_impl->windows) {
      webkit_web_view_evaluate_javascript(window->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
  });
  return {};
}

std::expected<void, std::string> WindowHost::emit_to(std::string_view label, std::string_view event,
                                                     const orv_core::Json& args) {
  if (!is_event_name(event)) return std::unexpected("invalid event name: " + std::string(event));
  on_window(label, [script = event_script(event, args, label)](Window& w) {
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
  return {};
}

void WindowHost::exit(int code) {
  impl_->exit_code = code;
  post_to_main([] {
    if (g_impl) g_impl->end_loop();
  });
}

std::optional<std::string> WindowHost::show(BoxLevel level, std::string_view title, std::string_view text,
                                            const std::vector<std::string>& buttons) {
  shell::MessageBox box;
  box.level = level;
  box.title = std::string(title);
  box.text = std::string(text);
  box.buttons = buttons;
  return shell::show_message_box(box);
}

}  // namespace varnhelm::host
