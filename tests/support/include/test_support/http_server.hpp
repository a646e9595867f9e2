// A scripted HTTP/1.1 server on loopback: it records every request (method,
// target, headers in order, body) and answers each connection's one request
// with the steps the test's script gives: bytes, pauses, a one-byte drip, a
// stall, and the close that ends every answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace test_support {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string target;
  HttpHeaders headers;  // as sent, in order
  std::string body;

  // The first header of that name, ASCII case ignored.
  std::optional<std::string> header(std::string_view name) const;
};

class HttpReply {
 public:
  struct Send {
    std::string bytes;
  };
  struct Pause {
    std::chrono::milliseconds time;
  };
  struct Drip {
    std::string bytes;
    std::chrono::milliseconds every;
  };
  struct Stall {};
  using Step = std::variant<Send, Pause, Drip, Stall>;

  // The status line and headers with the blank line after them; nothing more.
  static HttpReply head(int status, const HttpHeaders& headers = {});
  // A whole answer with Content-Length and Connection: close.
  static HttpReply full(int status, std::string_view body = {}, HttpHeaders headers = {});

  HttpReply& send(std::string bytes);
  HttpReply& pause(std::chrono::milliseconds time);
  // One byte every `every`.
  HttpReply& drip(std::string bytes, std::chrono::milliseconds every);
  // Nothing more until the client goes or the server stops.
  HttpReply& stall();

  const std::vector<Step>& steps() const { return steps_; }

 private:
  std::vector<Step> steps_;
};

class HttpServer {
 public:
  using Script = std::function<HttpReply(const HttpRequest&)>;

  // Listens on 127.0.0.1 at a free port; port() is 0 when it could not.
  explicit HttpServer(Script script);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port><path>".
  std::string url(std::string_view path = "/") const;
  std::vector<HttpRequest> requests() const;
  // Connections accepted so far, whether or not a request came on them.
  int connections() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace test_support
