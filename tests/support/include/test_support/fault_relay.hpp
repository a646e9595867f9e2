// A loopback relay to a server port that a test can break the way networks
// break: cut every connection at once (the peer sees a reset), cut once the
// client has sent so many bytes, stall both ways while the sockets stay open,
// or refuse new connections. Counts the bytes that crossed each way.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace test_support {

class FaultRelay {
 public:
  explicit FaultRelay(std::uint16_t target);
  ~FaultRelay();
  FaultRelay(const FaultRelay&) = delete;
  FaultRelay& operator=(const FaultRelay&) = delete;

  std::uint16_t port() const { return port_; }

  // Resets every connection open now; later ones are relayed again.
  void cut();
  // Resets a connection once `bytes` more have gone from its client to the
  // server (counted over all connections from now); 0 turns it off.
  void cut_after_up(std::uint64_t bytes);
  // While stalled no byte moves either way and the sockets stay open.
  void stall(bool on);
  // While refusing, a new connection is closed as soon as it is accepted.
  void refuse(bool on);

  std::uint64_t bytes_up() const { return up_.load(); }
  std::uint64_t bytes_down() const { return down_.load(); }
  // Connections accepted and relayed so far.
  int connections() const { return connections_.load(); }

 private:
  struct Link;
  void accept_loop();
  void pump(const std::shared_ptr<Link>& link);
  void wake_all();

  std::uint16_t target_;
  std::uint16_t port_ = 0;
  int listener_ = -1;
  std::thread accept_;
  std::mutex mutex_;
  std::list<std::shared_ptr<Link>> links_;
  std::list<std::thread> pumps_;
  std::atomic<bool> stalled_{false};
  std::atomic<bool> refusing_{false};
  std::atomic<std::uint64_t> cut_budget_{0};  // 0: no cut pending
  std::atomic<std::uint64_t> up_{0};
  std::atomic<std::uint64_t> down_{0};
  std::atomic<int> connections_{0};
};

}  // namespace test_support
