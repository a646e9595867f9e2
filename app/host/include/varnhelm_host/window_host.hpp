// The native window that hosts the front end: one GTK window with a WebKitGTK
// view on a private profile, serving the page from the custom scheme
// "varnhelm://app" and carrying the page's commands to C++.
//
// A command is a same-origin POST to "/__cmd/<name>" with a JSON body. Its
// answer is either one JSON document or a byte stream that the page reads
// chunk by chunk. Navigation to any other origin is refused.
//
// GTK and WebKit are touched only on the main thread. Responders and stream
// writers may be used from any thread; they hand their work to the main loop.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "varnhelm_host/assets.hpp"

namespace varnhelm::host {

inline constexpr std::string_view kScheme = "varnhelm";
inline constexpr std::string_view kOrigin = "varnhelm://app";
inline constexpr std::string_view kCommandPrefix = "/__cmd/";

// True for URIs of the application origin.
bool is_app_uri(std::string_view uri);

// The write end of a streaming answer. Writes block while the page is behind
// (back-pressure) and fail once the page has stopped reading.
class StreamWriter {
 public:
  virtual ~StreamWriter() = default;
  virtual bool write(std::string_view bytes) = 0;
  virtual void close() = 0;
};

// Answers one command, exactly once. Dropping it unanswered answers 500.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void reply(int status, std::string json_body) = 0;
  // Starts a streaming answer; the page's fetch() resolves at the first write,
  // so write something at once.
  virtual std::unique_ptr<StreamWriter> stream(std::string content_type) = 0;
};

struct Command {
  std::string name;
  std::string body;
};

using CommandHandler = std::function<void(Command, std::shared_ptr<Responder>)>;

struct WindowConfig {
  std::string title = "Varnhelm";
  int width = 1280;
  int height = 800;
  std::filesystem::path profile_dir;  // the web view's stored data (local storage, cache)
  std::string start_path = "/";       // path and query within the origin
  std::span<const Asset> assets;
  CommandHandler on_command;
  std::function<void(std::string_view uri)> on_navigation_refused;
  bool developer_tools = false;
};

// Initialises GTK, opens the window and runs the main loop until the window is
// closed, quit() is called or the process gets SIGINT/SIGTERM. Returns the exit
// code (0, or 1 when the display cannot be opened).
int run_window(WindowConfig config);

// Ends run_window() from any thread.
void quit();

}  // namespace varnhelm::host
