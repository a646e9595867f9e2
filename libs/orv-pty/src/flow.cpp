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
#include <vector>

namespace orv_pty::flow {

struct Channel {
  std::mutex mu;
  std::condition_variable not_empty;
  std::condition_variable not_full;
  std::deque<Block> blocks;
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
  ch.not_full.wait(lock, [&] { return ch.receiver_gone || ch.blocks.size() < kQueueBlocks; });
  if (ch.receiver_gone) return false;
  ch.blocks.push_back(std::move(block));
  ch.not_empty.notify_one();
  return true;
}

void disconnect(Channel& ch) {
  std::lock_guard lock(ch.mu);
  ch.sender_gone = true;
  ch.not_empty.notify_all();
}

// A terminal hands out at most what its line discipline holds (4 KiB on
// Linux), often a line at a time: reads are joined into one block until
// nothing more is waiting or the block is full, so that fast output wakes the
// consumer once per 8 KiB and slow output still goes out at once.
void read_loop(const std::shared_ptr<Channel>& ch, int fd) {
  std::vector<char> buf(kBlockBytes, 0);
  std::size_t filled = 0;
  pollfd fds[2] = {{fd, POLLIN, 0}, {ch->stop_fd, POLLIN, 0}};
  for (;;) {
    const ssize_t n = ::read(fd, buf.data() + filled, buf.size() - filled);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
      if (filled < buf.size()) continue;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (filled == 0) {
        fds[0].revents = fds[1].revents = 0;
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[1].revents != 0) return;
        continue;
      }
    } else {
      // End of output (EIO once the terminal's other side is closed) or an
      // error: what was read before it still goes out.
      if (filled > 0) send(*ch, Block(buf.data(), filled));
      return;
    }
    if (!send(*ch, Block(buf.data(), filled))) return;
    filled = 0;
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
  std::unique_lock lock(channel_->mu);
  channel_->not_empty.wait_for(lock, limit,
                               [&] { return !channel_->blocks.empty() || channel_->sender_gone; });
  if (!channel_->blocks.empty()) {
    Block b = std::move(channel_->blocks.front());
    channel_->blocks.pop_front();
    channel_->not_full.notify_one();
    return b;
  }
  if (channel_->sender_gone) return Disconnected{};
  return Timeout{};
}

std::optional<Block> Receiver::try_recv() {
  std::lock_guard lock(channel_->mu);
  if (channel_->blocks.empty()) return std::nullopt;
  Block b = std::move(channel_->blocks.front());
  channel_->blocks.pop_front();
  channel_->not_full.notify_one();
  return b;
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
