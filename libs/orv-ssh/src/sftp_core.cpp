#include "sftp_core.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace orv_ssh::sftp::detail {
namespace {

constexpr std::uint32_t kVersion3 = 3;
constexpr std::size_t kRecvChunk = 64 * 1024;

ClientError io_error(std::string text) {
  return ClientError{ClientError::Kind::Io, 0, std::move(text), {}};
}

ClientError timeout_error() { return ClientError{ClientError::Kind::Timeout, 0, {}, {}}; }

std::string header(std::uint32_t body_size, std::uint8_t type, std::uint32_t id) {
  wire::Writer w;
  w.u32(body_size + 5);
  w.u8(type);
  w.u32(id);
  return w.take();
}

}  // namespace

ClientError bad_message() { return ClientError{ClientError::Kind::Protocol, 0, "Bad message", {}}; }

Core::Core(int fd, std::chrono::milliseconds idle_limit) : fd_(fd), idle_limit_(idle_limit) {
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

Core::~Core() {
  end(io_error("session closed"));
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void Core::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

bool Core::write_iov(iovec* iov, std::size_t count) {
  std::size_t first = 0;
  while (first < count && iov[first].iov_len == 0) ++first;
  while (first < count) {
    msghdr msg{};
    msg.msg_iov = iov + first;
    msg.msg_iovlen = std::min<std::size_t>(count - first, IOV_MAX);
    const ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    auto left = static_cast<std::size_t>(n);
    while (first < count && left >= iov[first].iov_len) {
      left -= iov[first].iov_len;
      ++first;
    }
    if (first < count) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
      iov[first].iov_len -= left;
    }
  }
  return true;
}

Result<void> Core::start(std::chrono::milliseconds limit) {
  if (fd_ < 0 || wake_fd_ < 0) return std::unexpected(io_error("no stream"));
  wire::Writer init;
  init.u32(5);
  init.u8(codec::kInit);
  init.u32(kVersion3);
  iovec iov{const_cast<char*>(init.data().data()), init.data().size()};
  if (!write_iov(&iov, 1)) return std::unexpected(io_error(std::strerror(errno)));

  const auto deadline = Clock::now() + limit;
  std::optional<std::size_t> size;
  for (;;) {
    auto framed = codec::frame_size(inbuf_);
    if (!framed) return std::unexpected(bad_message());
    size = *framed;
    if (size && inbuf_.size() >= *size) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::unexpected(timeout_error());
    pollfd p{fd_, POLLIN, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
    if (rc < 0 && errno != EINTR) return std::unexpected(io_error(std::strerror(errno)));
    if (rc <= 0) continue;
    char buf[kRecvChunk];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n == 0) return std::unexpected(io_error("connection closed"));
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::unexpected(io_error(std::strerror(errno)));
    }
    inbuf_.append(buf, static_cast<std::size_t>(n));
  }
  auto version = codec::decode_version(std::string_view(inbuf_).substr(4, *size - 4));
  inbuf_.erase(0, *size);
  if (!version) return std::unexpected(bad_message());
  if (version->version != kVersion3) {
    return std::unexpected(ClientError{ClientError::Kind::Protocol, 0,
                                       "Unsupported SFTP version " + std::to_string(version->version),
                                       {}});
  }
  extensions = std::move(version->extensions);
  thread_ = std::thread([this] { run(); });
  return {};
}

ReplyFuture Core::send(std::uint8_t type, std::string_view body, std::string_view tail) {
  const Request request{type, body, tail};
  return std::move(send_all(std::span(&request, 1)).front());
}

std::vector<ReplyFuture> Core::send_all(std::span<const Request> requests) {
  std::vector<std::promise<Result<codec::Reply>>> promises(requests.size());
  std::vector<ReplyFuture> futures;
  futures.reserve(requests.size());
  for (auto& p : promises) futures.push_back(p.get_future());
  std::uint32_t first_id = 0;
  bool first_waiting = false;
  std::lock_guard sending(send_mu_);
  {
    std::lock_guard lock(mu_);
    if (ended_) {
      for (auto& p : promises) p.set_value(std::unexpected(*ended_));
      return futures;
    }
    first_id = next_id_;
    next_id_ += static_cast<std::uint32_t>(requests.size());
    first_waiting = waiting_.empty();
    if (first_waiting) quiet_since_ = Clock::now();
    for (std::size_t i = 0; i < promises.size(); ++i)
      waiting_.emplace(first_id + static_cast<std::uint32_t>(i), std::move(promises[i]));
  }
  if (first_waiting) wake();  // the I/O thread's idle deadline starts now
  std::vector<std::string> heads;
  heads.reserve(requests.size());
  std::vector<iovec> iov;
  iov.reserve(requests.size() * 3);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const Request& r = requests[i];
    heads.push_back(header(static_cast<std::uint32_t>(r.body.size() + r.tail.size()), r.type,
                           first_id + static_cast<std::uint32_t>(i)));
    iov.push_back({heads.back().data(), heads.back().size()});
    iov.push_back({const_cast<char*>(r.body.data()), r.body.size()});
    iov.push_back({const_cast<char*>(r.tail.data()), r.tail.size()});
  }
  if (!write_iov(iov.data(), iov.size())) {
    // A packet cut short leaves the stream unusable.
    end(io_error(std::strerror(errno)));
  }
  return futures;
}

bool Core::ended() const {
  std::lock_guard lock(mu_);
  return ended_.has_value();
}

std::optional<ClientError> Core::end_cause() const {
  std::lock_guard lock(mu_);
  if (closed_) return std::nullopt;
  return ended_;
}

void Core::close() {
  {
    std::lock_guard lock(mu_);
    if (!ended_) closed_ = true;
  }
  end(ClientError{ClientError::Kind::Io, 0, "session closed", {}});
}

void Core::end(ClientError why) {
  std::map<std::uint32_t, std::promise<Result<codec::Reply>>> failing;
  {
    std::lock_guard lock(mu_);
    if (ended_) return;
    ended_ = why;
    failing.swap(waiting_);
  }
  for (auto& [id, promise] : failing) promise.set_value(std::unexpected(why));
  // Unblocks a writer stuck on a full stream and the I/O thread's poll.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  wake();
}

bool Core::dispatch() {
  // The packets taken leave the buffer at once at the end, not one by one:
  // a read holds many small replies.
  std::size_t used = 0;
  const auto take = [&]() -> bool {
    for (;;) {
      const std::string_view rest = std::string_view(inbuf_).substr(used);
      auto framed = codec::frame_size(rest);
      if (!framed) return false;
      if (!*framed || rest.size() < **framed) return true;
      const std::size_t size = **framed;
      auto reply = codec::decode_reply(rest.substr(4, size - 4));
      used += size;
      if (!reply) return false;
      std::optional<std::promise<Result<codec::Reply>>> promise;
      {
        std::lock_guard lock(mu_);
        auto it = waiting_.find(reply->id);
        if (it == waiting_.end()) return false;  // an id we never sent, or answered twice
        promise = std::move(it->second);
        waiting_.erase(it);
        quiet_since_ = Clock::now();
      }
      promise->set_value(std::move(*reply));
    }
  };
  const bool ok = take();
  inbuf_.erase(0, used);
  return ok;
}

void Core::run() {
  // Bytes that came with VERSION answer no request.
  if (!dispatch()) {
    end(bad_message());
    return;
  }
  for (;;) {
    int timeout_ms = -1;
    {
      std::lock_guard lock(mu_);
      if (ended_) return;
      if (!waiting_.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            quiet_since_ + idle_limit_ - Clock::now());
        if (left.count() <= 0) {
          timeout_ms = 0;
        } else {
          timeout_ms = static_cast<int>(left.count()) + 1;
        }
      }
    }
    if (timeout_ms == 0) {
      end(timeout_error());
      return;
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    const int rc = ::poll(fds, 2, timeout_ms);
    if (rc < 0) {
      if (errno == EINTR) continue;
      end(io_error(std::strerror(errno)));
      return;
    }
    if (fds[1].revents & POLLIN) {
      std::uint64_t v = 0;
      [[maybe_unused]] const ssize_t n = ::read(wake_fd_, &v, sizeof v);
    }
    if (fds[0].revents == 0) continue;
    // Straight into the buffer's tail: a large read's data is copied once
    // fewer.
    const std::size_t had = inbuf_.size();
    ssize_t n = -1;
    int error = 0;
    inbuf_.resize_and_overwrite(had + kRecvChunk, [&](char* at, std::size_t) {
      n = ::recv(fd_, at + had, kRecvChunk, MSG_DONTWAIT);
      if (n < 0) error = errno;
      return had + (n > 0 ? static_cast<std::size_t>(n) : 0);
    });
    if (n == 0) {
      end(io_error("connection closed"));
      return;
    }
    if (n < 0) {
      if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK) continue;
      end(io_error(std::strerror(error)));
      return;
    }
    {
      std::lock_guard lock(mu_);
      quiet_since_ = Clock::now();
    }
    if (!dispatch()) {
      end(bad_message());
      return;
    }
  }
}

}  // namespace orv_ssh::sftp::detail
