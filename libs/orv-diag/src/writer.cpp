#include "orv_diag/writer.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "msg_queue.hpp"
#include "orv_diag/line.hpp"

namespace orv_diag::core {

namespace {

// Writes every byte; an interrupted write is retried, a write that takes
// nothing is a failure.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void writer_loop(RotatingFile& file, MsgQueue& queue, std::atomic<std::uint64_t>& pending_dropped) {
  std::vector<std::string> lines;
  std::vector<std::promise<void>> acks;
  Msg msg;
  const auto take = [&](Msg& m) {
    if (auto* line = std::get_if<std::string>(&m)) {
      lines.push_back(std::move(*line));
    } else {
      acks.push_back(std::move(std::get<std::promise<void>>(m)));
    }
  };
  for (;;) {
    const auto got = queue.recv(msg, Writer::kIdleWake);
    if (got == MsgQueue::Recv::Closed) return;
    lines.clear();
    acks.clear();
    if (got == MsgQueue::Recv::Got) take(msg);
    while (lines.size() < Writer::kBatchLines && queue.try_recv(msg)) take(msg);
    if (const auto n = pending_dropped.exchange(0); n > 0) {
      lines.insert(lines.begin(), drop_note(n, "writer queue full"));
    }
    if (!lines.empty()) file.write_lines(lines);
    for (auto& ack : acks) {
      if (file.is_open()) file.sync();
      ack.set_value();
    }
  }
}

}  // namespace

RotatingFile::RotatingFile(std::filesystem::path dir, std::string stem, std::uint64_t max_bytes,
                           std::size_t keep)
    : dir_(std::move(dir)), stem_(std::move(stem)), max_bytes_(max_bytes), keep_(std::max<std::size_t>(keep, 2)) {}

RotatingFile::RotatingFile(RotatingFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      dir_(std::move(other.dir_)),
      stem_(std::move(other.stem_)),
      size_(other.size_),
      max_bytes_(other.max_bytes_),
      keep_(other.keep_) {}

RotatingFile::~RotatingFile() { close(); }

void RotatingFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::filesystem::path RotatingFile::path_of(std::size_t k) const {
  return dir_ / (k == 0 ? stem_ + ".log" : fmt::format("{}.{}.log", stem_, k));
}

std::expected<void, std::error_code> RotatingFile::reopen() {
  const int fd = ::open(path_of(0).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  struct stat st {};
  const std::uint64_t length = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  close();
  fd_ = fd;
  size_ = length;
  return {};
}

void RotatingFile::sync() {
  if (fd_ >= 0) (void)::fsync(fd_);
}

void RotatingFile::write_pending(std::string& pending) {
  if (write_all(fd_, pending)) {
    size_ += pending.size();
  } else {
    close();
  }
  pending.clear();
}

void RotatingFile::rotate(std::string& pending) {
  if (!pending.empty()) {
    if (fd_ < 0) (void)reopen();
    if (fd_ >= 0) write_pending(pending);
    pending.clear();
  }
  close();
  std::error_code ec;
  std::filesystem::remove(path_of(keep_ - 1), ec);
  for (std::size_t k = keep_ - 1; k >= 1; --k) std::filesystem::rename(path_of(k - 1), path_of(k), ec);
  if (std::filesystem::exists(path_of(0), ec)) std::filesystem::remove(path_of(0), ec);
  (void)reopen();
}

void RotatingFile::write_lines(std::span<const std::string> lines) {
  std::size_t total = 0;
  for (const auto& line : lines) total += line.size() + 1;
  std::string pending;
  pending.reserve(total);
  for (const auto& line : lines) {
    const std::uint64_t ahead = size_ + pending.size();
    if (ahead > 0 && ahead + line.size() + 1 > max_bytes_) rotate(pending);
    pending += line;
    pending.push_back('\n');
  }
  if (fd_ < 0) (void)reopen();
  if (fd_ >= 0) {
    write_pending(pending);
  }
}

Writer::Writer(std::shared_ptr<MsgQueue> queue, std::shared_ptr<std::atomic<std::uint64_t>> pending)
    : queue_(std::move(queue)), pending_dropped_(std::move(pending)) {
  queue_->add_sender();
}

Writer::~Writer() { queue_->drop_sender(); }

std::expected<std::shared_ptr<Writer>, std::error_code> Writer::start(RotatingFile file,
                                                                     std::size_t queue_capacity) {
  auto queue = std::make_shared<MsgQueue>(queue_capacity);
  auto pending = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<Writer> writer(new Writer(queue, pending));
  try {
    std::thread thread([file = std::move(file), queue, pending]() mutable {
      try {
        writer_loop(file, *queue, *pending);
      } catch (...) {
        // Out of memory while batching: stop taking lines rather than end the process.
      }
      queue->close_receiver();
    });
    pthread_setname_np(thread.native_handle(), "diag-writer");
    thread.detach();
  } catch (const std::system_error& e) {
    return std::unexpected(e.code());
  }
  return writer;
}

Writer::Offer Writer::send_line(std::string line) {
  Msg msg(std::move(line));
  const Offer offer = queue_->try_send(msg);
  if (offer == Offer::Full) {
    pending_dropped_->fetch_add(1, std::memory_order_relaxed);
    dropped_.fetch_add(1, std::memory_order_relaxed);
  }
  return offer;
}

void Writer::flush(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::promise<void> ack;
  std::future<void> done = ack.get_future();
  Msg msg(std::move(ack));
  for (;;) {
    switch (queue_->try_send(msg)) {
      case Offer::Accepted:
        done.wait_until(deadline);
        return;
      case Offer::Gone:
        return;
      case Offer::Full:
        if (std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(kFlushRetry);
    }
  }
}

std::string drop_note(std::uint64_t count, std::string_view why) {
  return fmt::format("{} WARN  [diag] {} lines dropped ({})", timestamp(local_now()), count, why);
}

}  // namespace orv_diag::core
