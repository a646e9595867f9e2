// The console output queue: a reader thread ("orv-pty-read") moves the bytes
// of a pseudo-terminal's controlling side into a queue of at most 16 blocks
// of 1 to 8192 bytes each, the bytes exactly as read (reads that follow each
// other at once share a block; a few bytes that empty the terminal, such as
// a key's echo, go alone). A full queue stops the reader, so a consumer that
// stops taking blocks stops the program's output. The queue disconnects after
// its last block once the console output ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace orv_pty::flow {

inline constexpr std::size_t kQueueBlocks = 16;
inline constexpr std::size_t kBlockBytes = 8192;

using Block = std::string;

struct Timeout {};
struct Disconnected {};
using Received = std::variant<Block, Timeout, Disconnected>;

struct Channel;

// The consumer's end. Dropping it stops the reader thread, which then closes
// its descriptor.
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<Channel> channel);
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver();

  // Waits at most `limit` for the next block.
  Received recv_timeout(std::chrono::milliseconds limit);
  // A block that is already waiting, or nothing.
  std::optional<Block> try_recv();

 private:
  void release();
  std::shared_ptr<Channel> channel_;
};

// Takes ownership of `fd` (a non-blocking descriptor of the console output)
// and starts the reader thread. When no thread can be started the descriptor
// is closed and the queue is disconnected at once.
Receiver pump(int fd);

}  // namespace orv_pty::flow
