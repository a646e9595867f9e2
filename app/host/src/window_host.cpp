#include "varnhelm_host/window_host.hpp"

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <utility>

#include "main_loop.hpp"

namespace varnhelm::host {
namespace {

constexpr std::size_t kMaxBodyBytes = 64u << 20;
constexpr gsize kReadChunk = 64u << 10;

struct Host {
  WindowConfig config;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

Host* g_host = nullptr;

GInputStream* bytes_stream(std::string body) {
  auto* heap = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(heap->data(), heap->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); },
                                             heap);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  return stream;
}

// Finishes a scheme request on the main thread. Takes ownership of `stream`.
void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type,
            GInputStream* stream, gint64 length, bool no_store) {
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
    int fd = fd_.load();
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

// Reads a request body asynchronously, then hands the command to the handler.
struct BodyRead {
  WebKitURISchemeRequest* request;
  std::string name;
  std::string body;
};

void read_more(GInputStream* stream, BodyRead* read);

void on_body_chunk(GObject* source, GAsyncResult* result, gpointer data) {
  auto* read = static_cast<BodyRead*>(data);
  auto* stream = G_INPUT_STREAM(source);
  GError* error = nullptr;
  GBytes* bytes = g_input_stream_read_bytes_finish(stream, result, &error);
  const gsize size = bytes ? g_bytes_get_size(bytes) : 0;
  if (bytes && size > 0) {
    const auto* p = static_cast<const char*>(g_bytes_get_data(bytes, nullptr));
    read->body.append(p, size);
  }
  if (bytes) g_bytes_unref(bytes);
  if (error || read->body.size() > kMaxBodyBytes) {
    finish_text(read->request, error ? 400 : 413, R"({"error":"bad request body"})");
    if (error) g_error_free(error);
  } else if (size > 0) {
    read_more(stream, read);
    return;
  } else if (g_host && g_host->config.on_command) {
    g_host->config.on_command(Command{std::move(read->name), std::move(read->body)},
                              std::make_shared<SchemeResponder>(read->request));
  } else {
    finish_text(read->request, 404, R"({"error":"unknown command"})");
  }
  g_object_unref(stream);
  g_object_unref(read->request);
  delete read;
}

void read_more(GInputStream* stream, BodyRead* read) {
  g_input_stream_read_bytes_async(stream, kReadChunk, G_PRIORITY_DEFAULT, nullptr, on_body_chunk,
                                  read);
}

void serve_asset(WebKitURISchemeRequest* request, std::string_view path) {
  const Asset* asset = find_asset(g_host->config.assets, path);
  if (!asset) {
    finish_text(request, 404, R"({"error":"not found"})");
    return;
  }
  // Static data of the program: no copy needed.
  GBytes* bytes = g_bytes_new_static(asset->data.data(), asset->data.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  finish(request, 200, std::string(asset->mime), stream, static_cast<gint64>(asset->data.size()),
         false);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  const std::string_view path = raw_path ? raw_path : "/";
  const char* raw_method = webkit_uri_scheme_request_get_http_method(request);
  const std::string_view method = raw_method ? raw_method : "GET";
  if (!g_host || !is_app_uri(uri ? uri : "")) {
    finish_text(request, 403, R"({"error":"forbidden"})");
    return;
  }
  if (path.starts_with(kCommandPrefix)) {
    if (method != "POST") {
      finish_text(request, 405, R"({"error":"method not allowed"})");
      return;
    }
    auto* read = new BodyRead{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
                              std::string(path.substr(kCommandPrefix.size())), {}};
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    if (!body) body = g_memory_input_stream_new();
    read_more(body, read);
    return;
  }
  if (method != "GET") {
    finish_text(request, 405, R"({"error":"method not allowed"})");
    return;
  }
  serve_asset(request, path);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(target)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (g_host && g_host->config.on_navigation_refused) g_host->config.on_navigation_refused(target);
  return TRUE;
}

gboolean on_unix_signal(gpointer) {
  quit();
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
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, nullptr,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return context;
}

}  // namespace

bool is_app_uri(std::string_view uri) {
  if (!uri.starts_with(kOrigin)) return false;
  const std::string_view rest = uri.substr(kOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

int run_window(WindowConfig config) {
  // A page that cancels a stream closes its pipe; the writer sees EPIPE instead.
  ::signal(SIGPIPE, SIG_IGN);
  if (!gtk_init_check(nullptr, nullptr)) return 1;

  Host host{std::move(config)};
  g_host = &host;

  WebKitWebContext* context = make_context(host.config.profile_dir);
  host.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  g_object_unref(context);
  WebKitSettings* settings = webkit_web_view_get_settings(host.view);
  webkit_settings_set_enable_developer_extras(settings, host.config.developer_tools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(host.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);

  host.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(host.window), host.config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(host.window), host.config.width, host.config.height);
  gtk_container_add(GTK_CONTAINER(host.window), GTK_WIDGET(host.view));
  g_signal_connect(host.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     if (g_host) g_host->window = nullptr;
                     gtk_main_quit();
                   }),
                   nullptr);
  const guint sigint = g_unix_signal_add(SIGINT, on_unix_signal, nullptr);
  const guint sigterm = g_unix_signal_add(SIGTERM, on_unix_signal, nullptr);

  const std::string start = std::string(kOrigin) + host.config.start_path;
  webkit_web_view_load_uri(host.view, start.c_str());
  gtk_widget_show_all(host.window);
  gtk_main();

  g_source_remove(sigint);
  g_source_remove(sigterm);
  if (host.window) gtk_widget_destroy(host.window);
  // Let the web process and the network process wind down, so local storage
  // reaches the disk before the process ends.
  while (gtk_events_pending()) gtk_main_iteration();
  g_host = nullptr;
  return 0;
}

void quit() {
  post_to_main([] {
    if (g_host && g_host->window) {
      gtk_widget_destroy(g_host->window);  // its destroy handler ends the loop
    } else if (gtk_main_level() > 0) {
      gtk_main_quit();
    }
  });
}

}  // namespace varnhelm::host
