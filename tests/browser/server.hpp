// The harness's loopback server: one port that serves the built front end
// over HTTP and carries the page's commands over a WebSocket at "/__ipc".
// Every request needs the token (the page's first request brings it in its
// query and gets it back as a cookie; the WebSocket names it in its query).
// A page stands for the window its query names ("window", "main" when
// absent): its commands come from that window and events to that window go
// to its sockets only.
//
// Messages on the socket; JSON in text frames:
//   page -> harness  {"id": n, "command": name, "payload": value}
//                    {"stream": k, "credit": bytes}   its reader took that many bytes
//                    {"stream": k, "cancel": true}    its reader was cancelled
//                    binary: a command with a raw-byte body: the id as 4
//                    bytes, big-endian, the length of a JSON head as 4 more,
//                    the head {"command": name, "headers": {name: value}},
//                    then the body; answered like any other command
//   harness -> page  {"id": n, "status": code, "body": JSON text}
//                    {"id": n, "status": 200, "stream": k, "type": content type, "window": bytes}
//                    binary: stream k's next bytes after k as 4 bytes, big-endian
//                    {"stream": k, "end": true}
//                    {"event": name, "args": [...], "target": label or null}
// A byte stream answers a command as the window's streamed answer does: the
// writer may be at most `window` bytes ahead of what the page's reader has
// consumed and blocks beyond that, and its writes fail once the page
// cancelled the reader or its socket closed. The page credits consumed bytes
// at least every quarter window.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "command.hpp"

namespace harness {

// How far a stream's writer may run ahead of the page's reader.
inline constexpr std::size_t kStreamWindow = 512 * 1024;

struct ServerOptions {
  std::filesystem::path root;  // the built front end
  std::string token;
  // A command of the page of `window`; runs on the server's thread and must
  // not block. The responder answers it from any thread, with JSON or a byte
  // stream.
  std::function<void(std::string window, std::string command, std::string json_body,
                     std::shared_ptr<varnhelm::Responder> responder)>
      on_command;
  // A page command with a raw-byte body, header names in lower case; the
  // same rules as on_command. Without it such commands answer 404.
  std::function<void(std::string window, std::string command,
                     std::vector<std::pair<std::string, std::string>> headers, std::string body,
                     std::shared_ptr<varnhelm::Responder> responder)>
      on_bytes;
  // The page (index.html) of `window` is being loaded again.
  std::function<void(std::string window)> on_page_load;
};

class Server {
 public:
  struct Impl;

  explicit Server(ServerOptions options);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();

  // Listens on 127.0.0.1 on a free port and serves on a thread of its own.
  // The port, or 0 when nothing could listen.
  unsigned short start();
  // A text frame to every open socket; any thread.
  void broadcast(std::string text);
  // A text frame to the open sockets of `window`'s pages; any thread.
  void send_to(std::string window, std::string text);
  // Closes every socket, fails every open stream and joins the thread.
  void stop();

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace harness
