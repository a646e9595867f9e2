// The bounded queue between log producers and the writer thread: many senders,
// one receiver, offers that never wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <variant>

#include "orv_diag/writer.hpp"

namespace orv_diag::core {

// A finished line, or a flush request answered once everything before it is
// on disk.
using Msg = std::variant<std::string, std::promise<void>>;

class MsgQueue {
 public:
  enum class Recv { Got, Timeout, Closed };

  explicit MsgQueue(std::size_t capacity) : capacity_(capacity) {}

  // Moves `msg` into the queue only when it is accepted.
  Writer::Offer try_send(Msg& msg);
  // Waits up to `timeout`; Closed once the queue is empty and no sender is left.
  Recv recv(Msg& out, std::chrono::milliseconds timeout);
  bool try_recv(Msg& out);

  void add_sender();
  void drop_sender();
  void close_receiver();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Msg> items_;
  std::size_t capacity_;
  std::size_t senders_ = 0;
  bool receiver_alive_ = true;
};

}  // namespace orv_diag::core
