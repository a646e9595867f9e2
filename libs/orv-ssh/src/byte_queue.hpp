// Bytes waiting to be sent, in arrival order. The front is taken without
// moving what follows, so sending a large input costs its size once rather
// than once per piece the channel's window lets through.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace orv_ssh::session::detail {

class ByteQueue {
 public:
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }

  // Takes the whole piece over (no copy).
  void push(std::string bytes);
  // Copies `bytes` in; small pieces share a block.
  void append(std::string_view bytes);
  // Moves everything from `other` to the back, leaving it empty.
  void splice(ByteQueue& other);
  // The first contiguous run of bytes; empty when the queue is. Valid until
  // the next change.
  std::string_view front() const;
  // Drops `n` bytes from the front; `n` is at most front().size().
  void consume(std::size_t n);
  void clear();

 private:
  std::deque<std::string> pieces_;
  std::size_t offset_ = 0;  // into pieces_.front()
  std::size_t size_ = 0;
};

}  // namespace orv_ssh::session::detail
