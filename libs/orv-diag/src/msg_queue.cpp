/*
 * Hands messages from many senders to one receiver under one mutex; ready_ wakes the receiver for
 * a new item or when the last sender leaves.
 */
#include "msg_queue.hpp"

namespace orv_diag::core {

Writer::Offer MsgQueue::try_send(Msg& msg) {
  {
    std::lock_guard lock(mutex_);
    if (!receiver_alive_) return Writer::Offer::Gone;
    if (items_.size() >= capacity_) return Writer::Offer::Full;
    items_.push_back(std::move(msg));
  }
  ready_.notify_one();
  return Writer::Offer::Accepted;
}

MsgQueue::Recv MsgQueue::recv(Msg& out, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  const bool woke = ready_.wait_for(lock, timeout, [&] { return !items_.empty() || senders_ == 0; });
  // Checked before `woke`, so items left behind by the last sender are still delivered before
  // Closed.
  if (!items_.empty()) {
    out = std::move(items_.front());
    items_.pop_front();
    return Recv::Got;
  }
  return woke ? Recv::Closed : Recv::Timeout;
}

bool MsgQueue::try_recv(Msg& out) {
  std::lock_guard lock(mutex_);
  if (items_.empty()) return false;
  out = std::move(items_.front());
  items_.pop_front();
  return true;
}

void MsgQueue::add_sender() {
  std::lock_guard lock(mutex_);
  ++senders_;
}

void MsgQueue::drop_sender() {
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    last = --senders_ == 0;
  }
  if (last) ready_.notify_all();
}

void MsgQueue::close_receiver() {
  std::lock_guard lock(mutex_);
  receiver_alive_ = false;
  // Destroying a queued flush promise makes its future ready with a broken_promise error, so
  // nobody waits on it forever.
  items_.clear();
}

}  // namespace orv_diag::core
