#include "byte_queue.hpp"

#include <algorithm>

namespace orv_ssh::session::detail {
namespace {

// Pieces appended below this size are gathered into one block.
constexpr std::size_t kBlock = 64 * 1024;

}  // namespace

void ByteQueue::push(std::string bytes) {
  if (bytes.empty()) return;
  size_ += bytes.size();
  pieces_.push_back(Piece{std::move(bytes), {}});
}

void ByteQueue::lend(std::string_view bytes) {
  if (bytes.empty()) return;
  size_ += bytes.size();
  pieces_.push_back(Piece{{}, bytes});
}

std::string& ByteQueue::back_for(std::size_t n) {
  if (!pieces_.empty() && pieces_.back().lent.data() == nullptr && pieces_.back().bytes.size() + n <= kBlock) {
    return pieces_.back().bytes;
  }
  std::string block;
  block.reserve(std::max(kBlock, n));
  pieces_.push_back(Piece{std::move(block), {}});
  return pieces_.back().bytes;
}

void ByteQueue::append(std::string_view bytes) {
  if (bytes.empty()) return;
  size_ += bytes.size();
  back_for(bytes.size()).append(bytes);
}

void ByteQueue::splice(ByteQueue& other) {
  if (other.empty()) return;
  if (empty()) {
    std::swap(pieces_, other.pieces_);
    std::swap(offset_, other.offset_);
    std::swap(size_, other.size_);
    return;
  }
  // A queue that was spliced in whole starts at offset 0 once it is here.
  if (other.offset_ != 0) {
    Piece& first = other.pieces_.front();
    if (first.lent.data() != nullptr) {
      first.lent.remove_prefix(other.offset_);
    } else {
      first.bytes.erase(0, other.offset_);
    }
    other.offset_ = 0;
  }
  for (auto& piece : other.pieces_) pieces_.push_back(std::move(piece));
  size_ += other.size_;
  other.clear();
}

std::string_view ByteQueue::front() const {
  if (pieces_.empty()) return {};
  return pieces_.front().view().substr(offset_);
}

void ByteQueue::consume(std::size_t n) {
  if (n == 0) return;
  size_ -= n;
  offset_ += n;
  if (offset_ == pieces_.front().view().size()) {
    pieces_.pop_front();
    offset_ = 0;
  }
}

void ByteQueue::clear() {
  pieces_.clear();
  offset_ = 0;
  size_ = 0;
}

}  // namespace orv_ssh::session::detail
