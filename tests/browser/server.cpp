/*
 * Serves the built front end over HTTP on a loopback port and carries commands, answers, events
 * and byte streams over WebSockets at /__ipc. One thread runs the io context and works on the
 * connections; other threads post jobs to it that hold weak pointers, so a job can outlive its
 * socket. A request passes the head, host and token checks, then gets a file or becomes a
 * WebSocket whose messages reach the option callbacks with a responder. Stream writers draw on
 * credit that the page grants. stop() closes the sockets, ends the loop and cancels the streams
 * still tracked.
 */
#include "server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <deque>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <asio.hpp>
#include <nlohmann/json.hpp>

#include "credit_gate.hpp"
#include "http.hpp"
#include "websocket.hpp"

namespace harness {

namespace {

using tcp = asio::ip::tcp;
using nlohmann::json;

constexpr std::size_t kMaxMessage = 16 * 1024 * 1024;
// Stream bytes leave in binary frames of at most this many bytes.
constexpr std::size_t kStreamPiece = 64 * 1024;
// How long stop() lets the close frames leave before it cuts the sockets.
constexpr std::chrono::seconds kCloseGrace{5};

// Compact JSON. Invalid UTF-8 in a string is replaced, where the library's default would throw.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::optional<std::string> read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The window a page's query names; nothing for a malformed label.
std::optional<std::string> window_of(std::string_view query) {
  const auto label = http::query_param(query, "window");
  if (!label) return std::string("main");
  // The parameter is an unsigned char because std::isalnum is undefined for negative values, which
  // a plain char may hold.
  const bool plain = std::all_of(label->begin(), label->end(), [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '-' || c == '_';
  });
  // A label of 64 characters passes and one of 65 does not; a parameter that is present but empty
  // is refused and does not fall back to main.
  if (label->empty() || label->size() > 64 || !plain) return std::nullopt;
  return label;
}

// One byte stream to the page, shared by its writer and its connection.
struct PageStream {
  explicit PageStream(std::uint32_t n) : number(n) {}
  const std::uint32_t number;
  CreditGate gate{kStreamWindow};
};

}  // namespace

// Declared ahead because Impl keeps weak pointers to connections, while the body of Connection
// needs the complete Impl.
class Connection;

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  explicit Impl(ServerOptions o) : options(std::move(o)) {}

  void accept();

  // Every stream is failed at stop, also one whose socket never saw it.
  void track(const std::shared_ptr<PageStream>& stream) {
    // The lock is shared with cancel_streams(), so a stream is either listed before the stop and
    // cancelled there, or sees `stopped` and is cancelled here. None can slip between the two.
    std::lock_guard lock(streams_mu);
    if (stopped) {
      stream->gate.cancel();
      return;
    }
    std::erase_if(streams, [](const std::weak_ptr<PageStream>& weak) { return weak.expired(); });
    streams.push_back(stream);
  }
  void cancel_streams() {
    std::lock_guard lock(streams_mu);
    stopped = true;
    for (const auto& weak : streams) {
      if (auto stream = weak.lock()) stream->gate.cancel();
    }
    streams.clear();
  }

  ServerOptions options;
  asio::io_context io;
  // Built from io, so io must stay declared above it; members are destroyed in reverse, which also
  // ends the acceptor before its context.
  tcp::acceptor acceptor{io};
  unsigned short port = 0;
  std::thread thread;
  // Becomes ready when io.run() returns. stop() waits on it because a thread's join has no time
  // limit.
  std::future<void> loop_ended;
  // Open connections, touched on the server's thread only.
  std::vector<std::weak_ptr<Connection>> sockets;
  std::mutex streams_mu;
  std::vector<std::weak_ptr<PageStream>> streams;
  bool stopped = false;
};

// One command's answer, sent on the socket it came from: JSON, or a byte
// stream with the window's back-pressure. Dropping it unanswered answers 500.
class SocketResponder final : public varnhelm::Responder {
 public:
  SocketResponder(std::shared_ptr<Server::Impl> server, std::weak_ptr<Connection> connection, std::uint64_t id)
      : server_(std::move(server)), connection_(std::move(connection)), id_(id) {}
  ~SocketResponder() override;

  void reply(int status, std::string json_body) override;
  std::unique_ptr<varnhelm::StreamWriter> stream(std::string content_type) override;

 private:
  void send(std::string text);

  std::shared_ptr<Server::Impl> server_;
  std::weak_ptr<Connection> connection_;
  const std::uint64_t id_;
  // Set by whichever comes first of reply(), stream() and the destructor; the later ones see true
  // and send nothing, so a command gets one answer.
  std::atomic<bool> answered_{false};
};

class SocketStreamWriter final : public varnhelm::StreamWriter {
 public:
  SocketStreamWriter(std::shared_ptr<Server::Impl> server, std::weak_ptr<Connection> connection,
                     std::shared_ptr<PageStream> stream)
      : server_(std::move(server)), connection_(std::move(connection)), stream_(std::move(stream)) {}
  ~SocketStreamWriter() override { close(); }

  bool write(std::string_view bytes) override;
  void close() override;

 private:
  std::shared_ptr<Server::Impl> server_;
  std::weak_ptr<Connection> connection_;
  std::shared_ptr<PageStream> stream_;
  std::atomic<bool> closed_{false};
};

// One accepted socket, first speaking HTTP and perhaps WebSocket later. Its pending read and write
// handlers own it through shared_from_this() and the server's list holds only weak pointers, so it
// goes away once no operation is pending. Its plain members have no lock and must be used on the
// server's thread; next_stream_number() is the exception.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // The server outlives its connections: they end with its event loop.
  Connection(Server::Impl& server, tcp::socket socket) : server_(server), socket_(std::move(socket)) {}

  ~Connection() { fail_streams(); }

  void start() { read(); }

  void send_text(std::string text) {
    // broadcast() and send_to() also meet connections still speaking HTTP, where a frame would
    // spoil the response.
    if (websocket_ && !closing_) send(ws::frame(ws::Opcode::Text, text));
  }

  const std::string& window() const { return window_; }

  // An encoded frame of a stream that is still open.
  void send_stream_frame(const PageStream& stream, std::string frame) {
    // Frames posted before the page cancelled the stream may arrive here afterwards; the number is
    // then gone from the map and they are dropped.
    if (!closing_ && streams_.contains(stream.number)) send(std::move(frame));
  }

  // Announces a stream; its frames may follow.
  void open_stream(std::shared_ptr<PageStream> stream, std::string announcement) {
    if (!websocket_ || closing_) {
      // No reader will ever grant credit on this socket, so the writer must be told through the
      // gate.
      stream->gate.cancel();
      return;
    }
    streams_.emplace(stream->number, stream);
    send_text(std::move(announcement));
  }

  // The writer is done: the page reads the end after the last frame.
  void end_stream(const PageStream& stream) {
    // Nothing to erase means the page cancelled the stream or the socket is closing, and no end
    // message is due.
    if (streams_.erase(stream.number) == 0) return;
    json end = json::object();
    end["stream"] = stream.number;
    end["end"] = true;
    send_text(dump(end));
  }

  std::uint32_t next_stream_number() { return ++stream_numbers_; }

  // Ends the socket politely: a close frame, then the connection.
  void close(std::uint16_t code) {
    // The close frame has to be queued before closing_ is set: close_after_writes() then sees a
    // write under way and leaves the shutdown to its completion.
    if (closing_) return;
    if (websocket_) send(ws::close_frame(code));
    fail_streams();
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
      // One read is pending at a time. Once the socket is closed no new read starts, which lets go
      // of the reference the handler held.
      if (self->socket_.is_open()) self->read();
    });
  }

  void received(std::string_view bytes) {
    if (websocket_) {
      feed(bytes);
      return;
    }
    // A refused or answered request may be followed by more bytes while the response is still
    // leaving; they are ignored.
    if (closing_) return;
    // The head may come in several reads, so the search runs over everything gathered so far. The
    // size limit applies only while the blank line has not been found.
    head_.append(bytes);
    const auto end = head_.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (head_.size() > http::kMaxHead) refuse(431, "request head too large");
      return;
    }
    // Bytes behind the blank line can already be the first WebSocket frames, so upgrade() gets
    // them.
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
    // Checked before the path is resolved, so a request without the token gets 403 whether or not
    // the file exists.
    if (!http::carries_token(request, server_.options.token)) return refuse(403, "the harness token is missing");
    const auto file = http::resolve_file(server_.options.root, request.path);
    if (!file) return refuse(404, "not found");
    auto body = read_file(*file);
    if (!body) return refuse(404, "not readable");
    const auto window = window_of(request.query);
    if (!window) return refuse(400, "malformed window label");
    if (file->filename() == "index.html" && server_.options.on_page_load) server_.options.on_page_load(*window);
    // Files the page loads by plain URLs have no token in their query; the browser sends this
    // cookie with them instead.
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
    auto window = window_of(request.query);
    if (!window) return refuse(400, "malformed window label");
    window_ = std::move(*window);
    send("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
         ws::accept_key(*key) + "\r\n\r\n");
    // Set after the 101 response is queued and before `rest` is decoded, so that anything those
    // frames cause to be sent follows the handshake.
    websocket_ = true;
    if (!rest.empty()) feed(rest);
  }

  void feed(std::string_view bytes) {
    if (closing_) return;
    decoder_.push(bytes);
    // One read can complete several messages or none. A handler may close the socket, hence the
    // test after each message; a decoding failure is looked at only after the complete messages
    // ahead of it were handled.
    while (auto message = decoder_.next()) {
      switch (message->opcode) {
        case ws::Opcode::Text: on_text(message->payload); break;
        case ws::Opcode::Binary: on_binary(message->payload); break;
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
    // Parsing without exceptions: bad JSON yields a discarded value, which is not an object and so
    // ends in the close below.
    const json message = json::parse(text, nullptr, false);
    if (message.is_object() && message.contains("stream")) {
      on_stream_control(message);
      return;
    }
    // The members are tested with contains() first because indexing a const object with a missing
    // key is undefined. The pointers refer into `message` and are valid as long as it lives.
    const json* id = message.is_object() && message.contains("id") ? &message["id"] : nullptr;
    const json* command = message.is_object() && message.contains("command") ? &message["command"] : nullptr;
    if (!id || !id->is_number_unsigned() || !command || !command->is_string()) {
      close(ws::kUnsupportedData);
      return;
    }
    const json payload = message.value("payload", json(nullptr));
    // Called on the server's thread, so a handler that blocks here holds up every socket,
    // including the credit messages other streams wait for.
    server_.options.on_command(window_, command->get<std::string>(), dump(payload),
                               std::make_shared<SocketResponder>(server_.shared_from_this(), weak_from_this(),
                                                                 id->get<std::uint64_t>()));
  }

  // A command with a raw-byte body (see server.hpp); a malformed one ends the
  // socket, as a malformed text command does.
  void on_binary(const std::string& payload) {
    // Reads four bytes as a big-endian number; the cast keeps bytes above 127 from being
    // sign-extended. The bytes 00 00 01 02 give 258.
    const auto u32 = [&payload](std::size_t at) {
      std::uint32_t v = 0;
      for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(payload[at + i]);
      return v;
    };
    // The size is tested against 8 first, so the subtraction cannot wrap. With a head of 20 bytes
    // the payload needs at least 28, and the body starts at offset 28, possibly empty.
    if (payload.size() < 8 || payload.size() - 8 < u32(4)) {
      close(ws::kUnsupportedData);
      return;
    }
    const std::uint32_t id = u32(0);
    const std::size_t head_size = u32(4);
    const json head = json::parse(std::string_view(payload).substr(8, head_size), nullptr, false);
    const bool has_command = head.is_object() && head.contains("command") && head["command"].is_string();
    const json headers = has_command ? head.value("headers", json::object()) : json();
    if (!has_command || !headers.is_object()) {
      close(ws::kUnsupportedData);
      return;
    }
    std::vector<std::pair<std::string, std::string>> named;
    for (const auto& [name, value] : headers.items()) {
      if (!value.is_string()) {
        close(ws::kUnsupportedData);
        return;
      }
      std::string lower = name;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      named.emplace_back(std::move(lower), value.get<std::string>());
    }
    auto responder = std::make_shared<SocketResponder>(server_.shared_from_this(), weak_from_this(), id);
    if (!server_.options.on_bytes) {
      responder->reply(404, "\"unknown command\"");
      return;
    }
    server_.options.on_bytes(window_, head["command"].get<std::string>(), std::move(named), payload.substr(8 + head_size),
                             std::move(responder));
  }

  // Credit or a cancel from the page's reader; a stream that already ended
  // is no fault, as its reader may not have seen the end yet.
  void on_stream_control(const json& message) {
    const json& number = message["stream"];
    const bool credit = message.contains("credit") && message["credit"].is_number_unsigned();
    const bool cancel = message.contains("cancel") && message["cancel"] == true;
    // Equal flags mean that neither or both were given, and both cases are refused. The range test
    // comes before the narrowing below: 4294967297 would otherwise become stream 1.
    if (!number.is_number_unsigned() || number.get<std::uint64_t>() > UINT32_MAX || credit == cancel) {
      close(ws::kUnsupportedData);
      return;
    }
    const auto it = streams_.find(number.get<std::uint32_t>());
    if (it == streams_.end()) return;
    if (credit) {
      it->second->gate.grant(message["credit"].get<std::size_t>());
    } else {
      it->second->gate.cancel();
      // With the number gone, frames still on their way are dropped and end_stream() sends no end.
      streams_.erase(it);
    }
  }

  void fail_streams() {
    for (const auto& [number, stream] : streams_) stream->gate.cancel();
    streams_.clear();
  }

  // Only one async_write may run at a time, since overlapping ones could mix their bytes on the
  // socket. Appending to a deque leaves references to its front element valid, so the buffer being
  // written stays in place.
  void send(std::string bytes) {
    queue_.push_back(std::move(bytes));
    if (!writing_) write_next();
  }

  void write_next() {
    if (queue_.empty()) {
      writing_ = false;
      // This is where a close that waited for pending writes finally takes effect.
      if (closing_) shut();
      return;
    }
    writing_ = true;
    asio::async_write(socket_, asio::buffer(queue_.front()), [self = shared_from_this()](std::error_code ec, std::size_t) {
      self->queue_.pop_front();
      self->writing_ = false;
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

  // Can run more than once for a socket, for instance from a failed read after a close; errors are
  // ignored for that reason.
  void shut() {
    std::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  // Ends the connection after a socket error without sending what is left. Closing the socket
  // makes a write under way complete, and its handler then removes the front buffer.
  void drop() {
    closing_ = true;
    // A write under way still reads the front buffer; its completion frees it.
    if (writing_) {
      queue_.erase(std::next(queue_.begin()), queue_.end());
    } else {
      queue_.clear();
    }
    fail_streams();
    shut();
  }

  Server::Impl& server_;
  tcp::socket socket_;
  std::array<char, 16 * 1024> chunk_{};
  std::string head_;
  std::string window_ = "main";
  bool websocket_ = false;
  ws::Decoder decoder_{kMaxMessage};
  std::deque<std::string> queue_;
  bool writing_ = false;
  bool closing_ = false;
  std::map<std::uint32_t, std::shared_ptr<PageStream>> streams_;  // open streams by number
  // Atomic because SocketResponder::stream() takes numbers on its caller's thread. The first
  // number is 1, which leaves 0 for a stream whose connection was already gone.
  std::atomic<std::uint32_t> stream_numbers_{0};
};

SocketResponder::~SocketResponder() {
  if (answered_.exchange(true)) return;
  json answer = json::object();
  answer["id"] = id_;
  answer["status"] = 500;
  answer["body"] = "\"the command was dropped unanswered\"";
  send(dump(answer));
}

void SocketResponder::reply(int status, std::string json_body) {
  if (answered_.exchange(true)) return;
  json answer = json::object();
  answer["id"] = id_;
  answer["status"] = status;
  answer["body"] = std::move(json_body);
  send(dump(answer));
}

std::unique_ptr<varnhelm::StreamWriter> SocketResponder::stream(std::string content_type) {
  if (answered_.exchange(true)) return nullptr;
  const auto connection = connection_.lock();
  auto stream = std::make_shared<PageStream>(connection ? connection->next_stream_number() : 0);
  // Tracked before the opening is posted: if the loop ends without running that job,
  // cancel_streams() still reaches the gate.
  server_->track(stream);
  if (!connection) {
    stream->gate.cancel();
  } else {
    json announcement = json::object();
    announcement["id"] = id_;
    announcement["status"] = 200;
    announcement["stream"] = stream->number;
    announcement["type"] = std::move(content_type);
    announcement["window"] = stream->gate.window();
    // Posted before the writer exists, so that its frames and its end can only be posted after the
    // announcement.
    asio::post(server_->io, [weak = connection_, stream, text = dump(announcement)]() mutable {
      if (auto open = weak.lock()) {
        open->open_stream(stream, std::move(text));
      } else {
        stream->gate.cancel();
      }
    });
  }
  return std::make_unique<SocketStreamWriter>(server_, connection_, std::move(stream));
}

// post() never runs the job inside the call, so an answer given within a command callback is sent
// after that callback has returned.
void SocketResponder::send(std::string text) {
  asio::post(server_->io, [weak = connection_, text = std::move(text)]() mutable {
    if (auto connection = weak.lock()) connection->send_text(std::move(text));
  });
}

// Cuts the bytes into pieces and pays for each one before posting it: 150000 bytes go out as
// 65536, 65536 and 18928. False can come after earlier pieces were already posted, so it does not
// mean that nothing was sent.
bool SocketStreamWriter::write(std::string_view bytes) {
  if (closed_.load()) return false;
  while (!bytes.empty()) {
    const std::string_view piece = bytes.substr(0, kStreamPiece);
    // Only the stream's own bytes are charged, not the four bytes of number in front of them.
    if (!stream_->gate.acquire(piece.size())) return false;
    std::string payload;
    payload.reserve(4 + piece.size());
    // The stream number goes first, high byte first, so the page can tell which stream a frame
    // belongs to.
    for (int shift = 24; shift >= 0; shift -= 8) payload.push_back(static_cast<char>((stream_->number >> shift) & 0xFF));
    payload.append(piece);
    asio::post(server_->io, [weak = connection_, stream = stream_,
                             frame = ws::frame(ws::Opcode::Binary, payload)]() mutable {
      if (auto connection = weak.lock()) connection->send_stream_frame(*stream, std::move(frame));
    });
    bytes.remove_prefix(piece.size());
  }
  return true;
}

// Runs once even when the owner closes and the destructor follows. The end is posted behind the
// frames of earlier writes.
void SocketStreamWriter::close() {
  if (closed_.exchange(true)) return;
  asio::post(server_->io, [weak = connection_, stream = stream_] {
    if (auto connection = weak.lock()) connection->end_stream(*stream);
  });
}

// Accepts one socket and then arms itself again; an error ends the chain. The handler can use a
// plain `this` because the thread running io holds a shared pointer to Impl.
void Server::Impl::accept() {
  acceptor.async_accept([this](std::error_code ec, tcp::socket socket) {
    if (ec) return;  // the acceptor was closed
    // A small frame (an echo, an answer) must not wait for the peer's delayed
    // acknowledgement of the one before it.
    socket.set_option(tcp::no_delay(true), ec);
    auto connection = std::make_shared<Connection>(*this, std::move(socket));
    std::erase_if(sockets, [](const std::weak_ptr<Connection>& weak) { return weak.expired(); });
    sockets.push_back(connection);
    connection->start();
    accept();
  });
}

Server::Server(ServerOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {}

Server::~Server() { stop(); }

// Returns 0 when the port cannot be opened, bound or listened on; no thread is started then, and
// stop() has nothing to do.
unsigned short Server::start() {
  std::error_code ec;
  const tcp::endpoint loopback(asio::ip::make_address_v4("127.0.0.1"), 0);
  impl_->acceptor.open(loopback.protocol(), ec);
  if (!ec) impl_->acceptor.bind(loopback, ec);
  if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return 0;
  // Port 0 let the system choose, so the real number is read back before accepting begins; the
  // host check compares against it.
  impl_->port = impl_->acceptor.local_endpoint().port();
  // An accept must be pending before the thread starts, as io.run() returns at once when it has no
  // work.
  impl_->accept();
  std::promise<void> ended;
  impl_->loop_ended = ended.get_future();
  impl_->thread = std::thread([impl = impl_, ended = std::move(ended)]() mutable {
    impl->io.run();
    ended.set_value();
  });
  return impl_->port;
}

// The socket list belongs to the server's thread, so the walk over it is posted there.
void Server::broadcast(std::string text) {
  asio::post(impl_->io, [impl = impl_, text = std::move(text)] {
    auto& sockets = impl->sockets;
    std::erase_if(sockets, [](const std::weak_ptr<Connection>& weak) { return weak.expired(); });
    for (const auto& weak : sockets) {
      if (auto connection = weak.lock()) connection->send_text(text);
    }
  });
}

void Server::send_to(std::string window, std::string text) {
  asio::post(impl_->io, [impl = impl_, window = std::move(window), text = std::move(text)] {
    auto& sockets = impl->sockets;
    std::erase_if(sockets, [](const std::weak_ptr<Connection>& weak) { return weak.expired(); });
    for (const auto& weak : sockets) {
      if (auto connection = weak.lock(); connection && connection->window() == window) connection->send_text(text);
    }
  });
}

// Must not be called on the server's thread, which it waits for and joins. A second call finds the
// thread no longer joinable and returns.
void Server::stop() {
  if (!impl_->thread.joinable()) return;
  asio::post(impl_->io, [impl = impl_] {
    std::error_code ignored;
    impl->acceptor.close(ignored);
    for (const auto& weak : impl->sockets) {
      if (auto connection = weak.lock()) connection->close(ws::kNormalClosure);
    }
  });
  // The loop ends by itself once every socket has closed; a peer that takes
  // nothing more is cut off after the grace.
  if (impl_->loop_ended.wait_for(kCloseGrace) == std::future_status::timeout) impl_->io.stop();
  impl_->thread.join();
  // Comes after the join, when no job can open a stream any more. It reaches streams whose opening
  // never ran and makes track() cancel later ones.
  impl_->cancel_streams();
}

}  // namespace harness
