// A scripted SFTP server on a socket pair: the test reads the client's
// requests and answers with whatever bytes it likes, in any order, or lets a
// handler answer on a thread of its own.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "orv_ssh/session.hpp"
#include "orv_ssh/sftp.hpp"
#include "sftp_codec.hpp"
#include "wire.hpp"

namespace orv_ssh::testing {

struct FakeRequest {
  std::uint8_t type = 0;
  std::uint32_t id = 0;
  std::string body;  // the fields after the id
  // The first string field (a path, a handle, an extension's name).
  std::string first_string() const {
    wire::Reader r(std::string_view{body});
    auto s = r.string();
    return s ? std::string(*s) : std::string();
  }
};

class FakeServer {
 public:
  FakeServer() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0) {
      client_ = sv[0];
      server_ = sv[1];
    }
  }
  ~FakeServer() {
    close_stream();
    if (thread_.joinable()) thread_.join();
  }

  session::Stream take_stream() {
    const int fd = client_;
    client_ = -1;
    return session::Stream(fd);
  }

  // The next request; none when the client closed or `limit` passed.
  std::optional<FakeRequest> next(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (in_.size() >= 4) {
        wire::Reader r(std::string_view(in_).substr(0, 4));
        const std::uint32_t len = *r.u32();
        if (in_.size() >= 4 + std::size_t{len} && len >= 5) {
          FakeRequest q;
          wire::Reader p(std::string_view(in_).substr(4, len));
          q.type = *p.u8();
          q.id = *p.u32();
          q.body.assign(in_, 9, len - 5);
          in_.erase(0, 4 + std::size_t{len});
          return q;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || server_ < 0) return std::nullopt;
      pollfd p{server_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[65536];
      const ssize_t n = ::recv(server_, buf, sizeof buf, 0);
      if (n <= 0) return std::nullopt;
      in_.append(buf, static_cast<std::size_t>(n));
    }
  }

  void send_raw(std::string_view bytes) {
    while (!bytes.empty() && server_ >= 0) {
      const ssize_t n = ::send(server_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // A packet from its type byte on: the length prefix is added.
  void send_packet(std::string_view payload) {
    wire::Writer w;
    w.u32(static_cast<std::uint32_t>(payload.size()));
    w.bytes(payload);
    send_raw(w.data());
  }

  // Answers INIT with VERSION 3 and `extensions`.
  bool handshake(const std::vector<std::pair<std::string, std::string>>& extensions = {}) {
    auto init = next();
    if (!init || init->type != sftp::codec::kInit) return false;
    send_packet(version(extensions));
    return true;
  }

  void close_stream() {
    if (server_ >= 0) ::shutdown(server_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (server_ >= 0) ::close(server_);
    server_ = -1;
    if (client_ >= 0) ::close(client_);
    client_ = -1;
  }

  // Answers every request with the handler's packets (each from its type
  // byte on) on a thread until the client goes.
  void serve(std::function<std::vector<std::string>(const FakeRequest&)> handler) {
    thread_ = std::thread([this, handler = std::move(handler)] {
      while (auto q = next(std::chrono::seconds(60))) {
        for (const auto& p : handler(*q)) send_packet(p);
      }
    });
  }

  // ---- reply payloads ----
  static std::string version(const std::vector<std::pair<std::string, std::string>>& extensions,
                             std::uint32_t v = 3) {
    wire::Writer w;
    w.u8(sftp::codec::kVersion);
    w.u32(v);
    for (const auto& [name, data] : extensions) {
      w.string(name);
      w.string(data);
    }
    return w.take();
  }
  static std::string status(std::uint32_t id, sftp::Status code, std::string_view text = {}) {
    wire::Writer w;
    w.u8(sftp::codec::kStatus);
    w.u32(id);
    w.u32(static_cast<std::uint32_t>(code));
    w.string(text);
    w.string("en");
    return w.take();
  }
  static std::string handle(std::uint32_t id, std::string_view h) {
    wire::Writer w;
    w.u8(sftp::codec::kHandle);
    w.u32(id);
    w.string(h);
    return w.take();
  }
  static std::string data(std::uint32_t id, std::string_view bytes) {
    wire::Writer w;
    w.u8(sftp::codec::kData);
    w.u32(id);
    w.string(bytes);
    return w.take();
  }
  static std::string name(std::uint32_t id, const std::vector<std::string>& names,
                          const sftp::Attrs& attrs = {}) {
    wire::Writer w;
    w.u8(sftp::codec::kName);
    w.u32(id);
    w.u32(static_cast<std::uint32_t>(names.size()));
    for (const auto& n : names) {
      w.string(n);
      w.string("-rw-r--r-- 1 u u 0 Jan 1 00:00 " + n);
      sftp::codec::put_attrs(w, attrs);
    }
    return w.take();
  }
  static std::string attrs(std::uint32_t id, const sftp::Attrs& a) {
    wire::Writer w;
    w.u8(sftp::codec::kAttrs);
    w.u32(id);
    sftp::codec::put_attrs(w, a);
    return w.take();
  }
  static std::string extended_reply(std::uint32_t id, std::string_view bytes) {
    wire::Writer w;
    w.u8(sftp::codec::kExtendedReply);
    w.u32(id);
    w.bytes(bytes);
    return w.take();
  }

 private:
  int client_ = -1;
  int server_ = -1;
  std::string in_;
  std::thread thread_;
};

}  // namespace orv_ssh::testing
