#include "orv_pty/flow.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace orv_pty::flow {

struct Channel {
  std::mutex mu;
  std::condition_variable not_empty;
  std::condition_variable not_full;
  std::deque<Block> blocks;
  // Who waits on which condition: a notify that nobody waits for is skipped,
  // and one that is due is given after the lock is released, so the woken
  // thread does not at once block on the lock its waker still holds.
  bool receiver_waits = false;
  bool sender_waits = false;
  bool sender_gone = false;
  bool receiver_gone = false;
  int stop_fd = -1;  // wakes a reader that waits for console output

  ~Channel() {
    if (stop_fd >= 0) ::close(stop_fd);
  }
};

namespace {

// False once the receiver is gone.
bool send(Channel& ch, Block block) {
  std::unique_lock lock(ch.mu);
  while (!ch.receiver_gone && ch.blocks.size() >= kQueueBlocks) {
    ch.sender_waits = true;
    ch.not_full.wait(lock);
    ch.sender_waits = false;
  }
  if (ch.receiver_gone) return false;
  ch.blocks.push_back(std::move(block));
  const bool wake = ch.receiver_waits;
  lock.unlock();
  if (wake) ch.not_empty.notify_one();
  return true;
}

// Takes the front block; the caller holds the lock and has seen a block.
Block take_locked(Channel& ch, std::unique_lock<std::mutex>& lock) {
  Block b = std::move(ch.blocks.front());
  ch.blocks.pop_front();
  const bool wake = ch.sender_waits;
  lock.unlock();
  if (wake) ch.not_full.notify_one();
  return b;
}

void disconnect(Channel& ch) {
  std::lock_guard lock(ch.mu);
  ch.sender_gone = true;
  ch.not_empty.notify_all();
}

// Typed echoes and prompts; fast output arrives in reads of kilobytes.
constexpr std::size_t kSmallBytes = 256;

// The block being read into.
class Reading {
 public:
  Reading() { fresh(); }
  char* room() { return buf_.data() + filled_; }
  std::size_t room_size() const { return kBlockBytes - filled_; }
  void add(std::size_t n) { filled_ += n; }
  bool empty() const { return filled_ == 0; }
  bool full() const { return filled_ == kBlockBytes; }
  bool small() const { return filled_ < kSmallBytes; }

  // The bytes read so far. A block at least half full is handed over as read
  // (no copy); a smaller one is copied, since blocks end up in the session's
  // output log and a few bytes must not hold 8 KiB.
  Block take() {
    Block out;
    if (filled_ * 2 >= kBlockBytes) {
      buf_.resize(filled_);
      out = std::move(buf_);
      fresh();
    } else {
      out.assign(buf_.data(), filled_);
      filled_ = 0;
    }
    return out;
  }

 private:
  void fresh() {
    buf_.resize_and_overwrite(kBlockBytes, [](char*, std::size_t n) { return n; });
    filled_ = 0;
  }

  Block buf_;
  std::size_t filled_ = 0;
};

// A terminal hands out at most what its line discipline holds (4 KiB on
// Linux), often a line at a time: reads are joined into one block until
// nothing more is waiting or the block is full, so that fast output wakes the
// consumer once per 8 KiB and slow output still goes out at once.
void read_loop(const std::shared_ptr<Channel>& ch, int fd) {
  Reading r;
  pollfd fds[2] = {{fd, POLLIN, 0}, {ch->stop_fd, POLLIN, 0}};
  for (;;) {
    const ssize_t n = ::read(fd, r.room(), r.room_size());
    if (n > 0) {
      // A few bytes that emptied the terminal (a key's echo, a prompt) go
      // out at once: the read that would find nothing more costs the echo a
      // system call.
      const bool drained = static_cast<std::size_t>(n) < r.room_size();
      r.add(static_cast<std::size_t>(n));
      if (!r.full() && !(drained && r.small())) continue;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (r.empty()) {
        fds[0].revents = fds[1].revents = 0;
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[1].revents != 0) return;
        continue;
      }
    } else {
      // End of output (EIO once the terminal's other side is closed) or an
      // error: what was read before it still goes out.
      if (!r.empty()) send(*ch, r.take());
      return;
    }
    if (!send(*ch, r.take())) return;
  }
}

}  // namespace

Receiver::Receiver(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}

Receiver& Receiver::operator=(Receiver&& other) noexcept {
  if (this != &other) {
    release();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

Receiver::~Receiver() { release(); }

void Receiver::release() {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mu);
    channel_->receiver_gone = true;
    channel_->blocks.clear();
    channel_->not_full.notify_all();
  }
  if (channel_->stop_fd >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t w = ::write(channel_->stop_fd, &one, sizeof one);
  }
  channel_.reset();
}

Received Receiver::recv_timeout(std::chrono::milliseconds limit) {
  Channel& ch = *channel_;
  std::unique_lock lock(ch.mu);
  if (ch.blocks.empty() && !ch.sender_gone) {
    ch.receiver_waits = true;
    ch.not_empty.wait_for(lock, limit, [&] { return !ch.blocks.empty() || ch.sender_gone; });
    ch.receiver_waits = false;
  }
  if (!ch.blocks.empty()) return take_locked(ch, lock);
  if (ch.sender_gone) return Disconnected{};
  return Timeout{};
}

std::optional<Block> Receiver::try_recv() {
  Channel& ch = *channel_;
  std::unique_lock lock(ch.mu);
  if (ch.blocks.empty()) return std::nullopt;
  return take_locked(ch, lock);
}

Receiver pump(int fd) {
  auto ch = std::make_shared<Channel>();
  ch->stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (ch->stop_fd < 0) {
    ::close(fd);
    ch->sender_gone = true;
    return Receiver(ch);
  }
  try {
    std::thread([ch, fd] {
      pthread_setname_np(pthread_self(), "orv-pty-read");
      read_loop(ch, fd);
      ::close(fd);
      disconnect(*ch);
    }).detach();
  } catch (const std::system_error&) {
    ::close(fd);
    ch->sender_gone = true;
  }
  return Receiver(ch);
}

}  // namespace orv_pty::flow
