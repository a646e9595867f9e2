#include "server.hpp"

#include <array>
#include <deque>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include <asio.hpp>
#include <nlohmann/json.hpp>

#include "http.hpp"
#include "websocket.hpp"

namespace harness {

namespace {

using tcp = asio::ip::tcp;
using nlohmann::json;

constexpr std::size_t kMaxMessage = 16 * 1024 * 1024;

std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::optional<std::string> read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

class Connection;

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  explicit Impl(ServerOptions o) : options(std::move(o)) {}

  void accept();

  ServerOptions options;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  unsigned short port = 0;
  std::thread thread;
  // Open sockets, touched on the server's thread only.
  std::vector<std::weak_ptr<Connection>> sockets;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // The server outlives its connections: they end with its event loop.
  Connection(Server::Impl& server, tcp::socket socket) : server_(server), socket_(std::move(socket)) {}

  void start() { read(); }

  void send_text(std::string text) {
    if (websocket_ && !closing_) send(ws::frame(ws::Opcode::Text, text));
  }

  // Ends the socket politely: a close frame, then the connection.
  void close(std::uint16_t code) {
    if (closing_) return;
    if (websocket_) send(ws::close_frame(code));
    close_after_writes();
  }

 private:
  void read() {
    socket_.async_read_some(asio::buffer(chunk_), [self = shared_from_this()](std::error_code ec, std::size_t n) {
      if (ec) {
        self->drop();
        return;
      }
      self->received(std::string_view(self->chunk_.data(), n));
      if (self->socket_.is_open()) self->read();
    });
  }

  void received(std::string_view bytes) {
    if (websocket_) {
      feed(bytes);
      return;
    }
    if (closing_) return;
    head_.append(bytes);
    const auto end = head_.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (head_.size() > http::kMaxHead) refuse(431, "request head too large");
      return;
    }
    const std::string rest = head_.substr(end + 4);
    const auto request = http::parse_head(std::string_view(head_).substr(0, end));
    head_.clear();
    if (!request) {
      refuse(400, "malformed request");
      return;
    }
    if (!http::loopback_host(*request, server_.port)) {
      refuse(403, "wrong host");
      return;
    }
    if (request->path == "/__ipc") {
      upgrade(*request, rest);
    } else {
      serve_file(*request);
    }
  }

  void refuse(int status, std::string_view why) {
    send(http::response(status, "text/plain; charset=utf-8", why));
    close_after_writes();
  }

  void serve_file(const http::Request& request) {
    if (request.method != "GET") return refuse(405, "only GET");
    if (!http::carries_token(request, server_.options.token)) return refuse(403, "the harness token is missing");
    const auto file = http::resolve_file(server_.options.root, request.path);
    if (!file) return refuse(404, "not found");
    auto body = read_file(*file);
    if (!body) return refuse(404, "not readable");
    if (file->filename() == "index.html" && server_.options.on_page_load) server_.options.on_page_load();
    const std::string cookie = std::string(http::kTokenCookie) + "=" + server_.options.token +
                               "; Path=/; HttpOnly; SameSite=Strict";
    send(http::response(200, http::mime_of(*file), *body, {{"Set-Cookie", cookie}}));
    close_after_writes();
  }

  void upgrade(const http::Request& request, const std::string& rest) {
    if (!http::is_websocket_upgrade(request)) return refuse(400, "not a WebSocket upgrade");
    if (!http::carries_token(request, server_.options.token)) return refuse(403, "the harness token is missing");
    const auto key = request.header("sec-websocket-key");
    const auto version = request.header("sec-websocket-version");
    if (!key || key->empty() || !version || *version != "13") return refuse(400, "unsupported WebSocket handshake");
    send("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
         ws::accept_key(*key) + "\r\n\r\n");
    websocket_ = true;
    server_.sockets.push_back(weak_from_this());
    if (!rest.empty()) feed(rest);
  }

  void feed(std::string_view bytes) {
    if (closing_) return;
    decoder_.push(bytes);
    while (auto message = decoder_.next()) {
      switch (message->opcode) {
        case ws::Opcode::Text: on_text(message->payload); break;
        case ws::Opcode::Ping: send(ws::frame(ws::Opcode::Pong, message->payload)); break;
        case ws::Opcode::Pong: break;
        case ws::Opcode::Close: close(ws::kNormalClosure); return;
        default: close(ws::kUnsupportedData); return;
      }
      if (closing_) return;
    }
    if (const auto code = decoder_.failed()) close(*code);
  }

  void on_text(const std::string& text) {
    const json message = json::parse(text, nullptr, false);
    const json* id = message.is_object() && message.contains("id") ? &message["id"] : nullptr;
    const json* command = message.is_object() && message.contains("command") ? &message["command"] : nullptr;
    if (!id || !id->is_number_unsigned() || !command || !command->is_string()) {
      close(ws::kUnsupportedData);
      return;
    }
    const json payload = message.value("payload", json(nullptr));
    ReplyFn reply = [server = server_.shared_from_this(), self = weak_from_this(), n = id->get<std::uint64_t>()](int status,
                                                                                           std::string body) {
      json answer = json::object();
      answer["id"] = n;
      answer["status"] = status;
      answer["body"] = std::move(body);
      asio::post(server->io, [self, text = dump(answer)]() mutable {
        if (auto connection = self.lock()) connection->send_text(std::move(text));
      });
    };
    server_.options.on_command(command->get<std::string>(), dump(payload), std::move(reply));
  }

  void send(std::string bytes) {
    queue_.push_back(std::move(bytes));
    if (!writing_) write_next();
  }

  void write_next() {
    if (queue_.empty()) {
      writing_ = false;
      if (closing_) shut();
      return;
    }
    writing_ = true;
    asio::async_write(socket_, asio::buffer(queue_.front()), [self = shared_from_this()](std::error_code ec, std::size_t) {
      self->queue_.pop_front();
      if (ec) {
        self->drop();
        return;
      }
      self->write_next();
    });
  }

  void close_after_writes() {
    closing_ = true;
    if (!writing_) shut();
  }

  void shut() {
    std::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  void drop() {
    closing_ = true;
    queue_.clear();
    shut();
  }

  Server::Impl& server_;
  tcp::socket socket_;
  std::array<char, 16 * 1024> chunk_{};
  std::string head_;
  bool websocket_ = false;
  ws::Decoder decoder_{kMaxMessage};
  std::deque<std::string> queue_;
  bool writing_ = false;
  bool closing_ = false;
};

void Server::Impl::accept() {
  acceptor.async_accept([this](std::error_code ec, tcp::socket socket) {
    if (ec) return;  // the acceptor was closed
    std::make_shared<Connection>(*this, std::move(socket))->start();
    accept();
  });
}

Server::Server(ServerOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {}

Server::~Server() { stop(); }

unsigned short Server::start() {
  std::error_code ec;
  const tcp::endpoint loopback(asio::ip::make_address_v4("127.0.0.1"), 0);
  impl_->acceptor.open(loopback.protocol(), ec);
  if (!ec) impl_->acceptor.bind(loopback, ec);
  if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return 0;
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->accept();
  impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
  return impl_->port;
}

void Server::broadcast(std::string text) {
  asio::post(impl_->io, [impl = impl_, text = std::move(text)] {
    auto& sockets = impl->sockets;
    std::erase_if(sockets, [](const std::weak_ptr<Connection>& weak) { return weak.expired(); });
    for (const auto& weak : sockets) {
      if (auto connection = weak.lock()) connection->send_text(text);
    }
  });
}

void Server::stop() {
  if (!impl_->thread.joinable()) return;
  asio::post(impl_->io, [impl = impl_] {
    std::error_code ignored;
    impl->acceptor.close(ignored);
    for (const auto& weak : impl->sockets) {
      if (auto connection = weak.lock()) connection->close(ws::kNormalClosure);
    }
  });
  // Give the close frames a moment to leave, then end the loop.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  impl_->io.stop();
  impl_->thread.join();
}

}  // namespace harness
