// A loopback relay to a server port that holds back the bytes of each
// direction for a delay of its own, and counts the most bytes it held at once
// on each way: across a long link those are the bytes in flight, so a
// flow-control window shows as their bound.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "orv_core/unique_fd.hpp"
#include "test_support/ports.hpp"

namespace orv_sftp::testing {

class DelayRelay {
 public:
  using Clock = std::chrono::steady_clock;

  DelayRelay(std::uint16_t target, std::chrono::milliseconds up, std::chrono::milliseconds down)
      : target_(target), up_delay_(up), down_delay_(down) {
    listener_ = orv_core::UniqueFd(test_support::listen_loopback(port_));
    accept_ = std::thread([this] { accept_loop(); });
  }
  ~DelayRelay() {
    ::shutdown(listener_.get(), SHUT_RDWR);
    accept_.join();
    std::lock_guard lock(mutex_);
    for (auto& t : pumps_) t.detach();  // each ends with its connection
  }
  DelayRelay(const DelayRelay&) = delete;
  DelayRelay& operator=(const DelayRelay&) = delete;

  std::uint16_t port() const { return port_; }
  // The most bytes held at once so far: sent by the client, or by the server.
  std::size_t peak_up() const { return up_->peak.load(); }
  std::size_t peak_down() const { return down_->peak.load(); }

 private:
  struct Gauge {
    std::atomic<std::size_t> held{0};
    std::atomic<std::size_t> peak{0};
    void add(std::size_t n) {
      const std::size_t now = held.fetch_add(n) + n;
      std::size_t seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
    }
  };
  // The two sockets of one relayed connection, closed when its last pump ends.
  struct Ends {
    orv_core::UniqueFd client, server;
  };
  struct Pipe {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::pair<Clock::time_point, std::string>> chunks;
    bool ended = false;
    std::shared_ptr<Gauge> gauge;  // outlives the relay with a pump still ending
    std::chrono::milliseconds delay{0};
    std::shared_ptr<Ends> ends;
  };

  void accept_loop() {
    for (;;) {
      orv_core::UniqueFd accepted(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (accepted.get() < 0) return;
      orv_core::UniqueFd dialed(test_support::connect_loopback(target_));
      if (dialed.get() < 0) continue;
      auto ends = std::make_shared<Ends>(std::move(accepted), std::move(dialed));
      const int client = ends->client.get();
      const int server = ends->server.get();
      const int on = 1;
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      auto up = std::make_shared<Pipe>();
      up->gauge = up_;
      up->delay = up_delay_;
      auto down = std::make_shared<Pipe>();
      down->gauge = down_;
      down->delay = down_delay_;
      up->ends = down->ends = ends;
      // Each writer ends its way once its reader has; the sockets close
      // with the last of the four.
      std::lock_guard lock(mutex_);
      pumps_.emplace_back([=] { read_into(client, up); });
      pumps_.emplace_back([=] { write_from(server, up, client); });
      pumps_.emplace_back([=] { read_into(server, down); });
      pumps_.emplace_back([=] { write_from(client, down, server); });
    }
  }

  static void read_into(int fd, const std::shared_ptr<Pipe>& pipe) {
    std::string buffer(256 * 1024, '\0');
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      std::lock_guard lock(pipe->mutex);
      if (n <= 0) {
        pipe->ended = true;
        pipe->ready.notify_all();
        return;
      }
      pipe->chunks.emplace_back(Clock::now() + pipe->delay, buffer.substr(0, static_cast<std::size_t>(n)));
      pipe->gauge->add(static_cast<std::size_t>(n));
      pipe->ready.notify_all();
    }
  }

  static void write_from(int fd, const std::shared_ptr<Pipe>& pipe, int peer) {
    for (;;) {
      std::unique_lock lock(pipe->mutex);
      pipe->ready.wait(lock, [&] { return !pipe->chunks.empty() || pipe->ended; });
      if (pipe->chunks.empty()) break;
      auto [due, bytes] = std::move(pipe->chunks.front());
      pipe->chunks.pop_front();
      lock.unlock();
      std::this_thread::sleep_until(due);
      std::size_t off = 0;
      while (off < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
      }
      pipe->gauge->held -= bytes.size();
    }
    ::shutdown(fd, SHUT_WR);
    ::shutdown(peer, SHUT_RD);
  }

  std::uint16_t target_;
  std::chrono::milliseconds up_delay_;
  std::chrono::milliseconds down_delay_;
  std::uint16_t port_ = 0;
  orv_core::UniqueFd listener_;
  std::thread accept_;
  std::mutex mutex_;
  std::vector<std::thread> pumps_;
  std::shared_ptr<Gauge> up_ = std::make_shared<Gauge>();
  std::shared_ptr<Gauge> down_ = std::make_shared<Gauge>();
};

}  // namespace orv_sftp::testing
