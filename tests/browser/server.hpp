// The harness's loopback server: one port that serves the built front end
// over HTTP and carries the page's commands over a WebSocket at "/__ipc".
// Every request needs the token (the page's first request brings it in its
// query and gets it back as a cookie; the WebSocket names it in its query).
//
// Messages on the socket, as JSON text frames:
//   page -> harness  {"id": n, "command": name, "payload": value}
//   harness -> page  {"id": n, "status": code, "body": JSON text}
//                    {"event": name, "args": [...], "target": label or null}
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace harness {

// Answers one command exactly once, from any thread.
using ReplyFn = std::function<void(int status, std::string json_body)>;

struct ServerOptions {
  std::filesystem::path root;  // the built front end
  std::string token;
  // A page command; runs on the server's thread and must not block.
  std::function<void(std::string command, std::string json_body, ReplyFn reply)> on_command;
  // The page (index.html) is being loaded again.
  std::function<void()> on_page_load;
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
  // Closes every socket and joins the thread.
  void stop();

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace harness
