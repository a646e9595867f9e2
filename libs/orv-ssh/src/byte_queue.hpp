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
  // Refers to bytes its caller keeps in place until they are sent or the
  // queue is cleared (no copy).
  void lend(std::string_view bytes);
  // Copies `bytes` in; small pieces share a block.
  void append(std::string_view bytes);
  // Lets `fill(into, room)` write up to `room` bytes straight into the back
  // and keeps the count it returns (0 keeps none).
  template <class Fill>
  std::size_t append_with(std::size_t room, Fill fill);
  // Moves everything from `other` to the back, leaving it empty.
  void splice(ByteQueue& other);
  // The first contiguous run of bytes; empty when the queue is. Valid until
  // the next change.
  std::string_view front() const;
  // Drops `n` bytes from the front; `n` is at most front().size().
  void consume(std::size_t n);
  void clear();

 private:
  // The back piece with room for `n` more bytes, a new one if need be.
  std::string& back_for(std::size_t n);

  // Owned bytes, or lent ones when `lent` is set.
  struct Piece {
    std::string bytes;
    std::string_view lent;
    std::string_view view() const { return lent.data() != nullptr ? lent : std::string_view(bytes); }
  };

  std::deque<Piece> pieces_;
  std::size_t offset_ = 0;  // into pieces_.front()
  std::size_t size_ = 0;
};

template <class Fill>
std::size_t ByteQueue::append_with(std::size_t room, Fill fill) {
  if (room == 0) return 0;
  std::string& back = back_for(room);
  const std::size_t old = back.size();
  std::size_t got = 0;
  back.resize_and_overwrite(old + room, [&](char* p, std::size_t) {
    got = fill(p + old, room);
    return old + got;
  });
  if (back.empty()) pieces_.pop_back();  // a new piece that got nothing
  size_ += got;
  return got;
}

}  // namespace orv_ssh::session::detail
